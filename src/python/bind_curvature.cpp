// Python faces of curvature, the Florinsky curvature system, shape index,
// curvedness and error propagation.
#include "algorithms/terrain/curvature.hpp"
#include "python/bindings.hpp"

namespace olv::py::bind {

using namespace olv::terrain;

PyObject* curvature_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    CurvatureParams p;
    p.ctype = curvature_type_from_name(c.text("ctype"));
    return c.compute([&] { return curvature(dem, p); });
}

PyObject* advanced_curvature(Call& c) {
    const auto& dem = c.float_grid("dem");
    const std::string name = c.text("ctype");
    const auto measure = advanced_curvature_from_name(name);
    if (!measure) raise(PyExc_ValueError, "Unknown curvature type: " + name);
    return c.compute([&] { return advanced_curvatures(dem, *measure); });
}

PyObject* shape_index_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return shape_index(dem); });
}

PyObject* curvedness_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return curvedness(dem); });
}

PyObject* uncertainty_slope(Call& c) {
    const auto& dem = c.float_grid("dem");
    const double rmse = c.real("dem_rmse");
    // Only the slope map is returned, so only the slope map is computed.
    return c.compute([&] { return uncertainty_slope_rmse(dem, rmse); });
}

}  // namespace olv::py::bind
