// Python faces of horizon scanning: horizon angles, openness, sky view factor.
#include "algorithms/terrain/horizon.hpp"
#include "python/bindings.hpp"

namespace olv::py::bind {

PyObject* sky_view_factor_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    const auto directions = c.count("directions");
    const auto radius = c.count("radius");
    return c.compute([&] { return terrain::sky_view_factor(dem, radius, directions); });
}

PyObject* openness_positive(Call& c) {
    const auto& dem = c.float_grid("dem");
    const auto directions = c.count("directions");
    const auto radius = c.count("radius");
    return c.compute([&] { return terrain::compute_openness(dem, radius, directions, true); });
}

PyObject* openness_negative(Call& c) {
    const auto& dem = c.float_grid("dem");
    const auto directions = c.count("directions");
    const auto radius = c.count("radius");
    return c.compute([&] { return terrain::compute_openness(dem, radius, directions, false); });
}

PyObject* horizon_angle_map_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    const double direction = c.real("direction_degrees") * 0.017453292519943295;
    const auto max_distance = c.count("max_distance");
    return c.compute([&] { return terrain::horizon_angle_map(dem, max_distance, direction); });
}

}  // namespace olv::py::bind
