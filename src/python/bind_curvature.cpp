// Python faces of curvature, the Florinsky curvature system, shape index,
// curvedness and error propagation.
#include "algorithms/terrain/curvature.hpp"
#include "python/rows.hpp"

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

// The family's rows: text signature, docstring, wrapper.
Rows curvature_rows() {
    // clang-format off
    static constexpr Row rows[] = {
        {"curvature_compute(dem, cell_size=1.0, ctype=\"general\")",
            "Compute curvature. ctype selects \"general\", \"profile\" or \"plan\" curvature.",
            curvature_compute},
        {"shape_index_compute(dem, cell_size=1.0)",
            "Compute shape index.", shape_index_compute},
        {"curvedness_compute(dem, cell_size=1.0)",
            "Compute curvedness.", curvedness_compute},
        {"uncertainty_slope(dem, cell_size=1.0, dem_rmse=1.0)",
            "Compute uncertainty maps (slope RMSE) from DEM error.", uncertainty_slope},
        {"advanced_curvature(dem, cell_size=1.0, ctype=\"mean_h\")",
            "Compute advanced curvature (Florinsky system).\n"
            "\n"
            "ctype options: \"mean_h\", \"gaussian_k\", \"unsphericity_m\", \"difference_e\",\n"
            "\"minimal_kmin\", \"maximal_kmax\", \"horizontal_kh\", \"vertical_kv\",\n"
            "\"horizontal_excess_khe\", \"vertical_excess_kve\", \"accumulation_ka\",\n"
            "\"ring_kr\", \"rotor\", \"laplacian\"",
            advanced_curvature},
    };
    // clang-format on
    return rows;
}

}  // namespace olv::py::bind
