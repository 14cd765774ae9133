// Python faces of the terrain derivatives.
#include "algorithms/terrain/terrain.hpp"
#include "python/rows.hpp"

namespace olv::py::bind {

using namespace olv::terrain;

PyObject* slope(Call& c) {
    const auto& dem = c.float_grid("dem");
    const std::string units = c.text("units");
    const auto u = (units == "percent" || units == "pct") ? SlopeUnits::Percent : SlopeUnits::Degrees;
    return c.compute([&] { return terrain::slope(dem, u, 1.0); });
}

PyObject* aspect_degrees(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return aspect(dem, AspectUnits::Degrees); });
}

PyObject* northness_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return northness(dem); });
}

PyObject* eastness_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return eastness(dem); });
}

PyObject* hillshade_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    HillshadeParams p;
    p.azimuth = c.real("azimuth");
    p.altitude = c.real("altitude");
    return c.compute([&] { return hillshade(dem, p); });
}

PyObject* multidirectional_hillshade(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return terrain::multidirectional_hillshade(dem, MultidirectionalParams{}); });
}

// The family's rows: text signature, docstring, wrapper.
Rows terrain_rows() {
    // clang-format off
    static constexpr Row rows[] = {
        {"slope(dem, cell_size=1.0, units=\"degrees\")",
            "Compute slope from a DEM.\n"
            "\n"
            "Args:\n"
            "    dem: 2D numpy array (f64) of elevation values\n"
            "    cell_size: Cell size in map units (meters)\n"
            "    units: \"degrees\" (default) or \"percent\"\n"
            "\n"
            "Returns:\n"
            "    2D numpy array of slope values",
            slope},
        {"aspect_degrees(dem, cell_size=1.0)",
            "Compute aspect in degrees (0-360, 0=North, clockwise).", aspect_degrees},
        {"hillshade_compute(dem, cell_size=1.0, azimuth=315.0, altitude=45.0)",
            "Compute hillshade from a DEM.", hillshade_compute},
        {"multidirectional_hillshade(dem, cell_size=1.0)",
            "Compute multidirectional hillshade.", multidirectional_hillshade},
        {"northness_compute(dem, cell_size=1.0)",
            "Compute northness (cos of aspect).", northness_compute},
        {"eastness_compute(dem, cell_size=1.0)",
            "Compute eastness (sin of aspect).", eastness_compute},
    };
    // clang-format on
    return rows;
}

}  // namespace olv::py::bind
