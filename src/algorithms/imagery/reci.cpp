// Red-edge chlorophyll index: nir / red_edge - 1.
//
// Gitelson, A.A., Gritz, Y., Merzlyak, M.N. (2003) Relationships between leaf
// chlorophyll content and spectral reflectance. J. Plant Physiol. 160.
// Cost: one pass over the two bands, rows in parallel.
// Missing cells: NaN where either band is missing or |red_edge| < 1e-10.
#include "algorithms/imagery/band_math.hpp"
#include "algorithms/imagery/imagery.hpp"

namespace olv::imagery {

Result<RasterF64> reci(const RasterF64& nir, const RasterF64& red_edge) {
    return band_index(
        [](double n, double e) {
            const double x = n / e - 1.0;
            return std::fabs(e) < kTinyDenominator ? kNan : x;
        }, nir,
        red_edge);
}

}  // namespace olv::imagery
