// Threshold water mask of a backscatter or water-index grid.
//
// Open water is a specular reflector and shows as low backscatter (water
// below the threshold); water indices are high over water (water above).
// A value equal to the threshold is land either way.
// Cost: one pass, rows in parallel.
// Result: 1 water, 0 land, 255 where the input is NaN or exactly nodata.
#include "algorithms/imagery/band_math.hpp"
#include "algorithms/imagery/imagery.hpp"
#include "algorithms/imagery/sar_invalid.hpp"

namespace olv::imagery {

Result<RasterU8> sar_water_mask(const RasterF64& raster, bool water_below, double threshold) {
    constexpr std::uint8_t kNoData = 255;
    const double nd = sar_nodata(raster);
    if (water_below)
        return map_cells<RasterU8>(raster, kNoData, [=](double u) -> std::uint8_t {
            return sar_invalid(u, nd) ? kNoData : u < threshold;
        });
    return map_cells<RasterU8>(raster, kNoData, [=](double u) -> std::uint8_t {
        return sar_invalid(u, nd) ? kNoData : u > threshold;
    });
}

}  // namespace olv::imagery
