// Aspect, northness and eastness: compass direction of steepest descent.
//
// From the undivided Horn (1981) sums Gx (east minus west) and Gy (south
// minus north): a = atan2(-Gx, Gy), wrapped into [0, 2*pi), 0 = north,
// clockwise. Flat cells (|Gx| and |Gy| below 1e-10) get -1. Northness and
// eastness are cos(a) and sin(a) where a >= 0, NaN elsewhere (border, flat
// and missing cells). Cost: one pass, rows in parallel.
// Edges and missing cells: the 3x3 window rule, fill value -1.
#include <cmath>

#include "algorithms/terrain/terrain.hpp"
#include "core/fastmath.hpp"
#include "core/parallel.hpp"
#include "core/window3.hpp"

namespace olv::terrain {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kDeg = 57.29577951308232;

inline double aspect_radians(const Window3& w) {
    const auto g = horn_gradient(w);
    const bool flat = std::fabs(g.gx) < 1e-10 && std::fabs(g.gy) < 1e-10;
    double a = fastmath::atan2(-g.gx, g.gy);
    a = a < 0.0 ? a + kTwoPi : a;
    return flat ? -1.0 : a;
}

inline double compass_class(double a) {
    const double d = a * kDeg;
    if (d < 22.5 || d >= 337.5) return 1.0;
    if (d < 67.5) return 2.0;
    if (d < 112.5) return 3.0;
    if (d < 157.5) return 4.0;
    if (d < 202.5) return 5.0;
    if (d < 247.5) return 6.0;
    if (d < 292.5) return 7.0;
    return 8.0;
}

template <class F>
RasterF64 from_aspect(const RasterF64& dem, F&& f) {
    const RasterF64 a = window3x3(dem, -1.0, aspect_radians);
    return map_cells<RasterF64>(a, std::nan(""), [&](double v) { return v >= 0.0 ? f(v) : std::nan(""); });
}

}  // namespace

Result<RasterF64> aspect(const RasterF64& dem, AspectUnits units) {
    switch (units) {
        case AspectUnits::Radians:
            return window3x3(dem, -1.0, aspect_radians);
        case AspectUnits::Classes8:
            return window3x3(dem, -1.0, [](const Window3& w) {
                const double a = aspect_radians(w);
                return a < 0.0 ? -1.0 : compass_class(a);
            });
        case AspectUnits::Degrees:
        default:
            return window3x3(dem, -1.0, [](const Window3& w) {
                const double a = aspect_radians(w);
                return a < 0.0 ? -1.0 : a * kDeg;
            });
    }
}

Result<RasterF64> northness(const RasterF64& dem) {
    return from_aspect(dem, [](double a) { return std::cos(a); });
}

Result<RasterF64> eastness(const RasterF64& dem) {
    return from_aspect(dem, [](double a) { return std::sin(a); });
}

}  // namespace olv::terrain
