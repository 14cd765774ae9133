// Python faces of the relative-position and roughness indices.
#include "algorithms/terrain/position.hpp"
#include "python/rows.hpp"

namespace olv::py::bind {

using namespace olv::terrain;

PyObject* tpi_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    const auto radius = c.count("radius");
    return c.compute([&] { return tpi(dem, radius); });
}

PyObject* tri_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return tri(dem, 1); });
}

PyObject* dev_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    const auto radius = c.count("radius");
    return c.compute([&] { return dev(dem, radius); });
}

PyObject* vrm_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    const auto radius = c.count("radius");
    return c.compute([&] { return vrm(dem, radius); });
}

PyObject* convergence_index_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    const auto radius = c.count("radius");
    return c.compute([&] { return convergence_index(dem, radius); });
}

PyObject* surface_area_ratio_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return surface_area_ratio(dem, 1); });
}

PyObject* log_transform_compute(Call& c) {
    const auto& data = c.float_grid("data");
    return c.compute([&] { return log_transform(data); });
}

// The family's rows: text signature, docstring, wrapper.
Rows position_rows() {
    // clang-format off
    static constexpr Row rows[] = {
        {"tpi_compute(dem, cell_size=1.0, radius=3)",
            "Compute TPI (Topographic Position Index).", tpi_compute},
        {"tri_compute(dem, cell_size=1.0)",
            "Compute TRI (Terrain Ruggedness Index).", tri_compute},
        {"dev_compute(dem, cell_size=1.0, radius=10)",
            "Compute DEV (Deviation from Mean Elevation).", dev_compute},
        {"vrm_compute(dem, cell_size=1.0, radius=1)",
            "Compute VRM (Vector Ruggedness Measure).", vrm_compute},
        {"surface_area_ratio_compute(dem, cell_size=1.0)",
            "Compute surface area ratio (Jenness 2004).", surface_area_ratio_compute},
        {"convergence_index_compute(dem, cell_size=1.0, radius=1)",
            "Compute convergence index.", convergence_index_compute},
        {"log_transform_compute(data)",
            "Sign-preserving log transform: f(x) = sign(x) * ln(1 + |x|).", log_transform_compute},
    };
    // clang-format on
    return rows;
}

}  // namespace olv::py::bind
