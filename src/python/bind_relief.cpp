// Python face of relief rendering.
#include "colormap/colormap.hpp"
#include "python/doc_text.hpp"
#include "python/rows.hpp"
#include "relief/relief.hpp"

namespace olv::py::bind {

// Builds ReliefOptions from the keyword arguments, each read by the Call accessor for its type,
// then runs shaded_relief on the grid. Any fields of o not set here keep their ReliefOptions
// defaults.
PyObject* relief_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    relief::ReliefOptions o;
    // scheme_from_name maps the colormap text to a scheme. Per the docstring, matching ignores
    // case and an unknown name falls back to terrain rather than raising.
    o.scheme = colormap::scheme_from_name(c.text("colormap"));
    // Both sun angles are passed on in degrees, and no range check or conversion happens in this
    // wrapper.
    o.sun_azimuth = c.real("sun_azimuth");
    o.sun_altitude = c.real("sun_altitude");
    // shadows and ambient are independent, and each adds its own darkening factor to the
    // composite. For example, a lit fraction of 0.5 scales the colour by 0.7 * 0.5 + 0.3 = 0.65.
    o.shadows = c.flag("shadows");
    o.ambient = c.flag("ambient");
    // The lambda captures o by reference, so every option must be set before this line. NaN and
    // infinite cells come back with alpha 0, as the docstring describes.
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
            OLV_DOC_DEM_PARAMS(" (transparent in the image)", "Cell size in the elevation's units")
            "colormap : str\n"
            "    Colour scheme of the base: terrain, divergent, grayscale (or\n"
            "    greyscale), ndvi, bwr (or blue-white-red), geomorphons, water or\n"
            "    accumulation; case-insensitive; unknown names fall back to terrain.\n"
            "sun_azimuth : float\n"
            "    Sun azimuth in degrees clockwise from north.\n"
            "sun_altitude : float\n"
            "    Sun altitude in degrees above the horizon.\n"
            "shadows : bool\n"
            "    Darken cells in ray-traced soft shadow (eleven sun altitudes within\n"
            "    5 degrees of ``sun_altitude``).\n"
            "ambient : bool\n"
            "    Darken cells that see little of the sky (sky view factor, 30 cells,\n"
            "    16 directions).\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of uint8, shape (rows, cols, 4)\n"
            "    Row-major RGBA: the scheme's colour of each cell times\n"
            "    (0.6 hillshade + 0.4), (0.7 lit fraction + 0.3) and (0.3 sky view +\n"
            "    0.7); alpha 255 on valid cells, 0 on NaN or infinite cells. Border\n"
            "    cells, where the hillshade is 0, are darkened by the 0.4 factor.\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("dem", "; a failed shading step\n"
                                 "    (\"algorithm: <message>\")")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> dem = np.zeros((4, 4)); dem[0, 0] = np.nan\n"
            ">>> img = olvanta.relief_compute(dem, shadows=False)\n"
            ">>> img.shape, img.dtype, int(img[0, 0, 3]), int(img[1, 1, 3])\n"
            "((4, 4, 4), dtype('uint8'), 0, 255)",
            relief_compute},
    };
    // clang-format on
    return rows;
}

}  // namespace olv::py::bind
