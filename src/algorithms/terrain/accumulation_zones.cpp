// Accumulation and dispersion zones from the signs of plan and profile
// curvature (Evans-Young derivatives, curvature.cpp):
//   1: plan < 0 and profile < 0     2: plan < 0 and profile >= 0
//   3: plan >= 0 and profile < 0    4: plan >= 0 and profile >= 0
// Cost: two 3x3 curvature passes and one classification pass, rows in
// parallel.
// Edges and missing cells: NaN where either curvature is NaN (the border and
// cells next to missing ones).
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "algorithms/terrain/curvature.hpp"
#include "algorithms/terrain/landform.hpp"
#include "core/parallel.hpp"

namespace olv::terrain {

Result<RasterF64> accumulation_zones(const RasterF64& dem) {
    CurvatureParams cp;
    cp.ctype = CurvatureType::Plan;
    OLV_TRY(plan, curvature(dem, cp));
    cp.ctype = CurvatureType::Profile;
    OLV_TRY(prof, curvature(dem, cp));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    RasterF64 out = map_cells<RasterF64>(std::tie(std::as_const(plan), std::as_const(prof)), nan, [nan](double kp, double kf) {
        if (std::isnan(kp) || std::isnan(kf)) return nan;
        return kp < 0.0 ? (kf < 0.0 ? 1.0 : 2.0) : (kf < 0.0 ? 3.0 : 4.0);
    });
    out.set_transform(dem.transform());
    out.set_crs(dem.crs());
    return out;
}

}  // namespace olv::terrain
