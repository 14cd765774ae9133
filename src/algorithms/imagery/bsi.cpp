// Bare soil index: ((swir + red) - (nir + blue)) / ((swir + red) + (nir + blue)).
//
// Rikimaru, A., Roy, P.S., Miyatake, S. (2002) Tropical forest cover density
// mapping. Tropical Ecology 43(1). Bare soil is bright in SWIR and red,
// vegetation in NIR and blue.
// Cost: one pass over the four bands, rows in parallel.
// Missing cells: NaN where any band is missing or |denominator| < 1e-10.
#include "algorithms/imagery/band_math.hpp"
#include "algorithms/imagery/imagery.hpp"

namespace olv::imagery {

Result<RasterF64> bsi(const RasterF64& swir, const RasterF64& red, const RasterF64& nir, const RasterF64& blue) {
    return band_index(
        [](double s, double r, double n, double b) {
            const double soil = s + r, veg = n + b;
            return guarded_ratio(soil - veg, soil + veg);
        },
        swir, red, nir, blue);
}

}  // namespace olv::imagery
