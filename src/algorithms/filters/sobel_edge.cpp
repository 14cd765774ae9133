// Sobel edge filter: gradient magnitude sqrt(Gx^2 + Gy^2) from the undivided
// Sobel (Horn) sums, in raw grid units.
// Sobel, I. & Feldman, G. (1968) A 3x3 isotropic gradient operator.
// Cost: one pass through the 3x3 window driver.
// Edges and missing cells: border rows and columns NaN; a NaN neighbour is
// read as 0; the centre is not read, so a NaN centre is still computed.
#include <cmath>
#include <limits>

#include "algorithms/filters/filters.hpp"
#include "core/window3.hpp"

namespace olv::filters {

Result<RasterF64> sobel_edge(const RasterF64& grid) {
    if (grid.rows() < 3 || grid.cols() < 3) return Error::algorithm("Sobel requires at least 3x3 raster");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return window3x3(grid, nan, Window3Rule::AllInterior, [](Window3 w) {
        auto zero_nan = [](double& v) { v = std::isnan(v) ? 0.0 : v; };
        zero_nan(w.z1), zero_nan(w.z2), zero_nan(w.z3), zero_nan(w.z4);
        zero_nan(w.z6), zero_nan(w.z7), zero_nan(w.z8), zero_nan(w.z9);
        const auto g = horn_gradient(w);
        return std::sqrt(g.gx * g.gx + g.gy * g.gy);
    });
}

}  // namespace olv::filters
