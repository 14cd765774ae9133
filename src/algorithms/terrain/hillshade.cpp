// Hillshade and multidirectional hillshade: Lambertian brightness of the
// surface under a distant light.
//
// Horn (1981) gradient, p = Gx/D, q = Gy/D with D = 8 L f; slope S =
// atan(sqrt(p^2+q^2)); orientation E = atan2(q, -p) in [0, 2*pi) (0 when p
// and q are both below 1e-10). Single light at mathematical angle A:
// v = cos Z cos S + sin Z sin S cos(A - E), clamped to [0, 1], evaluated
// algebraically from p and q (no trigonometric calls per cell). The
// multidirectional form (after Mark, 1992, as used by GDAL's
// -multidirectional) blends lights from 0, 60, ..., 300 compass degrees
// with weights 1 + sin^2(A_k - E). Output: round(v * 255) with halves away
// from zero (a computed value within 1e-9 of a half counts as the half), or
// v when normalised.
// Cost: one pass, rows in parallel.
// Edges and missing cells: the 3x3 window rule, fill value 0.
#include <algorithm>
#include <cmath>

#include "algorithms/terrain/terrain.hpp"
#include "core/fastmath.hpp"
#include "core/window3.hpp"

namespace olv::terrain {
namespace {

constexpr double kRad = 0.017453292519943295;

// Slope angle S and descent orientation E of a window, as cosines and sines.
// cos S = 1/sqrt(1+g^2), sin S = g/sqrt(1+g^2) with g = |(p, q)|, and
// (cos E, sin E) = (-p, q)/g, or (1, 0) on flat windows. Equal to the
// trigonometric route (atan, atan2, cos, sin) within rounding, and free of
// library calls, so rows vectorise.
struct Surface {
    double cos_s, sin_s, cos_e, sin_e;
};

inline Surface surface(const Window3& w, double d) {
    const auto g = horn_gradient(w);
    const double p = g.gx / d, q = g.gy / d;
    const double g2 = p * p + q * q;
    const double len = std::sqrt(g2);
    const double inv = 1.0 / std::sqrt(1.0 + g2);
    const double inv_len = 1.0 / len;
    const bool flat = std::fabs(p) < 1e-10 && std::fabs(q) < 1e-10;
    return {inv, len * inv, flat ? 1.0 : -p * inv_len, flat ? 0.0 : q * inv_len};
}

inline double finish(double v, bool normalized) { return normalized ? v : fastmath::round_half_away(v * 255.0); }

}  // namespace

Result<RasterF64> hillshade(const RasterF64& dem, const HillshadeParams& p) {
    const double zenith = (90.0 - p.altitude) * kRad;
    const double cos_z = std::cos(zenith), sin_z = std::sin(zenith);
    const double light = (360.0 - p.azimuth + 90.0) * kRad;
    const double cos_a = std::cos(light), sin_a = std::sin(light);
    const double d = 8.0 * dem.cell_size() * p.cell_size_factor;
    const bool normalized = p.normalized;
    return window3x3(dem, 0.0, [=](const Window3& w) {
        const Surface s = surface(w, d);
        const double cos_t = cos_a * s.cos_e + sin_a * s.sin_e;  // cos(A - E)
        double v = cos_z * s.cos_s + sin_z * s.sin_s * cos_t;
        v = std::min(std::max(v, 0.0), 1.0);
        return finish(v, normalized);
    });
}

Result<RasterF64> multidirectional_hillshade(const RasterF64& dem, const MultidirectionalParams& p) {
    static constexpr double kLights[6] = {7.853981633974483,  6.806784082777885,  5.759586531581287,
                                          4.71238898038469,   3.6651914291880923, 2.6179938779914944};
    double cos_a[6], sin_a[6];
    for (int k = 0; k < 6; ++k) {
        cos_a[k] = std::cos(kLights[k]);
        sin_a[k] = std::sin(kLights[k]);
    }
    const double zenith = (90.0 - p.altitude) * kRad;
    const double cos_z = std::cos(zenith), sin_z = std::sin(zenith);
    const double d = 8.0 * dem.cell_size() * p.cell_size_factor;
    const bool normalized = p.normalized;
    return window3x3(dem, 0.0, [=](const Window3& w) {
        const Surface s = surface(w, d);
        const double flat = cos_z * s.cos_s, tilt = sin_z * s.sin_s;
        double sum = 0.0, weights = 0.0;
        for (int k = 0; k < 6; ++k) {
            const double cos_t = cos_a[k] * s.cos_e + sin_a[k] * s.sin_e;  // cos(A_k - E)
            const double sin_t = sin_a[k] * s.cos_e - cos_a[k] * s.sin_e;  // sin(A_k - E)
            const double term = std::max(0.0, flat + tilt * cos_t);
            const double wk = 1.0 + sin_t * sin_t;  // 1 + cos^2(t + pi/2)
            sum += wk * term;
            weights += wk;
        }
        const double v = weights > 0.0 ? std::min(sum / weights, 1.0) : 0.0;
        return finish(v, normalized);
    });
}

}  // namespace olv::terrain
