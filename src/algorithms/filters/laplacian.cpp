// Four-neighbour Laplacian: z2 + z8 + z4 + z6 - 4 z5, in raw grid units.
// Cost: one pass through the 3x3 window driver.
// Edges and missing cells: border rows and columns NaN; NaN where the centre
// or one of its four axial neighbours is NaN; diagonal cells are not read.
#include <cmath>
#include <limits>

#include "algorithms/filters/filters.hpp"
#include "core/window3.hpp"

namespace olv::filters {

Result<RasterF64> laplacian(const RasterF64& grid) {
    if (grid.rows() < 3 || grid.cols() < 3) return Error::algorithm("Laplacian requires at least 3x3 raster");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return window3x3(grid, nan, Window3Rule::AllInterior, [nan](const Window3& w) {
        if (std::isnan(w.z5) || std::isnan(w.z2) || std::isnan(w.z8) || std::isnan(w.z4) || std::isnan(w.z6))
            return nan;
        return w.z2 + w.z8 + w.z4 + w.z6 - 4.0 * w.z5;
    });
}

}  // namespace olv::filters
