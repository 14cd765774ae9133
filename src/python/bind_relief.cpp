// Python face of relief rendering.
#include "colormap/colormap.hpp"
#include "python/rows.hpp"
#include "relief/relief.hpp"

namespace olv::py::bind {

PyObject* relief_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    relief::ReliefOptions o;
    o.scheme = colormap::scheme_from_name(c.text("colormap"));
    o.sun_azimuth = c.real("sun_azimuth");
    o.sun_altitude = c.real("sun_altitude");
    o.shadows = c.flag("shadows");
    o.ambient = c.flag("ambient");
    return c.compute([&] { return relief::shaded_relief(dem, o); });
}

// The family's rows: text signature, docstring, wrapper.
Rows relief_rows() {
    // clang-format off
    static constexpr Row rows[] = {
        {"relief_compute(dem, cell_size=1.0, colormap=\"terrain\", sun_azimuth=315.0, sun_altitude=45.0, "
            "shadows=True, ambient=False)",
            "Compute a full shaded-relief composite: terrain colour map, sphere shade, optional ray-traced\n"
            "shadows and optional ambient occlusion (sky view factor).\n"
            "\n"
            "Args:\n"
            "    dem: 2D numpy array (f64) of elevation values\n"
            "    cell_size: Cell size in map units (meters)\n"
            "    colormap: terrain, divergent, grayscale (or greyscale), ndvi, bwr (or blue-white-red),\n"
            "        geomorphons, water or accumulation; case-insensitive; unknown names fall back to terrain\n"
            "    sun_azimuth: Sun azimuth in degrees clockwise from north\n"
            "    sun_altitude: Sun altitude in degrees above the horizon\n"
            "    shadows: Darken cells in ray-traced soft shadow\n"
            "    ambient: Darken cells that see little of the sky\n"
            "\n"
            "Returns:\n"
            "    (H, W, 4) uint8 numpy array, row-major RGBA",
            relief_compute},
    };
    // clang-format on
    return rows;
}

}  // namespace olv::py::bind
