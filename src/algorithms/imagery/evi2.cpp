// Two-band enhanced vegetation index: 2.5 * (nir - red) / (nir + 2.4 * red + 1).
//
// Jiang, Z., Huete, A.R., Didan, K., Miura, T. (2008) Development of a
// two-band enhanced vegetation index without a blue band. Remote Sens.
// Environ. 112. The coefficients are fixed.
// Cost: one pass over the two bands, rows in parallel.
// Missing cells: NaN where either band is missing or |denominator| < 1e-10.
#include "algorithms/imagery/band_math.hpp"
#include "algorithms/imagery/imagery.hpp"

namespace olv::imagery {

Result<RasterF64> evi2(const RasterF64& nir, const RasterF64& red) {
    return band_index([](double n, double r) { return guarded_ratio(2.5 * (n - r), n + 2.4 * r + 1.0); }, nir,
                      red);
}

}  // namespace olv::imagery
