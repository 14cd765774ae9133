// Shape index: the local form of the surface on a scale from -1 (dome) to
// +1 (bowl), 0 for a symmetric saddle.
//
// Koenderink, J.J. & van Doorn, A.J. (1992) Surface shape and curvature
// scales. Image and Vision Computing 10(8). From the principal curvatures
// k1 >= k2 of the Zevenbergen-Thorne second derivatives:
// SI = (2/pi) atan((k1 + k2) / (k1 - k2)); at an umbilic (|k1 - k2| < 1e-20)
// SI = sign(k1), or NaN when |k1| < 1e-20 as well (a plane).
// Cost: one pass, O(rows * cols), rows in parallel.
// Edges and missing cells: the 3x3 window rule, fill value NaN.
#include <cmath>

#include "algorithms/terrain/curvature.hpp"
#include "algorithms/terrain/derivatives.hpp"
#include "core/window3.hpp"

namespace olv::terrain {

Result<RasterF64> shape_index(const RasterF64& dem) {
    const double L = dem.cell_size();
    const double nan = std::nan("");
    return window3x3(dem, nan, [=](const Window3& w) {
        const Principal k = principal_curvatures(w, L);
        if (std::fabs(k.k1 - k.k2) < 1e-20) {
            if (std::fabs(k.k1) < 1e-20) return nan;
            return k.k1 > 0.0 ? 1.0 : -1.0;
        }
        return std::atan((k.k1 + k.k2) / (k.k1 - k.k2)) * 0.6366197723675814;
    });
}

}  // namespace olv::terrain
