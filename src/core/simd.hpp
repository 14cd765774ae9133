// Run-time choice of the vector instruction set.
//
// The library is compiled for the x86-64-v2 baseline (SSE4.2), so it loads
// on any x86-64 processor of the last fifteen years. The row loops are plain
// C++ that the compiler vectorises; every band of rows that parallel_rows or
// parallel_tasks hands out goes through simd_call(), which calls the band
// through one of three copies of it: the baseline one, one compiled for
// AVX2 (x86-64-v3) and one for AVX-512 (x86-64-v4). The copies are made by
// GCC function attributes (`target` plus `flatten`, so the whole band body,
// kernels included, is inlined into and vectorised for each copy) and the
// processor picks one at run time. Fused multiply-adds are never formed
// (-ffp-contract=off) and no reduction is reordered, so every copy gives
// the same bytes (up to the sign of a NaN: which operand's NaN an
// instruction passes on depends on the operand order picked per copy). The target is chosen once, at first use, as the best the
// processor supports; the environment variable OLVANTA_SIMD ("baseline",
// "avx2", "avx512" or "best") pins it, for tests and for comparisons.
#pragma once

#include <atomic>
#include <cstdlib>
#include <string>

namespace olv::simd {

enum class Target : int { Baseline = 0, Avx2 = 1, Avx512 = 2 };

inline const char* name(Target t) {
    switch (t) {
        case Target::Avx512:
            return "avx512";
        case Target::Avx2:
            return "avx2";
        default:
            return "baseline";
    }
}

// The best target this processor (and its operating system) supports.
inline Target best_supported() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("x86-64-v4")) return Target::Avx512;
    if (__builtin_cpu_supports("x86-64-v3")) return Target::Avx2;
#endif
    return Target::Baseline;
}

namespace detail {
inline std::atomic<int> g_target{-1};
}

// Chooses the target from OLVANTA_SIMD (unset or "best": the best supported).
// Returns an empty string, or what is wrong with the variable's value; a
// target the processor lacks is refused (its code would fault).
inline std::string select_from_environment() {
    const Target best = best_supported();
    const char* env = std::getenv("OLVANTA_SIMD");
    const std::string want = env ? env : "";
    Target t = best;
    if (want == "baseline") {
        t = Target::Baseline;
    } else if (want == "avx2") {
        t = Target::Avx2;
    } else if (want == "avx512") {
        t = Target::Avx512;
    } else if (!want.empty() && want != "best") {
        return "OLVANTA_SIMD must be \"baseline\", \"avx2\", \"avx512\" or \"best\", not \"" + want + "\"";
    }
    if (static_cast<int>(t) > static_cast<int>(best))
        return "OLVANTA_SIMD=" + want + " asks for instructions this processor lacks (best: " + name(best) + ")";
    detail::g_target.store(static_cast<int>(t), std::memory_order_relaxed);
    return {};
}

// The target in use (chosen on first use when nobody chose before).
inline Target active() {
    int t = detail::g_target.load(std::memory_order_relaxed);
    if (t < 0) {
        t = static_cast<int>(best_supported());
        detail::g_target.store(t, std::memory_order_relaxed);
    }
    return static_cast<Target>(t);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__AVX512F__)
#define OLV_SIMD_DISPATCH 1
namespace detail {
template <class F, class... A>
__attribute__((flatten, target("avx2,bmi,bmi2,f16c,lzcnt,movbe,popcnt"))) void call_avx2(F& f, A... a) {
    f(a...);
}
template <class F, class... A>
__attribute__((flatten, target("avx512f,avx512bw,avx512dq,avx512vl,avx512cd,avx2,bmi,bmi2,f16c,lzcnt,movbe,popcnt,"
                               "prefer-vector-width=512"))) void call_avx512(F& f, A... a) {
    f(a...);
}
}  // namespace detail
#endif

// Calls f(a...) through the copy for the active target.
template <class F, class... A>
inline void simd_call(F& f, A... a) {
#if defined(OLV_SIMD_DISPATCH)
    switch (active()) {
        case Target::Avx512:
            detail::call_avx512(f, a...);
            return;
        case Target::Avx2:
            detail::call_avx2(f, a...);
            return;
        default:
            break;
    }
#endif
    f(a...);
}

}  // namespace olv::simd
