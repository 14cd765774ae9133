// Modified soil-adjusted vegetation index (MSAVI2):
// (2 nir + 1 - sqrt((2 nir + 1)^2 - 8 (nir - red))) / 2.
//
// Qi, J., Chehbouni, A., Huete, A.R., Kerr, Y.H., Sorooshian, S. (1994) A
// modified soil adjusted vegetation index. Remote Sens. Environ. 48. The
// soil factor L of SAVI is solved for in closed form.
// Cost: one pass over the two bands, rows in parallel.
// Missing cells: NaN where either band is missing or the discriminant
// (2 nir + 1)^2 - 8 (nir - red) is negative.
#include "algorithms/imagery/band_math.hpp"
#include "algorithms/imagery/imagery.hpp"

namespace olv::imagery {

Result<RasterF64> msavi(const RasterF64& nir, const RasterF64& red) {
    return band_index(
        [](double n, double r) {
            const double b = 2.0 * n + 1.0;
            const double disc = b * b - 8.0 * (n - r);
            const double x = (b - std::sqrt(disc)) / 2.0;
            return disc < 0.0 ? kNan : x;
        },
        nir, red);
}

}  // namespace olv::imagery
