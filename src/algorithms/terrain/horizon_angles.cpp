// Horizon angle map: the largest elevation angle seen from each cell along
// one azimuth.
//
// A ray from (r, c) steps (-cos a, sin a) per cell (azimuth a clockwise from
// north, north towards row 0) and samples round(r + k*dr), round(c + k*dc),
// halves away from zero, for k = 1..max_distance; the angle of a sample is
// atan((z - z0) / (k L)). The result is the largest angle, 0 when nothing on
// the ray is higher (the horizon of Dozier & Frew, 1990, by brute-force
// ray marching).
// Cost: rows x cols x max_distance samples; rows in parallel.
// Edges and missing cells: rays end at the grid edge and at the first NaN
// sample; NaN cells give NaN.
#include <cmath>

#include "algorithms/terrain/horizon.hpp"
#include "core/ray_walk.hpp"

namespace olv::terrain {

Result<RasterF64> horizon_angle_map(const RasterF64& dem, std::size_t max_distance, double direction) {
    if (max_distance == 0) return Error::algorithm("Radius must be > 0");
    const auto table = ray::ray_table({{-std::cos(direction), std::sin(direction)}}, max_distance, dem);
    // atan is monotone, so the largest angle is the angle of the largest tangent.
    return ray::scan<true>(
        dem, table, [](double, double best) { return std::atan(best); }, [](double acc) { return acc; });
}

}  // namespace olv::terrain
