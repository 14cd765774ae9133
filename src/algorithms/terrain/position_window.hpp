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
#include "core/parallel.hpp"

namespace olv::terrain {

// Rows and columns [lo, hi) of the computed region; empty when the grid is
// narrower than 2r + 1.
struct Region {
    std::size_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
    bool empty() const { return r0 >= r1 || c0 >= c1; }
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
// are summed directly instead of in running sums.
inline bool fits_running_sum(double x) { return std::fabs(x) <= 1e150; }

}  // namespace olv::terrain
