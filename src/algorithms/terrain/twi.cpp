// twi: topographic wetness index.
//
// Beven, K.J. & Kirkby, M.J. (1979) A physically based, variable contributing
// area model of basin hydrology. Hydrological Sciences Bulletin 24(1), 43-69.
//
// TWI = ln((a + 1) cs / tan(max(b, 0.001))): a the upstream cell count (the
// + 1 counts the cell itself, so (a + 1) cs is the specific catchment area),
// b the slope in radians, floored at 0.001 so flats stay finite.
// Cost: one pass, rows in parallel. NaN where a or b is NaN.
#include <cmath>
#include <cstdio>
#include <limits>

#include "algorithms/terrain/wetness.hpp"
#include "core/parallel.hpp"

namespace olv::terrain {

Result<RasterF64> twi(const RasterF64& acc, const RasterF64& slope_radians) {
    const std::size_t rows = acc.rows(), cols = acc.cols();
    if (slope_radians.rows() != rows || slope_radians.cols() != cols)
        return Error::size_mismatch(rows, cols, slope_radians.rows(), slope_radians.cols());
    const double cs = acc.cell_size();
    if (!(cs > 0.0) || !std::isfinite(cs)) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", acc.transform().pixel_width);
        return Error::invalid_parameter("cell_size", text, "must be non-zero and finite");
    }
    RasterF64 out = acc.with_same_meta_uninit<double>();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    out.set_nodata(nan);
    double* o = out.mutable_data();
    const double* a = acc.data();
    const double* b = slope_radians.data();
    parallel_rows(rows, cols * 4, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t i = r0 * cols; i < r1 * cols; ++i) {
            if (std::isnan(a[i]) || std::isnan(b[i])) {
                o[i] = nan;
                continue;
            }
            o[i] = std::log((a[i] + 1.0) * cs / std::tan(std::fmax(b[i], 0.001)));
        }
    });
    return out;
}

}  // namespace olv::terrain
