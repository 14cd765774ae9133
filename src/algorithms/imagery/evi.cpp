// Enhanced vegetation index: g * (nir - red) / (nir + c1 * red - c2 * blue + l).
//
// Huete, A. et al. (2002) Overview of the radiometric and biophysical
// performance of the MODIS vegetation indices. Remote Sens. Environ. 83.
// Usual coefficients g = 2.5, c1 = 6, c2 = 7.5, l = 1 (the caller's choice).
// Cost: one pass over the three bands, rows in parallel.
// Missing cells: NaN where any band is missing or |denominator| < 1e-10.
#include "algorithms/imagery/band_math.hpp"
#include "algorithms/imagery/imagery.hpp"

namespace olv::imagery {

Result<RasterF64> evi(const RasterF64& nir, const RasterF64& red, const RasterF64& blue, const EviParams& p) {
    return band_index(
        [g = p.g, c1 = p.c1, c2 = p.c2, l = p.l](double n, double r, double b) {
            return guarded_ratio(g * (n - r), n + c1 * r - c2 * b + l);
        },
        nir, red, blue);
}

}  // namespace olv::imagery
