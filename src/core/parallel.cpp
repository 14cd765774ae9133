// The size from which cell-wise drivers stream their output past the caches.
#include <algorithm>
#include <atomic>
#include <cstddef>

#include "core/parallel.hpp"

#if defined(__linux__)
#include <unistd.h>
#endif

namespace olv::detail {

namespace {
// Reports the L3 size, falling back to L2 when L3 is unknown, and 0 when neither is reported or
// the platform is not Linux.
std::size_t last_level_cache_bytes() {
    long bytes = 0;
#if defined(__linux__) && defined(_SC_LEVEL3_CACHE_SIZE)
    bytes = sysconf(_SC_LEVEL3_CACHE_SIZE);
    if (bytes <= 0) bytes = sysconf(_SC_LEVEL2_CACHE_SIZE);
#endif
    return bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

std::atomic<std::size_t>& threshold() {
    // Set once, on first use; the 8 MiB floor holds when the cache size reads as 0.
    static std::atomic<std::size_t> bytes{std::max(std::size_t{8} << 20, last_level_cache_bytes())};
    return bytes;
}
}  // namespace

std::size_t stream_threshold_bytes() { return threshold().load(std::memory_order_relaxed); }

// The exchange hands back the old size, so a caller can restore it afterwards.
std::size_t set_stream_threshold_bytes(std::size_t bytes) { return threshold().exchange(bytes); }

}  // namespace olv::detail
