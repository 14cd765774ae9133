// Sun-shading ray casters: the horizon tangent along one azimuth, and the
// shadow mask of one sun position.
//
// Both walk straight rays towards the sun over the DEM (ray_walk.hpp:
// positions advanced by exact floating-point steps, cells sampled at the
// truncated position, NaN samples skipped). The horizon tangent is the
// largest (z - z0) / (k L) over higher samples; a cell is in shadow when a
// sample rises strictly above the sun ray z0 + k * tan(altitude) * L.
// Cost: up to max_steps samples per cell, rows in parallel. A ray stops as
// soon as the grid's highest value can no longer change its result (for the
// horizon: (zmax - z0) / (k L) <= the tangent found; for the shadow: the sun
// ray has climbed above zmax), which gives the same result as the full walk.
// Missing cells: NaN cells give NaN.
#include <cmath>

#include "relief/ray_walk.hpp"
#include "relief/relief.hpp"

namespace olv::relief {

RasterF64 horizon_tan_map(const RasterF64& dem, std::size_t max_steps, double azimuth) {
    const double zmax = walk::highest(dem);
    const auto inv = walk::reciprocal_distances(walk::useful_steps(max_steps, dem.rows(), dem.cols()), dem.cell_size());
    return walk::over_rays(dem, max_steps, azimuth, [&](double z0, auto&& visit_ray) {
        const double headroom = zmax - z0;
        double h = 0.0;
        visit_ray([&](std::size_t k, double z) {
            if (headroom * inv[k] <= h) return false;  // nothing further can beat h
            const double d = z - z0;
            if (d > 0.0) h = std::max(h, d * inv[k]);
            return true;
        });
        return h;
    });
}

RasterF64 cast_shadow_ray_mask(const RasterF64& dem, std::size_t max_steps, double azimuth, double altitude) {
    const double zmax = walk::highest(dem);
    const double rise = std::tan(altitude) * dem.cell_size();
    const bool climbing = rise >= 0.0;
    return walk::over_rays(dem, max_steps, azimuth, [&](double z0, auto&& visit_ray) {
        double lit = 1.0;
        visit_ray([&](std::size_t k, double z) {
            const double height = z0 + static_cast<double>(k + 1) * rise;
            if (climbing && height >= zmax) return false;  // above every cell from here on
            if (z > height) {
                lit = 0.0;
                return false;
            }
            return true;
        });
        return lit;
    });
}

}  // namespace olv::relief
