// Curvedness: how strongly the surface bends, whatever its shape.
//
// Koenderink, J.J. & van Doorn, A.J. (1992) Surface shape and curvature
// scales. Image and Vision Computing 10(8). C = sqrt((k1^2 + k2^2) / 2) from
// the principal curvatures of the Zevenbergen-Thorne second derivatives.
// Cost: one pass, O(rows * cols), rows in parallel.
// Edges and missing cells: the 3x3 window rule, fill value NaN.
#include <cmath>

#include "algorithms/terrain/curvature.hpp"
#include "algorithms/terrain/derivatives.hpp"
#include "core/window3.hpp"

namespace olv::terrain {

Result<RasterF64> curvedness(const RasterF64& dem) {
    const double L = dem.cell_size();
    return window3x3(dem, std::nan(""), [=](const Window3& w) {
        const Principal k = principal_curvatures(w, L);
        return std::sqrt((k.k2 * k.k2 + k.k1 * k.k1) / 2.0);
    });
}

}  // namespace olv::terrain
