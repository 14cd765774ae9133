// Normalised difference of two bands: (a - b) / (a + b).
//
// The family of NDVI (Rouse et al. 1974), NDWI (McFeeters 1996), MNDWI
// (Xu 2006), NBR, NDMI, NDBI (Zha et al. 2003), NDSI, NDRE, GNDVI and NGRDI,
// and of the dual-polarisation SAR water index: each is this ratio of a
// particular pair of bands.
// Cost: one pass over the two bands, rows in parallel.
// Missing cells: NaN where either band is missing or |a + b| < 1e-10.
#include "algorithms/imagery/band_math.hpp"
#include "algorithms/imagery/imagery.hpp"

namespace olv::imagery {

Result<RasterF64> normalized_difference(const RasterF64& a, const RasterF64& b) {
    return band_index([](double x, double y) { return guarded_ratio(x - y, x + y); }, a, b);
}

}  // namespace olv::imagery
