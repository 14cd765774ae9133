// Positive and negative openness (Yokoyama, Shirasawa & Pike, 2002).
//
// For `directions` azimuths theta_i = i * 2 pi / n, a ray steps (cos theta,
// sin theta) in (row, column) and samples round(r + k*dr), round(c + k*dc)
// for k = 1..radius. Per direction S is the steepest angle above the cell
// (positive) or below it (negative), at least 0; openness is the mean of
// (pi/2 - S) in degrees, so it lies in [0, 90].
// Cost: rows x cols x directions x radius samples; rows in parallel.
// Edges and missing cells: rays end at the grid edge and at the first NaN
// sample; NaN cells give NaN.
#include <cmath>

#include "algorithms/terrain/horizon.hpp"
#include "core/ray_walk.hpp"

namespace olv::terrain {

Result<RasterF64> compute_openness(const RasterF64& dem, std::size_t radius, std::size_t directions, bool positive) {
    if (radius == 0 || directions == 0) return Error::algorithm("Radius and directions must be > 0");
    if (directions > ray::kMaxDirections) return ray::too_many_directions(directions);
    const auto table = ray::ray_table(ray::compass_steps(directions), radius, dem);
    const double n = static_cast<double>(directions);
    auto fold = [](double acc, double best) { return acc + (1.5707963267948966 - std::atan(best)) * 57.29577951308232; };
    auto finish = [n](double acc) { return acc / n; };
    return positive ? ray::scan<true>(dem, table, fold, finish) : ray::scan<false>(dem, table, fold, finish);
}

}  // namespace olv::terrain
