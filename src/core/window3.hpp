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
//
// Filters with their own missing-cell rule (a Sobel filter reading a NaN
// neighbour as 0, a Laplacian that reads only the axial cells) pass
// Window3Rule::AllInterior: every interior cell then reaches the kernel, which
// decides; the border still keeps the fill value.
#pragma once

#include <cmath>
#include <utility>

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

enum class Window3Rule {
    SkipMissing,  // missing centre or NaN neighbour: fill value
    AllInterior,  // every interior cell goes to the kernel
};

// out(r, c) = kernel(window at (r, c)) on computable interior cells, `fill` elsewhere.
template <class Kernel>
RasterF64 window3x3(const RasterF64& in, double fill, Window3Rule rule, Kernel&& kernel) {
    RasterF64 out = in.with_same_meta_uninit<double>();
    out.set_nodata(fill);
    const std::size_t rows = in.rows(), cols = in.cols();
    double* dst = out.mutable_data();
    const bool small = rows < 3 || cols < 3;
    parallel_rows(rows, cols * 4, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
            double* o = dst + r * cols;
            if (small || r == 0 || r + 1 == rows) {
                std::fill_n(o, cols, fill);
                continue;
            }
            const double* a = in.row(r - 1);
            const double* b = in.row(r);
            const double* c = in.row(r + 1);
            o[0] = fill;
            o[cols - 1] = fill;
            for (std::size_t j = 1; j + 1 < cols; ++j) {
                const Window3 w{a[j - 1], a[j], a[j + 1], b[j - 1], b[j], b[j + 1], c[j - 1], c[j], c[j + 1]};
                const bool nan_near = std::isnan(w.z1) | std::isnan(w.z2) | std::isnan(w.z3) | std::isnan(w.z4) |
                                      std::isnan(w.z6) | std::isnan(w.z7) | std::isnan(w.z8) | std::isnan(w.z9);
                if (rule == Window3Rule::SkipMissing && (nan_near || in.is_missing_value(w.z5))) {
                    o[j] = fill;
                } else {
                    o[j] = kernel(w);
                }
            }
        }
    });
    return out;
}

template <class Kernel>
RasterF64 window3x3(const RasterF64& in, double fill, Kernel&& kernel) {
    return window3x3(in, fill, Window3Rule::SkipMissing, std::forward<Kernel>(kernel));
}

}  // namespace olv
