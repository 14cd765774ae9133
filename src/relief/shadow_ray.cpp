// Sun-shading ray casters: the horizon tangent along one azimuth, and the
// shadow mask of one sun position.
//
// Both walk straight rays towards the sun over the DEM (core/ray_walk.hpp:
// positions advanced by exact floating-point steps, cells sampled at the
// truncated position, NaN samples skipped). The horizon tangent is the
// largest (z - z0) / (k L) over higher samples; a cell is in shadow when a
// sample rises strictly above the sun ray z0 + k * tan(altitude) * L.
// Cost: up to max_steps samples per cell, rows in parallel. A ray stops as
// soon as the highest cell it can still reach (Reach, core/ray_walk.hpp) can no
// longer change its result (for the horizon: (reach - z0) / (k L) <= the
// tangent found; for the shadow: the sun ray has climbed above it), which
// gives the same result as the full walk.
// Missing cells: NaN cells give NaN.
#include <cmath>

#include "core/ray_walk.hpp"
#include "relief/relief.hpp"

namespace olv::relief {

namespace {

// Largest tangent towards higher cells; stops once nothing left on the ray
// could raise it.
struct HorizonTangent {
    struct State {
        double z0, h;
    };
    const double* inv;
    State start(double z0) const { return {z0, 0.0}; }
    bool visit(State& s, std::size_t k, double z, double reach) const {
        if ((reach - s.z0) * inv[k] <= s.h) return false;
        const double d = z - s.z0;
        if (d > 0.0) s.h = std::max(s.h, d * inv[k]);
        return true;
    }
    double finish(const State& s) const { return s.h; }
};

// 1 until a cell rises strictly above the sun ray; stops once the sun ray
// has climbed above everything left on the ray.
struct ShadowMask {
    struct State {
        double z0, lit;
    };
    double rise;
    bool climbing;
    State start(double z0) const { return {z0, 1.0}; }
    bool visit(State& s, std::size_t k, double z, double reach) const {
        const double height = s.z0 + static_cast<double>(k + 1) * rise;
        if (climbing && height >= reach) return false;
        if (z > height) {
            s.lit = 0.0;
            return false;
        }
        return true;
    }
    double finish(const State& s) const { return s.lit; }
};

}  // namespace

RasterF64 horizon_tan_map(const RasterF64& dem, std::size_t max_steps, double azimuth) {
    const auto inv = ray::reciprocal_distances(ray::useful_steps(max_steps, dem.rows(), dem.cols()), dem.cell_size(), false);
    return ray::over_rays(dem, max_steps, azimuth, HorizonTangent{inv.data()});
}

RasterF64 cast_shadow_ray_mask(const RasterF64& dem, std::size_t max_steps, double azimuth, double altitude) {
    const double rise = std::tan(altitude) * dem.cell_size();
    return ray::over_rays(dem, max_steps, azimuth, ShadowMask{rise, rise >= 0.0});
}

}  // namespace olv::relief
