// The one 3x3 window driver.
//
// Every 3x3 operation (slope, aspect, hillshade, curvature, ...) is a small
// kernel computing one value from the window z1..z9:
//
//     z1 z2 z3      NW N NE
//     z4 z5 z6  =   W  C  E      (north is the row above)
//     z7 z8 z9      SW S SE
//
// The driver applies the shared border and missing-cell rule: border rows and
// columns, cells whose centre is missing (NaN, or within machine epsilon of
// the grid's nodata) and cells with a NaN neighbour keep the fill value; a
// neighbour equal to nodata but not NaN is used as an ordinary value. Rows run
// in parallel; the output carries the input's transform and CRS and has the
// fill value as nodata.
#pragma once

#include <cmath>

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

namespace detail {
// True when the row may hold NaN: x - x is NaN for NaN and for infinities,
// so an infinite value also sends its rows down the careful path, which is
// merely slower, never different. The sum vectorises.
inline bool any_nan(const double* p, std::size_t n) {
    double acc = 0.0;
    for (std::size_t i = 0; i < n; ++i) acc += p[i] - p[i];
    return acc != acc;
}
}  // namespace detail

// out(r, c) = kernel(window at (r, c)) on computable interior cells, `fill` elsewhere.
//
// Rows whose three input rows hold no NaN (and, with nodata set, no nodata
// centre) take a branch-free loop the compiler can vectorise; other rows test
// every window.
template <class Kernel>
RasterF64 window3x3(const RasterF64& in, double fill, Kernel&& kernel) {
    RasterF64 out = in.with_same_meta_uninit<double>();
    out.set_nodata(fill);
    const std::size_t rows = in.rows(), cols = in.cols();
    double* dst = out.mutable_data();
    const bool small = rows < 3 || cols < 3;
    const bool has_nodata = in.nodata().has_value();
    parallel_rows(rows, cols * 4, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
            double* __restrict o = dst + r * cols;
            if (small || r == 0 || r + 1 == rows) {
                std::fill_n(o, cols, fill);
                continue;
            }
            const double* __restrict a = in.row(r - 1);
            const double* __restrict b = in.row(r);
            const double* __restrict c = in.row(r + 1);
            o[0] = fill;
            o[cols - 1] = fill;
            const bool clean = !has_nodata && !detail::any_nan(a, cols) && !detail::any_nan(b, cols) &&
                               !detail::any_nan(c, cols);
            if (clean) {
                for (std::size_t j = 1; j + 1 < cols; ++j) {
                    o[j] = kernel(
                        Window3{a[j - 1], a[j], a[j + 1], b[j - 1], b[j], b[j + 1], c[j - 1], c[j], c[j + 1]});
                }
                continue;
            }
            for (std::size_t j = 1; j + 1 < cols; ++j) {
                const Window3 w{a[j - 1], a[j], a[j + 1], b[j - 1], b[j], b[j + 1], c[j - 1], c[j], c[j + 1]};
                const bool nan_near = std::isnan(w.z1) | std::isnan(w.z2) | std::isnan(w.z3) | std::isnan(w.z4) |
                                      std::isnan(w.z6) | std::isnan(w.z7) | std::isnan(w.z8) | std::isnan(w.z9);
                if (nan_near || in.is_missing_value(w.z5)) {
                    o[j] = fill;
                } else {
                    o[j] = kernel(w);
                }
            }
        }
    });
    return out;
}

}  // namespace olv
