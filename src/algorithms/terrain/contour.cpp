// Contour lines as a raster: a cell gets the lowest contour level that
// passes between it and its right neighbour, or else its lower neighbour.
//
// With lo, hi the pair's smaller and larger value, the candidate level is
// base + interval ceil((lo - base) / interval); it is taken when
// hi - lo > 1e-15 and lo <= level <= hi (a level computed just past hi by
// rounding is not a crossing). A cell exactly on a level is a contour cell
// when the neighbour it is compared with is higher.
// Cost: one pass, rows in parallel.
// Edges and missing cells: the last column compares downwards only, the
// last row rightwards only; NaN cells and NaN neighbours give no crossing.
#include <cmath>
#include <limits>
#include <string>

#include "algorithms/terrain/landform.hpp"
#include "core/parallel.hpp"

namespace olv::terrain {

Result<RasterF64> contour_lines(const RasterF64& dem, double interval, double base) {
    if (!(interval > 0.0)) return Error::algorithm("Contour interval must be > 0");
    if (!std::isfinite(base)) return Error::invalid_parameter("base", std::to_string(base), "must be finite");
    const std::size_t rows = dem.rows(), cols = dem.cols();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    RasterF64 out = dem.with_same_meta_uninit<double>();
    out.set_nodata(nan);
    double* o = out.mutable_data();
    auto crossing = [&](double u, double v, double& level) {
        if (std::isnan(v)) return false;
        const double lo = std::min(u, v), hi = std::max(u, v);
        level = base + interval * std::ceil((lo - base) / interval);
        return hi - lo > 1e-15 && lo <= level && level <= hi;
    };
    parallel_rows(rows, cols * 2, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
            const double* z = dem.row(r);
            const double* below = r + 1 < rows ? dem.row(r + 1) : nullptr;
            for (std::size_t c = 0; c < cols; ++c) {
                double level = nan;
                const double u = z[c];
                o[r * cols + c] = nan;
                if (std::isnan(u)) continue;
                if ((c + 1 < cols && crossing(u, z[c + 1], level)) || (below && crossing(u, below[c], level)))
                    o[r * cols + c] = level;
            }
        }
    });
    return out;
}

}  // namespace olv::terrain
