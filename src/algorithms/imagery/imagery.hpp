// Imagery: spectral indices of multispectral bands and SAR backscatter tools.
//
// Every function takes co-registered grids of 64-bit floats and returns a new
// grid with the first input's transform and CRS, or a core Error.
#pragma once

#include <cstddef>

#include "core/error.hpp"
#include "core/grid.hpp"

namespace olv::imagery {

// ---- spectral indices (NaN where a band is missing or the guard trips) ----

// Coefficients of EVI: g * (nir - red) / (nir + c1 * red - c2 * blue + l).
struct EviParams {
    double g = 2.5;
    double c1 = 6.0;
    double c2 = 7.5;
    double l = 1.0;
};

Result<RasterF64> normalized_difference(const RasterF64& a, const RasterF64& b);
// Bands in the order swir, red, nir, blue (the Python face takes swir, nir, red, blue).
Result<RasterF64> bsi(const RasterF64& swir, const RasterF64& red, const RasterF64& nir, const RasterF64& blue);
Result<RasterF64> evi(const RasterF64& nir, const RasterF64& red, const RasterF64& blue, const EviParams& params);
Result<RasterF64> evi2(const RasterF64& nir, const RasterF64& red);
Result<RasterF64> reci(const RasterF64& nir, const RasterF64& red_edge);
Result<RasterF64> savi(const RasterF64& nir, const RasterF64& red, double l_factor);
Result<RasterF64> msavi(const RasterF64& nir, const RasterF64& red);

// ---- SAR (a cell is invalid when NaN or exactly equal to the nodata) ------

Result<RasterF64> lee_filter(const RasterF64& image, std::size_t window_size, double looks);
Result<RasterF64> db_to_linear(const RasterF64& raster);
Result<RasterF64> linear_to_db(const RasterF64& raster);
// 1 water, 0 land, 255 invalid input.
Result<RasterU8> sar_water_mask(const RasterF64& raster, bool water_below, double threshold);

}  // namespace olv::imagery
