// The moving-window form shared by TPI, TRI and DEV.
//
// A cell (row, col) is computed when its centre is not missing and it lies
// at least r cells from every edge; the others stay NaN. Its window is the
// square of radius r without the centre, visited row-major, and only usable
// neighbours (not NaN, not within machine epsilon of nodata) take part.
#pragma once

#include <cmath>
#include <cstddef>

#include "core/grid.hpp"
#include "core/moving_window.hpp"
#include "core/parallel.hpp"

namespace olv::terrain {

// Rows and columns [lo, hi) of the computed region; empty when the grid is
// narrower than 2r + 1.
struct Region {
    std::size_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
    bool empty() const { return r0 >= r1 || c0 >= c1; }
    bool contains(std::size_t r, std::size_t c) const { return r >= r0 && r < r1 && c >= c0 && c < c1; }
};
inline Region inner_region(const RasterF64& g, std::size_t border) {
    if (border > g.rows() / 2 || border > g.cols() / 2 || 2 * border >= g.rows() || 2 * border >= g.cols())
        return {};
    return {border, g.rows() - border, border, g.cols() - border};
}

// A NaN-filled output (NaN nodata, the input's transform and CRS) whose
// cells inside `inner` are left for the caller to write.
inline RasterF64 nan_outside(const RasterF64& in, const Region& inner) {
    RasterF64 out = in.with_same_meta_uninit<double>();
    out.set_nodata(std::nan(""));
    const std::size_t cols = in.cols();
    double* dst = out.mutable_data();
    const double nan = std::nan("");
    parallel_rows(in.rows(), cols / 8 + 1, [&](std::size_t a, std::size_t b) {
        for (std::size_t i = a; i < b; ++i) {
            double* o = dst + i * cols;
            if (inner.empty() || i < inner.r0 || i >= inner.r1) {
                std::fill_n(o, cols, nan);
            } else {
                std::fill(o, o + inner.c0, nan);
                std::fill(o + inner.c1, o + cols, nan);
            }
        }
    });
    return out;
}

// f(x) for each usable neighbour of (row, col) in window order; the window
// must lie inside the grid.
template <class F>
inline void for_each_usable_neighbour(const RasterF64& g, std::size_t row, std::size_t col, std::size_t r, F&& f) {
    for (std::size_t i = row - r; i <= row + r; ++i) {
        const double* line = g.row(i);
        for (std::size_t j = col - r; j <= col + r; ++j) {
            if (i == row && j == col) continue;
            const double x = line[j];
            if (!g.is_missing_value(x)) f(x);
        }
    }
}

// Cells whose values are infinite or so large that their squares overflow
// are summed directly instead of through window aggregates, where one
// infinity would turn every combined block into inf or NaN.
inline bool fits_running_sum(double x) { return std::fabs(x) <= 1e150; }

// Window aggregates for the moving-window driver: the count and sum (and,
// with Squares, the sum of squares) of the usable cells, in plain doubles as
// the direct form adds them, plus a count of the cells too large to sum.
// Cells are lifted by position (see core/moving_window.hpp) because
// usability depends on the grid's nodata; the lift is branch-free.
template <bool Squares>
struct UsableSums {
    struct T {
        double n, s, s2, special;
    };
    const double* cells;
    std::size_t cols;
    bool has_nodata;
    double nodata;
    explicit UsableSums(const RasterF64& g)
        : cells(g.data()), cols(g.cols()), has_nodata(g.nodata().has_value()), nodata(g.nodata().value_or(0.0)) {}
    T identity() const { return {0.0, 0.0, 0.0, 0.0}; }
    T combine(T a, T b) const {
        if constexpr (Squares) return {a.n + b.n, a.s + b.s, a.s2 + b.s2, a.special + b.special};
        return {a.n + b.n, a.s + b.s, 0.0, a.special + b.special};
    }
    T lift_at(std::size_t r, std::size_t c) const {
        const double x = cells[r * cols + c];
        const bool missing = (x != x) | (has_nodata & (std::fabs(x - nodata) < kNodataEpsilon));
        const bool big = !missing & !fits_running_sum(x);
        const bool ok = !missing & !big;
        return {ok ? 1.0 : 0.0, ok ? x : 0.0, (Squares && ok) ? x * x : 0.0, big ? 1.0 : 0.0};
    }
};

// The shared form: out(row, col) = fast(sums, z) from the window aggregate
// (centre included) of a computed cell with centre value z, or
// direct(row, col, z) when its window holds values too large to sum that
// way; NaN outside the computed region and at missing centres.
template <bool Squares, class Fast, class Direct>
RasterF64 position_window(const RasterF64& dem, std::size_t radius, Fast&& fast, Direct&& direct) {
    const Region inner = radius == 0 ? Region{} : inner_region(dem, radius);
    if (inner.empty()) return nan_outside(dem, inner);
    using Op = UsableSums<Squares>;
    return window_reduce(dem, WindowShape::square(radius), Op(dem),
                         [&](const typename Op::T& t, std::size_t i, std::size_t j) {
                             const double z = dem(i, j);
                             if (!inner.contains(i, j) || dem.is_missing_value(z)) return std::nan("");
                             return t.special == 0.0 ? fast(t, z) : direct(i, j, z);
                         });
}

}  // namespace olv::terrain
