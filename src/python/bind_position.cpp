// Python faces of the relative-position and roughness indices.
#include "algorithms/terrain/position.hpp"
#include "python/bindings.hpp"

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

}  // namespace olv::py::bind
