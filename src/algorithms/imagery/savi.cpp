// Soil-adjusted vegetation index: (1 + L) * (nir - red) / (nir + red + L).
//
// Huete, A.R. (1988) A soil-adjusted vegetation index (SAVI). Remote Sens.
// Environ. 25. L = 0.5 suits intermediate cover; L = 0 gives NDVI.
// Cost: one pass over the two bands, rows in parallel.
// Missing cells: NaN where either band is missing or |nir + red + L| < 1e-10.
#include "algorithms/imagery/band_math.hpp"
#include "algorithms/imagery/imagery.hpp"

namespace olv::imagery {

Result<RasterF64> savi(const RasterF64& nir, const RasterF64& red, double l_factor) {
    return band_index(
        [l = l_factor](double n, double r) { return guarded_ratio((1.0 + l) * (n - r), n + r + l); }, nir, red);
}

}  // namespace olv::imagery
