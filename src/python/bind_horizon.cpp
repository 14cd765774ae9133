// Python faces of horizon scanning: horizon angles, openness, sky view factor.
#include "algorithms/terrain/horizon.hpp"
#include "python/doc_text.hpp"
#include "python/rows.hpp"

namespace olv::py::bind {

// Computes the sky view factor for every cell of dem. The row's docstring gives it as 1 -
// mean(sin(phi)**2) over the azimuths, so a flat grid, where no ray meets a rise and phi is 0,
// gives 1.0.
PyObject* sky_view_factor_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    // Both counts are read before the lambda is built. The library call takes radius before
    // directions, which is the reverse of the order they are read here, so keep the argument order
    // at the call when editing.
    const auto directions = c.count("directions");
    const auto radius = c.count("radius");
    // The lambda captures dem and both counts by reference, so it must not be run after this
    // function returns.
    return c.compute([&] { return terrain::sky_view_factor(dem, radius, directions); });
}

// Positive openness uses the same library routine as openness_negative, with true as the last
// argument. Per the docstring, a lone 1.0 peak on a 5x5 grid of zeros scores 90 here because
// nothing rises above it.
PyObject* openness_positive(Call& c) {
    const auto& dem = c.float_grid("dem");
    const auto directions = c.count("directions");
    const auto radius = c.count("radius");
    // true selects the above-horizon measure; the rest of the call is identical to
    // openness_negative.
    return c.compute([&] { return terrain::compute_openness(dem, radius, directions, true); });
}

PyObject* openness_negative(Call& c) {
    const auto& dem = c.float_grid("dem");
    const auto directions = c.count("directions");
    const auto radius = c.count("radius");
    // false selects the below-horizon measure.
    return c.compute([&] { return terrain::compute_openness(dem, radius, directions, false); });
}

// Computes the horizon angle towards one azimuth. In the docstring example, dem[0, 1] = 1 seen
// from (1, 1) with the default direction 0 (towards row 0) rises 1 over one cell, so atan(1) =
// pi/4, about 0.7854 radians.
PyObject* horizon_angle_map_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    // Degrees are turned into radians by multiplying by pi/180, written out as a literal. For
    // example, 90 gives about 1.5708, which the docstring places towards higher columns.
    const double direction = c.real("direction_degrees") * 0.017453292519943295;
    // max_distance is a length in cells. It goes in the position where the other wrappers pass
    // radius, ahead of the direction, which matches the docstring's "Radius must be > 0" error.
    const auto max_distance = c.count("max_distance");
    return c.compute([&] { return terrain::horizon_angle_map(dem, max_distance, direction); });
}

// Docstring sections shared by the rows below.
#define OLV_HORIZON_PARAMS                                                   \
    OLV_DOC_DEM_PARAMS(", which give NaN and end the rays that reach them",  \
                       "Cell size in the elevation's units")                 \
    "directions : int\n"                                                     \
    "    Number of azimuths, evenly spaced from the one towards higher rows,\n" \
    "    > 0.\n"                                                             \
    "radius : int\n"                                                         \
    "    Ray length in cells (not map units), > 0; rays also end at the grid\n" \
    "    edge, so edge cells are computed from the samples that exist.\n"

// Holds the Raises text plus the Examples heading for the three multi-direction rows. The
// horizon_angle_map row writes its own Raises section because its only count check is on
// max_distance. Each row that uses this macro appends its doctest lines straight after it.
#define OLV_HORIZON_TAIL                                                     \
    OLV_DOC_RAISES_ARRAY("dem", "; ``directions`` or ``radius`` 0\n"         \
                         "    (\"Algorithm error: Radius and directions must be > 0\")") \
    "\n"                                                                     \
    OLV_DOC_EXAMPLES

// The family's rows: text signature, docstring, wrapper.
Rows horizon_rows() {
    // clang-format off
    static constexpr Row rows[] = {
        {"sky_view_factor_compute(dem, cell_size=1.0, directions=16, radius=10)",
            "Compute sky view factor.\n"
            "\n"
            "The visible share of the sky hemisphere: 1 - mean(sin(phi)**2) over\n"
            "``directions`` azimuths, phi being the steepest elevation angle met\n"
            "within ``radius`` cells (0 when nothing rises above the cell).\n"
            "\n"
            OLV_HORIZON_PARAMS
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    Values in [0, 1], 1 under an open sky (flat ground); NaN on NaN cells.\n"
            "\n"
            OLV_HORIZON_TAIL
            ">>> float(olvanta.sky_view_factor_compute(np.zeros((5, 5)))[2, 2])\n"
            "1.0",
            sky_view_factor_compute},
        {"openness_positive(dem, cell_size=1.0, directions=8, radius=10)",
            "Compute positive openness (above-horizon visibility).\n"
            "\n"
            "The mean over ``directions`` azimuths of 90 degrees minus the steepest\n"
            "elevation angle above the cell within ``radius`` cells.\n"
            "\n"
            OLV_HORIZON_PARAMS
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    Degrees in [0, 90], 90 on flat ground and peaks, low in narrow\n"
            "    valleys; NaN on NaN cells.\n"
            "\n"
            OLV_HORIZON_TAIL
            ">>> dem = np.zeros((5, 5)); dem[2, 2] = 1.0\n"
            ">>> float(olvanta.openness_positive(dem)[2, 2])\n"
            "90.0",
            openness_positive},
        {"openness_negative(dem, cell_size=1.0, directions=8, radius=10)",
            "Compute negative openness (below-horizon enclosure).\n"
            "\n"
            "The mean over ``directions`` azimuths of 90 degrees minus the steepest\n"
            "angle below the cell within ``radius`` cells.\n"
            "\n"
            OLV_HORIZON_PARAMS
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    Degrees in [0, 90], 90 on flat ground and in pits, low on peaks and\n"
            "    ridges; NaN on NaN cells.\n"
            "\n"
            OLV_HORIZON_TAIL
            ">>> dem = np.zeros((5, 5)); dem[2, 2] = 1.0\n"
            ">>> float(olvanta.openness_negative(dem)[2, 2])\n"
            "45.0",
            openness_negative},
        {"horizon_angle_map_compute(dem, cell_size=1.0, direction_degrees=0.0, max_distance=100)",
            "Compute horizon angle map for a single azimuth direction.\n"
            "\n"
            "The steepest elevation angle met on a ray from each cell, stepping one\n"
            "cell length at a time towards ``direction_degrees``.\n"
            "\n"
            OLV_DOC_DEM_PARAMS(", which give NaN and end the rays that reach them",
                               "Cell size in the elevation's units")
            "direction_degrees : float\n"
            "    Compass azimuth of the ray in degrees, clockwise from north (0 looks\n"
            "    towards row 0, 90 towards higher columns).\n"
            "max_distance : int\n"
            "    Ray length in cells (not map units), > 0.\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    Horizon angle in radians, >= 0 (0 where nothing rises above the\n"
            "    cell, as on the edge the ray looks out of); NaN on NaN cells.\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("dem", "; ``max_distance`` 0\n"
                                 "    (\"Algorithm error: Radius must be > 0\")")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> dem = np.zeros((3, 3)); dem[0, 1] = 1.0\n"
            ">>> round(float(olvanta.horizon_angle_map_compute(dem)[1, 1]), 4)  # pi / 4\n"
            "0.7854",
            horizon_angle_map_compute},
    };
    // clang-format on
    return rows;
}

}  // namespace olv::py::bind
