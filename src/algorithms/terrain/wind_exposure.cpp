// Wind exposure: the Topex index (Wilson, 1984; Chapman, 2000), the sum over
// n compass directions of the steepest elevation angle from a cell to the
// terrain within max_distance steps.
//
// Direction i points at theta = i 360 / n degrees, one step being
// (-cos theta, sin theta) in (row, column); step k samples
// round(r + k dr), round(c + k dc) (core/ray_walk.hpp, the fan walker of the
// horizon measures) at distance k L, and the angle is
// atan((z - z0) / (k L)) in degrees. Unlike the horizon measures, a
// direction's maximum starts at -inf, so exposed cells get negative angles;
// a direction without any sample adds nothing.
// Cost: rows x cols x directions x max_distance samples; rows in parallel.
// Edges and missing cells: rays end at the grid edge and at the first NaN
// sample; NaN cells give NaN.
#include <cmath>
#include <limits>

#include "algorithms/terrain/landform.hpp"
#include "core/ray_walk.hpp"

namespace olv::terrain {

Result<RasterF64> wind_exposure(const RasterF64& dem, const WindExposureParams& p) {
    if (p.max_distance == 0) return Error::algorithm("Radius must be > 0");
    if (p.directions == 0) return Error::algorithm("No directions selected for wind exposure");
    if (p.directions > ray::kMaxDirections) return ray::too_many_directions(p.directions);
    std::vector<ray::UnitStep> dirs(p.directions);
    for (std::size_t i = 0; i < p.directions; ++i) {
        const double theta =
            static_cast<double>(i) * 360.0 / static_cast<double>(p.directions) * 0.017453292519943295;
        dirs[i] = {-std::cos(theta), std::sin(theta)};
    }
    const auto table = ray::ray_table(dirs, p.max_distance, dem);
    constexpr double ninf = -std::numeric_limits<double>::infinity();
    return ray::scan<true>(
        dem, table,
        [](double acc, double best) { return best == ninf ? acc : acc + std::atan(best) * 57.29577951308232; },
        [](double acc) { return acc; }, ninf);
}

}  // namespace olv::terrain
