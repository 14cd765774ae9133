// Row-parallel execution on the shared work-stealing pool (oneTBB).
//
// Every cell-wise operation hands its rows to parallel_rows; each task gets a
// band [begin, end) of rows and must write only the output rows of its band,
// so results never depend on how many threads run or how rows are banded.
// Each band runs through the vector copy the processor picked (simd.hpp) and
// starts with a stop check (interrupt.hpp), so a long call can be stopped
// between bands.
//
// Thread budget: OLVANTA_NUM_THREADS (a whole number >= 1, read once, at the
// first parallel call) caps the threads the pool runs on, the caller's
// included. A caller that already keeps every core busy with its own threads
// (one task per core, as dask's workers do) can instead make the calls of one
// thread run on that thread alone with SerialScope; results are the same
// either way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <tuple>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "core/interrupt.hpp"
#include "core/simd.hpp"

namespace olv {

namespace detail {

inline thread_local bool t_serial = false;

// Applies OLVANTA_NUM_THREADS on the first call; later calls only test a flag.
inline void apply_thread_budget() {
    static const bool applied = [] {
        const char* text = std::getenv("OLVANTA_NUM_THREADS");
        if (text == nullptr || *text == '\0') return false;
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (*end != '\0' || n < 1) return false;  // not a thread count: the pool keeps its default
        // Never destroyed: the cap holds until the process ends.
        new tbb::global_control(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(n));
        return true;
    }();
    (void)applied;
}

}  // namespace detail

// While alive, parallel calls made by this thread run on this thread alone.
class SerialScope {
public:
    explicit SerialScope(bool serial = true) : prev_(detail::t_serial) { detail::t_serial = serial; }
    ~SerialScope() { detail::t_serial = prev_; }
    SerialScope(const SerialScope&) = delete;
    SerialScope& operator=(const SerialScope&) = delete;

private:
    bool prev_;
};

// Calls body(begin, end) on disjoint bands of rows covering [0, rows).
// `cost_per_row` (roughly the number of cells a row touches) sets the band
// size so that tiny grids run inline and large ones spread across workers.
template <class Body>
void parallel_rows(std::size_t rows, std::size_t cost_per_row, Body&& body) {
    if (rows == 0) return;
    constexpr std::size_t kMinWork = 16384;  // cells per task worth scheduling
    std::size_t grain = cost_per_row == 0 ? rows : (kMinWork + cost_per_row - 1) / cost_per_row;
    if (grain == 0) grain = 1;
    // The pool hands a thread far more than `grain` rows at once; a stop
    // check at least every kCheckWork cells (about a millisecond) keeps
    // Ctrl-C prompt without cutting cheap rows into tiny bands.
    constexpr std::size_t kCheckWork = std::size_t{1} << 20;
    const std::size_t check_rows =
        cost_per_row == 0 ? rows : std::max(grain, (kCheckWork + cost_per_row - 1) / cost_per_row);
    auto band = [&](std::size_t begin, std::size_t end) {
        for (std::size_t b = begin; b < end; b += check_rows) {
            check_interrupt();
            simd::simd_call(body, b, std::min(end, b + check_rows));
        }
    };
    detail::apply_thread_budget();
    if (grain >= rows || detail::t_serial) {
        band(std::size_t{0}, rows);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, grain),
                      [&](const tbb::blocked_range<std::size_t>& r) { band(r.begin(), r.end()); });
}

// Number of threads the shared pool runs tasks on.
inline std::size_t worker_count() {
    if (detail::t_serial) return 1;
    detail::apply_thread_budget();
    const auto arena = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    return std::min(arena, tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}

// Calls body(k) for every k in [0, count), each as its own task. The tasks
// may run one after another: bodies must not wait for each other.
template <class Body>
void parallel_tasks(std::size_t count, Body&& body) {
    auto task = [&](std::size_t k) {
        check_interrupt();
        simd::simd_call(body, k);
    };
    detail::apply_thread_budget();
    if (count == 1 || detail::t_serial) {
        for (std::size_t k = 0; k < count; ++k) task(k);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t k = r.begin(); k < r.end(); ++k) task(k);
    });
}

namespace detail {

// Outputs of at least this many bytes are written with non-temporal
// (streaming) stores: they cannot stay in cache anyway, and streaming spares
// the memory bus the read of every destination line before it is
// overwritten. The size is that of the last-level cache (at least 8 MiB): an
// output that fits there is better stored normally, since the kernel has
// just zeroed each fresh page through that cache and a streamed store would
// first have to evict the zeroed line.
std::size_t stream_threshold_bytes();
// Sets that size (tests use it to reach both store paths on any machine);
// returns the previous one.
std::size_t set_stream_threshold_bytes(std::size_t bytes);

// Copies n doubles from an L1-resident buffer to dst, streaming the 16-byte
// aligned part past the caches.
inline void stream_doubles(double* dst, const double* src, std::size_t n) {
#if defined(__SSE2__)
    std::size_t i = 0;
    for (; i < n && (reinterpret_cast<std::uintptr_t>(dst + i) & 15) != 0; ++i) dst[i] = src[i];
    for (; i + 2 <= n; i += 2) _mm_stream_pd(dst + i, _mm_loadu_pd(src + i));
    for (; i < n; ++i) dst[i] = src[i];
#else
    std::copy_n(src, n, dst);
#endif
}

inline void stream_fence() {
#if defined(__SSE2__)
    _mm_sfence();  // streaming stores are weakly ordered: publish them before the task ends
#endif
}

}  // namespace detail

// Cell-by-cell map of one or more grids of the same shape onto a new grid
// with the first grid's shape and metadata:
//
//     map_cells<RasterF64>(std::tie(nir, red), fill, [](double n, double r) { ... })
//
// out(r, c) = f(a(r, c), b(r, c), ...). The caller checks that the shapes
// agree. The output's nodata is set to `fill`. Each band of rows walks its
// cells linearly, so the loop vectorises when `f` is simple arithmetic. Large
// float outputs are computed in small cache-resident blocks and streamed out.
template <class Out, class... In, class F>
auto map_cells(std::tuple<const In&...> grids, typename Out::value_type fill, F&& f) -> Out {
    static_assert(sizeof...(In) > 0, "map_cells needs at least one grid");
    using T = typename Out::value_type;
    const auto& first = std::get<0>(grids);
    Out out = first.template with_same_meta_uninit<T>();
    out.set_nodata(fill);
    const std::size_t cols = first.cols();
    auto* __restrict dst = out.mutable_data();
    const auto src = std::apply([](const auto&... g) { return std::make_tuple(g.data()...); }, grids);
    const bool stream = std::is_same_v<T, double> && out.size() * sizeof(T) >= detail::stream_threshold_bytes();
    parallel_rows(first.rows(), cols * (sizeof...(In) + 1), [&](std::size_t r0, std::size_t r1) {
        std::apply(
            [&](const auto* __restrict... p) {
                const std::size_t begin = r0 * cols, end = r1 * cols;
                if constexpr (std::is_same_v<T, double>) {
                    if (stream) {
                        constexpr std::size_t kBlock = 512;
                        alignas(64) double block[kBlock];
                        for (std::size_t i = begin; i < end; i += kBlock) {
                            const std::size_t n = std::min(kBlock, end - i);
                            for (std::size_t j = 0; j < n; ++j) block[j] = f(p[i + j]...);
                            detail::stream_doubles(dst + i, block, n);
                        }
                        detail::stream_fence();
                        return;
                    }
                }
                for (std::size_t i = begin; i < end; ++i) dst[i] = f(p[i]...);
            },
            src);
    });
    return out;
}

// The one-grid form: out(r, c) = f(in(r, c)).
template <class Out, class In, class F>
    requires requires(const In& g) { g.cols(); }
auto map_cells(const In& in, typename Out::value_type fill, F&& f) -> Out {
    return map_cells<Out>(std::tie(in), fill, std::forward<F>(f));
}

}  // namespace olv
