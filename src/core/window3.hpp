// The one 3x3 window driver.
//
// Every 3x3 operation (slope, aspect, hillshade, curvature, ...) is a small
// kernel computing one value (or a few values) from the window z1..z9:
//
//     z1 z2 z3      NW N NE
//     z4 z5 z6  =   W  C  E      (north is the row above)
//     z7 z8 z9      SW S SE
//
// The driver applies the border and missing-cell rule: border rows and
// columns always keep the fill value; by default (Window3Rule{}) so do cells
// whose centre is missing (NaN, or within machine epsilon of the grid's
// nodata) and cells with a NaN neighbour, while a neighbour equal to nodata
// but not NaN is used as an ordinary value. Operations with their own rule
// (roughness indices, error propagation, normal vectors) pass a different
// Window3Rule instead of writing a second loop. Rows run in parallel; every
// output carries the input's transform and CRS and has its fill value as
// nodata.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "core/grid.hpp"
#include "core/parallel.hpp"

namespace olv {

struct Window3 {
    double z1, z2, z3, z4, z5, z6, z7, z8, z9;
};

// Horn (1981) gradient sums, undivided: east minus west and south minus north.
struct HornGradient {
    double gx, gy;
};
inline HornGradient horn_gradient(const Window3& w) {
    return {(w.z3 + 2.0 * w.z6 + w.z9) - (w.z1 + 2.0 * w.z4 + w.z7),
            (w.z7 + 2.0 * w.z8 + w.z9) - (w.z1 + 2.0 * w.z2 + w.z3)};
}

// Which window cells are tested before the kernel runs; a failed test leaves
// the fill value.
enum class CellTest {
    Missing,  // NaN, or within machine epsilon of the grid's nodata
    NaN,      // NaN only
    None,     // not tested: the kernel sees the value as it is
};
struct Window3Rule {
    CellTest centre = CellTest::Missing;
    CellTest neighbours = CellTest::NaN;

    static const Window3Rule SkipMissing;  // the shared rule
    static const Window3Rule AllInterior;  // every interior cell reaches the kernel
};
inline constexpr Window3Rule Window3Rule::SkipMissing{CellTest::Missing, CellTest::NaN};
inline constexpr Window3Rule Window3Rule::AllInterior{CellTest::None, CellTest::None};

namespace detail {
inline bool fails(const RasterF64& in, CellTest t, double v) {
    switch (t) {
        case CellTest::Missing:
            return in.is_missing_value(v);
        case CellTest::NaN:
            return std::isnan(v);
        default:
            return false;
    }
}
inline bool any_neighbour_fails(const RasterF64& in, CellTest t, const Window3& w) {
    if (t == CellTest::None) return false;
    if (t == CellTest::NaN)
        return std::isnan(w.z1) | std::isnan(w.z2) | std::isnan(w.z3) | std::isnan(w.z4) | std::isnan(w.z6) |
               std::isnan(w.z7) | std::isnan(w.z8) | std::isnan(w.z9);
    return in.is_missing_value(w.z1) || in.is_missing_value(w.z2) || in.is_missing_value(w.z3) ||
           in.is_missing_value(w.z4) || in.is_missing_value(w.z6) || in.is_missing_value(w.z7) ||
           in.is_missing_value(w.z8) || in.is_missing_value(w.z9);
}
// Asks for n doubles from p to be brought into the outer caches ahead of use.
inline void prefetch_doubles(const double* p, std::size_t n) {
    constexpr std::size_t kLine = 64 / sizeof(double);
    for (std::size_t i = 0; i < n; i += kLine) __builtin_prefetch(p + i, 0, 2);
}
}  // namespace detail

// The window around interior cell (r, c): 1 <= r < rows - 1, 1 <= c < cols - 1.
inline Window3 window_at(const RasterF64& in, std::size_t r, std::size_t c) {
    const double* a = in.row(r - 1) + c;
    const double* b = in.row(r) + c;
    const double* d = in.row(r + 1) + c;
    return {a[-1], a[0], a[1], b[-1], b[0], b[1], d[-1], d[0], d[1]};
}

// Whether `rule` lets the kernel run on window `w` of grid `in`.
inline bool window_passes(const RasterF64& in, Window3Rule rule, const Window3& w) {
    return !(detail::any_neighbour_fails(in, rule.neighbours, w) || detail::fails(in, rule.centre, w.z5));
}

// N outputs in one pass: kernel(window) returns std::array<double, N>;
// output k holds element k on computed cells and fill[k] elsewhere.
template <std::size_t N, class Kernel>
std::array<RasterF64, N> window3x3_n(const RasterF64& in, const std::array<double, N>& fill, Window3Rule rule,
                                     Kernel&& kernel) {
    std::array<RasterF64, N> out;
    std::array<double*, N> dst{};
    for (std::size_t k = 0; k < N; ++k) {
        out[k] = in.with_same_meta_uninit<double>();
        out[k].set_nodata(fill[k]);
        dst[k] = out[k].mutable_data();
    }
    const std::size_t rows = in.rows(), cols = in.cols();
    const bool small = rows < 3 || cols < 3;
    const bool has_nodata = in.nodata().has_value();
    const bool stream = N == 1 && in.size() * sizeof(double) >= detail::stream_threshold_bytes();
    parallel_rows(rows, cols * 4 * N, [&](std::size_t r0, std::size_t r1) {
        // Whether input row i holds a NaN, worked out once per band for the
        // three windows that read the row.
        std::size_t tested[3] = {rows, rows, rows};
        bool nan_in[3] = {};
        auto row_has_nan = [&](std::size_t i) {
            const std::size_t k = i % 3;
            if (tested[k] != i) {
                tested[k] = i;
                nan_in[k] = any_nan(in.row(i), cols);
            }
            return nan_in[k];
        };
        struct Fence {  // publish the streamed stores however the band ends
            bool on;
            ~Fence() {
                if (on) detail::stream_fence();
            }
        } fence{stream};
        for (std::size_t r = r0; r < r1; ++r) {
            const std::size_t base = r * cols;
            if (small || r == 0 || r + 1 == rows) {
                for (std::size_t k = 0; k < N; ++k) std::fill_n(dst[k] + base, cols, fill[k]);
                continue;
            }
            const double* __restrict a = in.row(r - 1);
            const double* __restrict b = in.row(r);
            const double* __restrict c = in.row(r + 1);
            for (std::size_t k = 0; k < N; ++k) dst[k][base] = dst[k][base + cols - 1] = fill[k];
            // Rows free of NaN (with no nodata set) pass every test: a
            // branch-free loop the compiler can vectorise.
            if (!has_nodata && !row_has_nan(r - 1) && !row_has_nan(r) && !row_has_nan(r + 1)) {
                // Blocks of columns: while the kernel works on one, the same
                // columns of the row the next window row brings in (r + 2)
                // are fetched, so the NaN test of that row does not wait for
                // memory. A large output is computed into an L1-resident
                // block and streamed past the caches (see map_cells).
                constexpr std::size_t kBlock = 512;
                alignas(64) double blk[N == 1 ? kBlock : 1];
                const double* ahead = r + 2 < rows ? in.row(r + 2) : nullptr;
                for (std::size_t j0 = 1; j0 + 1 < cols; j0 += kBlock) {
                    const std::size_t n = std::min(kBlock, cols - 1 - j0);
                    if (ahead) detail::prefetch_doubles(ahead + j0, n);
                    const double* __restrict pa = a + j0;
                    const double* __restrict pb = b + j0;
                    const double* __restrict pc = c + j0;
                    if constexpr (N == 1) {
                        double* __restrict o = stream ? blk : dst[0] + base + j0;
                        for (std::size_t i = 0; i < n; ++i)
                            o[i] = kernel(Window3{pa[i - 1], pa[i], pa[i + 1], pb[i - 1], pb[i], pb[i + 1], pc[i - 1],
                                                  pc[i], pc[i + 1]})[0];
                        if (stream) detail::stream_doubles(dst[0] + base + j0, blk, n);
                    } else {
                        for (std::size_t i = 0; i < n; ++i) {
                            const std::array<double, N> v = kernel(Window3{pa[i - 1], pa[i], pa[i + 1], pb[i - 1],
                                                                           pb[i], pb[i + 1], pc[i - 1], pc[i], pc[i + 1]});
                            for (std::size_t k = 0; k < N; ++k) dst[k][base + j0 + i] = v[k];
                        }
                    }
                }
                continue;
            }
            for (std::size_t j = 1; j + 1 < cols; ++j) {
                const Window3 w{a[j - 1], a[j], a[j + 1], b[j - 1], b[j], b[j + 1], c[j - 1], c[j], c[j + 1]};
                if (!window_passes(in, rule, w)) {
                    for (std::size_t k = 0; k < N; ++k) dst[k][base + j] = fill[k];
                } else {
                    const std::array<double, N> v = kernel(w);
                    for (std::size_t k = 0; k < N; ++k) dst[k][base + j] = v[k];
                }
            }
        }
    });
    return out;
}

// One output: out(r, c) = kernel(window at (r, c)) on computed cells, `fill` elsewhere.
template <class Kernel>
RasterF64 window3x3(const RasterF64& in, double fill, Window3Rule rule, Kernel&& kernel) {
    auto out = window3x3_n<1>(in, {fill}, rule,
                              [&](const Window3& w) { return std::array<double, 1>{kernel(w)}; });
    return std::move(out[0]);
}

// The shared rule: missing centre or NaN neighbour keeps `fill`.
template <class Kernel>
RasterF64 window3x3(const RasterF64& in, double fill, Kernel&& kernel) {
    return window3x3(in, fill, Window3Rule{}, std::forward<Kernel>(kernel));
}

}  // namespace olv
