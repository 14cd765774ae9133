// Sky view factor: the visible share of the sky hemisphere (Dozier & Marks,
// 1987; Zaksek, Ostir & Kokalj, 2011 for the ray sampling).
//
// Per direction the horizon angle phi is the steepest angle above the cell
// (at least 0); the factor is 1 - mean(sin^2 phi). sin^2 is taken from the
// tangent as t^2 / (1 + t^2), so no angle is evaluated.
// Exact form: the rays of openness (theta_i = i * 2 pi / n, unit steps
// (cos, sin), rounded real positions). Fast form: per direction and step j
// the integer offset (round(j sin theta), round(j cos theta)) is tabled once,
// with the reciprocal distances 1 / (j L); the result is 1 - sum * (1/n).
// For n a multiple of 4 both forms visit the same azimuths (mirrored about
// the diagonal) and agree up to rounding ties and floating-point error.
// Cost: rows x cols x directions x radius samples; rows in parallel.
// Edges and missing cells: rays end at the grid edge and at the first NaN
// sample; NaN cells give NaN.
#include <cmath>

#include "algorithms/terrain/horizon.hpp"
#include "core/ray_walk.hpp"

namespace olv::terrain {

namespace {
constexpr const char* kBadRadius = "Radius and directions must be > 0";
auto fold_sin2 = [](double acc, double best) { return acc + ray::sin_squared_of_tan(best); };
}  // namespace

Result<RasterF64> sky_view_factor(const RasterF64& dem, std::size_t radius, std::size_t directions) {
    if (radius == 0 || directions == 0) return Error::algorithm(kBadRadius);
    if (directions > ray::kMaxDirections) return ray::too_many_directions(directions);
    const auto table = ray::ray_table(ray::compass_steps(directions), radius, dem);
    const double n = static_cast<double>(directions);
    return ray::scan<true>(dem, table, fold_sin2, [n](double acc) { return 1.0 - acc / n; });
}

Result<RasterF64> sky_view_factor_fast(const RasterF64& dem, std::size_t radius, std::size_t directions) {
    if (radius == 0 || directions == 0) return Error::algorithm(kBadRadius);
    if (directions > ray::kMaxDirections) return ray::too_many_directions(directions);
    const std::size_t steps = ray::useful_steps(radius, dem.rows(), dem.cols());
    // Rows from the sine and columns from the cosine: the exact form's
    // directions mirrored about the grid diagonal.
    const auto dirs = ray::compass_steps(directions);
    std::vector<std::vector<ray::Offset>> offsets(directions, std::vector<ray::Offset>(steps));
    for (std::size_t i = 0; i < directions; ++i) {
        for (std::size_t j = 1; j <= steps; ++j) {
            const double jj = static_cast<double>(j);
            offsets[i][j - 1] = {static_cast<std::int32_t>(std::round(jj * dirs[i].dc)),
                                 static_cast<std::int32_t>(std::round(jj * dirs[i].dr))};
        }
    }
    const auto table = ray::offset_table(offsets, steps, dem);
    const double inv_n = 1.0 / static_cast<double>(directions);
    return ray::scan<true>(dem, table, fold_sin2, [inv_n](double acc) { return 1.0 - acc * inv_n; });
}

}  // namespace olv::terrain
