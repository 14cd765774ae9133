// Hillshade and multidirectional hillshade: Lambertian brightness of the
// surface under a distant light.
//
// Horn (1981) gradient, p = Gx/D, q = Gy/D with D = 8 L f; slope S =
// atan(sqrt(p^2+q^2)); orientation E = atan2(q, -p) in [0, 2*pi) (0 when p
// and q are both below 1e-10). Single light at mathematical angle A:
// v = cos Z cos S + sin Z sin S cos(A - E), clamped to [0, 1]. The
// multidirectional form (after Mark, 1992, as used by GDAL's
// -multidirectional) blends lights from 0, 60, ..., 300 compass degrees
// with weights 1 + sin^2(A_k - E). Output: round(v * 255) with halves away
// from zero, or v when normalised.
// Cost: one pass, rows in parallel.
// Edges and missing cells: the 3x3 window rule, fill value 0.
#include <algorithm>
#include <cmath>

#include "algorithms/terrain/terrain.hpp"
#include "core/window3.hpp"

namespace olv::terrain {
namespace {

constexpr double kRad = 0.017453292519943295;
constexpr double kTwoPi = 6.283185307179586;

struct SlopeOrientation {
    double s, e;
};

inline SlopeOrientation slope_orientation(const Window3& w, double d) {
    const auto g = horn_gradient(w);
    const double p = g.gx / d, q = g.gy / d;
    const double s = std::atan(std::sqrt(p * p + q * q));
    double e = 0.0;
    if (!(std::fabs(p) < 1e-10 && std::fabs(q) < 1e-10)) {
        e = std::atan2(q, -p);
        if (e < 0.0) e += kTwoPi;
    }
    return {s, e};
}

inline double finish(double v, bool normalized) { return normalized ? v : std::round(v * 255.0); }

}  // namespace

Result<RasterF64> hillshade(const RasterF64& dem, const HillshadeParams& p) {
    const double zenith = (90.0 - p.altitude) * kRad;
    const double cos_z = std::cos(zenith), sin_z = std::sin(zenith);
    const double light = (360.0 - p.azimuth + 90.0) * kRad;
    const double d = 8.0 * dem.cell_size() * p.cell_size_factor;
    const bool normalized = p.normalized;
    return window3x3(dem, 0.0, [=](const Window3& w) {
        const auto so = slope_orientation(w, d);
        double v = cos_z * std::cos(so.s) + sin_z * std::sin(so.s) * std::cos(light - so.e);
        v = std::min(std::max(v, 0.0), 1.0);
        return finish(v, normalized);
    });
}

Result<RasterF64> multidirectional_hillshade(const RasterF64& dem, const MultidirectionalParams& p) {
    static constexpr double kLights[6] = {7.853981633974483,  6.806784082777885,  5.759586531581287,
                                          4.71238898038469,   3.6651914291880923, 2.6179938779914944};
    const double zenith = (90.0 - p.altitude) * kRad;
    const double cos_z = std::cos(zenith), sin_z = std::sin(zenith);
    const double d = 8.0 * dem.cell_size() * p.cell_size_factor;
    const bool normalized = p.normalized;
    return window3x3(dem, 0.0, [=](const Window3& w) {
        const auto so = slope_orientation(w, d);
        const double flat = cos_z * std::cos(so.s), tilt = sin_z * std::sin(so.s);
        double sum = 0.0, weights = 0.0;
        for (double a : kLights) {
            const double t = a - so.e;
            const double term = std::max(0.0, flat + tilt * std::cos(t));
            const double c = std::cos(t + 1.5707963267948966);
            const double wk = 1.0 + c * c;
            sum += wk * term;
            weights += wk;
        }
        const double v = weights > 0.0 ? std::min(sum / weights, 1.0) : 0.0;
        return finish(v, normalized);
    });
}

}  // namespace olv::terrain
