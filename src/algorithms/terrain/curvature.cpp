// Curvature: general (mean), profile and plan curvature of the quadratic
// surface fitted to each 3x3 window.
//
// Derivatives by Evans-Young or Zevenbergen & Thorne (1987) at spacing
// L = cell size * factor. With g = p^2 + q^2:
//   general  -[(1+q^2) r - 2pqs + (1+p^2) t] / (2 (1+g)^1.5)   | -(r+t)/2
//   profile  -(p^2 r + 2pqs + q^2 t) / (g (1+g)^1.5)             | .../g
//   plan     -(q^2 r - 2pqs + p^2 t) / (g sqrt(1+g))             | .../g
// (full | simplified form); profile and plan are 0 where g < 1e-20. Positive
// on domes, negative in bowls.
// Cost: one pass, O(rows * cols), rows in parallel.
// Edges and missing cells: the 3x3 window rule, fill value NaN.
#include <cmath>

#include "algorithms/terrain/curvature.hpp"
#include "algorithms/terrain/derivatives.hpp"
#include "core/window3.hpp"

namespace olv::terrain {
namespace {

template <class Method>
RasterF64 run(const RasterF64& dem, double L, CurvatureType ctype, bool simplified, Method derive) {
    const double nan = std::nan("");
    switch (ctype) {
        case CurvatureType::Profile:
            if (simplified)
                return window3x3(dem, nan, [=](const Window3& w) {
                    const Derivatives d = derive(w, L);
                    const double g = d.p * d.p + d.q * d.q;
                    return g < kFlatGradient2 ? 0.0 : profile_numerator(d) / g;
                });
            return window3x3(dem, nan, [=](const Window3& w) { return vertical_curvature(derive(w, L)); });
        case CurvatureType::Plan:
            if (simplified)
                return window3x3(dem, nan, [=](const Window3& w) {
                    const Derivatives d = derive(w, L);
                    const double g = d.p * d.p + d.q * d.q;
                    return g < kFlatGradient2 ? 0.0 : plan_numerator(d) / g;
                });
            return window3x3(dem, nan, [=](const Window3& w) { return horizontal_curvature(derive(w, L)); });
        case CurvatureType::General:
        default:
            if (simplified)
                return window3x3(dem, nan, [=](const Window3& w) {
                    const Derivatives d = derive(w, L);
                    return -(d.r + d.t) / 2.0;
                });
            return window3x3(dem, nan, [=](const Window3& w) { return mean_curvature(derive(w, L)); });
    }
}

}  // namespace

CurvatureType curvature_type_from_name(std::string_view name) {
    if (name == "profile") return CurvatureType::Profile;
    if (name == "plan" || name == "tangential") return CurvatureType::Plan;
    return CurvatureType::General;
}

Result<RasterF64> curvature(const RasterF64& dem, const CurvatureParams& params) {
    const double L = dem.cell_size() * params.cell_size_factor;
    if (params.method == DerivativeMethod::ZevenbergenThorne)
        return run(dem, L, params.ctype, params.simplified,
                   [](const Window3& w, double l) { return zevenbergen_thorne(w, l); });
    return run(dem, L, params.ctype, params.simplified, [](const Window3& w, double l) { return evans_young(w, l); });
}

}  // namespace olv::terrain
