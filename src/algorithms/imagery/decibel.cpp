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
#include "core/fastmath.hpp"

namespace olv::imagery {

constexpr double kTenOverLn10 = 4.3429448190325182765;

Result<RasterF64> linear_to_db(const RasterF64& raster) {
    return map_cells<RasterF64>(raster, kNan, [nd = sar_nodata(raster)](double x) {
        // 10 log10(x) = (10 / ln 10) ln(x), with a logarithm that vectorises.
        const double db = kTenOverLn10 * fastmath::log(x > 0.0 ? x : 1.0);
        return sar_invalid(x, nd) | !(x > 0.0) ? kNan : db;
    });
}

Result<RasterF64> db_to_linear(const RasterF64& raster) {
    return map_cells<RasterF64>(raster, kNan, [nd = sar_nodata(raster)](double x) {
        return sar_invalid(x, nd) ? kNan : std::pow(10.0, x / 10.0);
    });
}

}  // namespace olv::imagery
