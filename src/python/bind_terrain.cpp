// Python faces of the terrain derivatives.
#include "algorithms/terrain/terrain.hpp"
#include "python/doc_text.hpp"
#include "python/rows.hpp"

namespace olv::py::bind {

using namespace olv::terrain;

// Reads the dem grid and a units string. "percent" or "pct" selects percent; any other string,
// including the default "degrees", selects degrees rather than raising.
PyObject* slope(Call& c) {
    const auto& dem = c.float_grid("dem");
    const std::string units = c.text("units");
    const auto u = (units == "percent" || units == "pct") ? SlopeUnits::Percent : SlopeUnits::Degrees;
    // Written as terrain::slope because this wrapper is itself named slope in this namespace, so
    // an unqualified call would find the wrapper first. The cell size passed is 1.0.
    return c.compute([&] { return terrain::slope(dem, u, 1.0); });
}

// Returns compass degrees. Per its docstring, flat cells, border cells and cells whose window
// holds a NaN carry -1.0, so callers must filter that value out before treating results as
// bearings.
PyObject* aspect_degrees(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return aspect(dem, AspectUnits::Degrees); });
}

// The cosine of aspect. A surface falling to the north (aspect 0) gives 1; in the docstring
// example each row is one higher than the row above it, so the ground falls north and the centre
// reads 1.0.
PyObject* northness_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return northness(dem); });
}

// The sine counterpart of northness. In the docstring example the DEM rises eastwards, so it falls
// to the west, aspect 270, and sin 270 degrees is -1.
PyObject* eastness_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return eastness(dem); });
}

// Only azimuth and altitude come from the caller; every other HillshadeParams field keeps its
// default. With altitude 45 a flat cell is round(255 sin 45°) = round(180.3) = 180, as the
// docstring example shows.
PyObject* hillshade_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    HillshadeParams p;
    p.azimuth = c.real("azimuth");
    p.altitude = c.real("altitude");
    return c.compute([&] { return hillshade(dem, p); });
}

PyObject* multidirectional_hillshade(Call& c) {
    const auto& dem = c.float_grid("dem");
    // Qualified for the same reason as terrain::slope. Because MultidirectionalParams is
    // default-built, none of its settings are exposed to Python.
    return c.compute([&] { return terrain::multidirectional_hillshade(dem, MultidirectionalParams{}); });
}

// From Parameters to the start of Examples for northness and eastness.
#define OLV_ASPECT_TRIG_SECTIONS(fn, toward_one, toward_minus_one)          \
    OLV_DOC_3X3_SECTIONS("Cell size in map units (not read)")               \
    "    " fn "(aspect) in [-1, 1]: 1 on " toward_one "-facing cells, -1 on\n" \
    "    " toward_minus_one "-facing ones; NaN on flat cells, on the border and\n" \
    "    where the 3x3 window holds a NaN.\n"                               \
    "\n"                                                                    \
    OLV_DOC_RAISES_ARRAY("dem", "")                                         \
    "\n"                                                                    \
    OLV_DOC_EXAMPLES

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
            "Compute aspect in degrees (0-360, 0=North, clockwise).\n"
            "\n"
            "The compass bearing of steepest descent from the Horn 3x3 gradient: a\n"
            "surface falling towards the east has aspect 90, towards the south 180.\n"
            "\n"
            OLV_DOC_3X3_SECTIONS("Cell size in map units (not read: aspect does not divide)")
            "    Degrees in [0, 360); -1.0 on flat cells (both gradient sums below\n"
            "    1e-10), on the one-cell border and where the window holds a NaN.\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("dem", "")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> dem = np.tile(np.arange(4.0), (4, 1))  # rising eastwards\n"
            ">>> olvanta.aspect_degrees(dem)[1:3, 1:3]\n"
            "array([[270., 270.],\n"
            "       [270., 270.]])\n"
            ">>> float(olvanta.aspect_degrees(np.zeros((3, 3)))[1, 1])\n"
            "-1.0",
            aspect_degrees},
        {"hillshade_compute(dem, cell_size=1.0, azimuth=315.0, altitude=45.0)",
            "Compute hillshade from a DEM.\n"
            "\n"
            "The brightness of a Lambertian surface lit from one distant source,\n"
            "cos Z cos S + sin Z sin S cos(A - E), with Z the light's zenith angle,\n"
            "S the slope and A - E the angle between the light and the direction of\n"
            "steepest descent (Horn 3x3 gradient), clamped to [0, 1] and scaled to\n"
            "whole numbers 0 to 255.\n"
            "\n"
            OLV_DOC_DEM_PARAMS(", which spoil the 3x3 windows they fall in",
                               "Cell size in the elevation's units (a cell size of 0 divides\n"
                               "    by zero)")
            "azimuth : float\n"
            "    Compass direction of the light in degrees, 0 = north, clockwise;\n"
            "    any value is used as given.\n"
            "altitude : float\n"
            "    Light's angle above the horizon in degrees; values outside\n"
            "    [0, 90] are used unchanged.\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    Whole numbers 0 to 255; 0 on the one-cell border and where the\n"
            "    3x3 window holds a NaN. A flat cell holds round(255 sin(altitude)).\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("dem", "")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> hs = olvanta.hillshade_compute(np.zeros((4, 4)))\n"
            ">>> float(hs[1, 1]), float(hs[0, 0])\n"
            "(180.0, 0.0)",
            hillshade_compute},
        {"multidirectional_hillshade(dem, cell_size=1.0)",
            "Compute multidirectional hillshade.\n"
            "\n"
            "Six lights at compass azimuths 0, 60, ..., 300 degrees and altitude 45\n"
            "degrees, each clamped at 0 and weighted by 1 + sin^2 of its angle to the\n"
            "direction of steepest descent, so that no slope facing away from one\n"
            "light goes black.\n"
            "\n"
            OLV_DOC_3X3_SECTIONS("Cell size in the elevation's units")
            "    Whole numbers 0 to 255; 0 on the one-cell border and where the\n"
            "    3x3 window holds a NaN.\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("dem", "")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> float(olvanta.multidirectional_hillshade(np.zeros((3, 3)))[1, 1])\n"
            "180.0",
            multidirectional_hillshade},
        {"northness_compute(dem, cell_size=1.0)",
            "Compute northness (cos of aspect).\n"
            "\n"
            OLV_ASPECT_TRIG_SECTIONS("cos", "north", "south")
            ">>> dem = np.tile(np.arange(4.0)[:, None], (1, 4))  # rising southwards\n"
            ">>> float(olvanta.northness_compute(dem)[1, 1])\n"
            "1.0",
            northness_compute},
        {"eastness_compute(dem, cell_size=1.0)",
            "Compute eastness (sin of aspect).\n"
            "\n"
            OLV_ASPECT_TRIG_SECTIONS("sin", "east", "west")
            ">>> dem = np.tile(np.arange(4.0), (4, 1))  # rising eastwards, facing west\n"
            ">>> float(olvanta.eastness_compute(dem)[1, 1])\n"
            "-1.0",
            eastness_compute},
    };
    // clang-format on
    return rows;
}

}  // namespace olv::py::bind
