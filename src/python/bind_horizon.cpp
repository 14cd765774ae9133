// Python faces of horizon scanning: horizon angles, openness, sky view factor.
#include "algorithms/terrain/horizon.hpp"
#include "python/rows.hpp"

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

// The family's rows: text signature, docstring, wrapper.
Rows horizon_rows() {
    // clang-format off
    static constexpr Row rows[] = {
        {"sky_view_factor_compute(dem, cell_size=1.0, directions=16, radius=10)",
            "Compute sky view factor.", sky_view_factor_compute},
        {"openness_positive(dem, cell_size=1.0, directions=8, radius=10)",
            "Compute positive openness (above-horizon visibility).", openness_positive},
        {"openness_negative(dem, cell_size=1.0, directions=8, radius=10)",
            "Compute negative openness (below-horizon enclosure).", openness_negative},
        {"horizon_angle_map_compute(dem, cell_size=1.0, direction_degrees=0.0, max_distance=100)",
            "Compute horizon angle map for a single azimuth direction.", horizon_angle_map_compute},
    };
    // clang-format on
    return rows;
}

}  // namespace olv::py::bind
