// The ray walk shared by the sun-shading casters.
//
// From cell (r, c) a ray steps dr = -cos(a) rows and dc = sin(a) columns per
// step (azimuth a clockwise from north, north towards row 0). The position
// starts at (r, c) and each step adds dr, then dc, exactly in floating point;
// the ray ends when the row position is below 0 or at least `rows`, or the
// column position below 0 or at least `cols` (a NaN position ends it too).
// Step k samples the cell at the truncated position; its horizontal distance
// is k * L.
//
// All cells of a row share their row positions, so a row task computes the
// row index of each step once and every cell walks only its column position.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "core/grid.hpp"
#include "core/parallel.hpp"

namespace olv::relief::walk {

// A ray of more steps has left any grid of this size (a unit step moves at
// least 1/sqrt(2) cells along a row or column).
inline std::size_t useful_steps(std::size_t max_steps, std::size_t rows, std::size_t cols) {
    return std::min(max_steps, 2 * (std::max(rows, cols) + 2));
}

// 1 / (k * L) for k = 1..steps.
inline std::vector<double> reciprocal_distances(std::size_t steps, double cell_size) {
    std::vector<double> inv(steps);
    for (std::size_t k = 1; k <= steps; ++k) inv[k - 1] = 1.0 / (static_cast<double>(k) * cell_size);
    return inv;
}

// Largest non-NaN value of the grid (-inf when there is none). No sample can
// rise above it, which lets rays stop as soon as the rest of the ray cannot
// change their result.
inline double highest(const RasterF64& dem) {
    const std::size_t rows = dem.rows(), cols = dem.cols();
    std::vector<double> row_max(rows, -std::numeric_limits<double>::infinity());
    parallel_rows(rows, cols, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
            double m = -std::numeric_limits<double>::infinity();
            for (const double* p = dem.row(r), *e = p + cols; p != e; ++p) m = *p > m ? *p : m;
            row_max[r] = m;
        }
    });
    double m = -std::numeric_limits<double>::infinity();
    for (double v : row_max) m = std::max(m, v);
    return m;
}

// out(r, c) = cell(z0, visit_ray) for every non-NaN cell, NaN elsewhere, where
// visit_ray(visit) calls visit(k, z) for steps k = 0, 1, ... (0-based) of the
// cell's ray until the ray ends or visit returns false. The output has the
// DEM's shape and transform, no CRS and NaN as nodata.
template <class Cell>
RasterF64 over_rays(const RasterF64& dem, std::size_t max_steps, double azimuth, Cell&& cell) {
    RasterF64 out = dem.with_same_meta_uninit<double>();
    out.set_crs(std::nullopt);
    out.set_nodata(std::numeric_limits<double>::quiet_NaN());
    const std::size_t rows = dem.rows(), cols = dem.cols();
    const std::size_t steps = useful_steps(max_steps, rows, cols);
    const double dr = -std::cos(azimuth), dc = std::sin(azimuth);
    const double frows = static_cast<double>(rows), fcols = static_cast<double>(cols);
    const double* data = dem.data();
    double* dst = out.mutable_data();
    parallel_rows(rows, cols * std::min<std::size_t>(steps, 64) + 1, [&](std::size_t r0, std::size_t r1) {
        std::vector<std::size_t> row_base;  // offset of the row sampled at each step
        row_base.reserve(steps);
        for (std::size_t r = r0; r < r1; ++r) {
            row_base.clear();
            double rp = static_cast<double>(r);
            for (std::size_t k = 0; k < steps; ++k) {
                rp += dr;
                if (!(rp >= 0.0) || !(rp < frows)) break;
                row_base.push_back(static_cast<std::size_t>(rp) * cols);
            }
            const std::size_t* base = row_base.data();
            const std::size_t n = row_base.size();
            const double* z = dem.row(r);
            for (std::size_t c = 0; c < cols; ++c) {
                if (std::isnan(z[c])) {
                    dst[r * cols + c] = std::numeric_limits<double>::quiet_NaN();
                    continue;
                }
                auto visit_ray = [&](auto&& visit) {
                    double cp = static_cast<double>(c);
                    for (std::size_t k = 0; k < n; ++k) {
                        cp += dc;
                        if (!(cp >= 0.0) || !(cp < fcols)) return;
                        if (!visit(k, data[base[k] + static_cast<std::size_t>(cp)])) return;
                    }
                };
                dst[r * cols + c] = cell(z[c], visit_ray);
            }
        }
    });
    return out;
}

}  // namespace olv::relief::walk
