// Soft sun shading: the share of a set of sun positions that light each cell.
//
// When every sun lies within half a degree of the first sun's azimuth (the
// relief renderer's eleven altitudes at one azimuth), one horizon walk per
// cell serves all of them: a sun of altitude e lights the cell when the
// horizon tangent h <= tan(e). Otherwise each sun casts its own shadow mask
// and the masks are averaged.
// Cost: shared azimuth, one ray per cell; mixed, one ray per cell and sun.
// Rows in parallel. The shared walk stops once h exceeds every tan(e), or
// once the rest of the ray cannot lift h above max(h, min tan(e)); neither
// changes any h <= tan(e) comparison.
// Missing cells: NaN cells give NaN.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/parallel.hpp"
#include "core/ray_walk.hpp"
#include "relief/relief.hpp"

namespace olv::relief {
namespace {

constexpr double kRad = 0.017453292519943295;
constexpr double kHalfDegree = 0.008726646259971648;

// Lit fraction for suns of one azimuth with tangents `tans`: the horizon
// tangent walk, stopped once no sun's verdict can change.
struct SharedSuns {
    struct State {
        double z0, h;
    };
    double lo, hi, n;
    const double* inv;
    const std::vector<double>* tans;
    State start(double z0) const { return {z0, 0.0}; }
    bool visit(State& s, std::size_t k, double z, double reach) const {
        if (s.h > hi || (reach - s.z0) * inv[k] <= std::max(s.h, lo)) return false;
        const double d = z - s.z0;
        if (d > 0.0) s.h = std::max(s.h, d * inv[k]);
        return true;
    }
    double finish(const State& s) const {
        std::size_t lit = 0;
        for (double t : *tans) lit += s.h <= t ? 1 : 0;
        return static_cast<double>(lit) / n;
    }
};

RasterF64 shared_azimuth(const RasterF64& dem, std::size_t max_steps, double azimuth, const std::vector<double>& tans) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (double t : tans) {
        if (std::isnan(t)) continue;
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    if (lo > hi) lo = hi = -std::numeric_limits<double>::infinity();  // no sun can light anything
    const auto inv = ray::reciprocal_distances(ray::useful_steps(max_steps, dem.rows(), dem.cols()), dem.cell_size(), false);
    const SharedSuns kernel{lo, hi, static_cast<double>(tans.size()), inv.data(), &tans};
    return ray::over_rays(dem, max_steps, azimuth, kernel);
}

RasterF64 mixed_azimuths(const RasterF64& dem, const RayShadeParams& p) {
    RasterF64 out = dem.with_same_meta<double>(dem.rows(), dem.cols());
    out.set_crs(std::nullopt);
    out.set_nodata(std::numeric_limits<double>::quiet_NaN());
    const double share = 1.0 / static_cast<double>(p.suns.size());
    double* acc = out.mutable_data();
    const std::size_t cols = dem.cols();
    for (const auto& sun : p.suns) {
        const RasterF64 mask = cast_shadow_ray_mask(dem, p.max_steps, sun.azimuth * kRad, sun.altitude * kRad);
        const double* m = mask.data();
        parallel_rows(dem.rows(), cols, [&](std::size_t r0, std::size_t r1) {
            for (std::size_t i = r0 * cols; i < r1 * cols; ++i) {
                if (std::isnan(m[i]))
                    acc[i] = std::numeric_limits<double>::quiet_NaN();
                else if (!std::isnan(acc[i]))
                    acc[i] += m[i] * share;
            }
        });
    }
    return out;
}

}  // namespace

Result<RasterF64, ReliefError> ray_shade(const RasterF64& dem, const RayShadeParams& params) {
    if (params.suns.empty()) return ReliefError::invalid_parameter("params.suns must contain at least one sample");
    const double first = params.suns.front().azimuth * kRad;
    const bool mixed = std::any_of(params.suns.begin() + 1, params.suns.end(), [first](const SunSample& s) {
        return std::fabs(s.azimuth * kRad - first) > kHalfDegree;
    });
    if (mixed) return mixed_azimuths(dem, params);
    std::vector<double> tans;
    tans.reserve(params.suns.size());
    for (const auto& s : params.suns) tans.push_back(std::tan(s.altitude * kRad));
    return shared_azimuth(dem, params.max_steps, first, tans);
}

}  // namespace olv::relief
