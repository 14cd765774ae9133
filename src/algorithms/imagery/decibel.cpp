// Decibel conversions of SAR backscatter: linear power <-> 10 log10(power).
//
// linear_to_db: 10 * log10(x) for x > 0; NaN for x <= 0 (no logarithm).
// db_to_linear: 10^(x / 10).
// Cost: one pass, rows in parallel.
// Missing cells: NaN in, or the exact nodata value, gives NaN.
#include <cmath>

#include "algorithms/imagery/band_math.hpp"
#include "algorithms/imagery/imagery.hpp"
#include "algorithms/imagery/sar_invalid.hpp"

namespace olv::imagery {

Result<RasterF64> linear_to_db(const RasterF64& raster) {
    return map_cells<RasterF64>(raster, kNan, [nd = sar_nodata(raster)](double x) {
        return sar_invalid(x, nd) || !(x > 0.0) ? kNan : 10.0 * std::log10(x);
    });
}

Result<RasterF64> db_to_linear(const RasterF64& raster) {
    return map_cells<RasterF64>(raster, kNan, [nd = sar_nodata(raster)](double x) {
        return sar_invalid(x, nd) ? kNan : std::pow(10.0, x / 10.0);
    });
}

}  // namespace olv::imagery
