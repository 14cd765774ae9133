// Python faces of landform classes, geomorphons, valley-bottom flatness,
// valley depth, excess topography and accumulation zones.
#include <tuple>

#include "algorithms/terrain/landform.hpp"
#include "python/doc_text.hpp"
#include "python/rows.hpp"

namespace olv::py::bind {

using namespace olv::terrain;

// Only the DEM is read. The classifier runs with default-constructed LandformParams, so the fixed
// radii of 3 and 10 cells, the one-standard-deviation threshold and the 6-degree slope limit
// listed in the docstring cannot be changed by any keyword argument.
PyObject* landform_classification_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    // The lambda captures dem by reference. That works because compute must run it before it can
    // return the PyObject* this wrapper hands back, while the Call still holds the grid.
    return c.compute([&] { return landform_classification(dem, LandformParams{}); });
}

PyObject* geomorphons_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    // Flatness is an angle in degrees and radius is a cell count. Neither is checked here, so a
    // radius of 0 or a non-finite flatness goes on to geomorphons, which the docstring lists as
    // raising.
    const double flatness = c.real("flatness");
    // In the docstring example, a single 1.0 cell among zeros with radius 2 sees lower terrain in
    // all eight directions, and that pattern gives code 2, peak.
    const auto radius = c.count("radius");
    // geomorphons takes radius before flatness, the reverse of the Python signature. Swapping the
    // two would not necessarily fail to compile, so keep this order when editing.
    return c.compute([&] { return geomorphons(dem, radius, flatness); });
}

PyObject* mrvbf_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    // The declared Result type gives the lambda a single return type that the tuple below converts
    // into, so compute receives a Result holding the two rasters.
    return c.compute([&]() -> Result<std::tuple<RasterF64, RasterF64>> {
        // mrvbf yields a pair whose first member is the MRVBF raster and whose second is the MRRTF
        // raster. This matches the (mrvbf, mrrtf) order the docstring promises.
        OLV_TRY(both, mrvbf(dem, MrvbfParams{}));
        // Repacking the pair as a std::tuple matches the two-element tuple the docstring returns.
        // The moves hand over both rasters without copying their cells.
        return std::make_tuple(std::move(both.first), std::move(both.second));
    });
}

PyObject* valley_depth_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    // The docstring example traces the flood: a 10.0 cell among zeros becomes a -10 pit in the
    // upside-down DEM, which fills to the surrounding 0, so the depth is 10.
    return c.compute([&] { return valley_depth(dem); });
}

PyObject* excess_topography_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    ExcessTopographyParams p;
    // Degrees, expected in the open range (0, 90). The range is enforced by excess_topography,
    // which the docstring lists as raising, not by this wrapper.
    p.threshold_degrees = c.real("threshold_degrees");
    // Caps the work on large grids. The docstring counts it in rounds of four sweeps.
    p.max_iterations = c.count("max_iterations");
    // A fixed convergence tolerance that no Python keyword exposes. In the docstring example, a
    // 5.0 peak beside zeros at 45 degrees and cell size 1 leaves 4.0, consistent with a limit of
    // tan 45° × 1 = 1 above its neighbours.
    p.tolerance = 1.0e-4;
    return c.compute([&] { return excess_topography(dem, p); });
}

PyObject* accumulation_zones_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    // On a flat grid both curvatures are zero and neither is negative, so the docstring example's
    // centre cell gets code 4.
    return c.compute([&] { return accumulation_zones(dem); });
}

// The family's rows: text signature, docstring, wrapper.
Rows landform_rows() {
    // clang-format off
    static constexpr Row rows[] = {
        {"geomorphons_compute(dem, cell_size=1.0, flatness=1.0, radius=10)",
            "Compute geomorphons landform classification. Returns u8 landform codes.\n"
            "\n"
            "Along each of the eight compass directions the terrain within\n"
            "``radius`` cells is higher (+1), lower (-1) or level (0) as seen from\n"
            "the cell, against the ``flatness`` angle; the pattern of the eight\n"
            "values gives one of ten landforms (Jasiewicz & Stepinski, 2013).\n"
            "\n"
            OLV_DOC_DEM_PARAMS(", which end the lookups", "Cell size in DEM units")
            "flatness : float\n"
            "    Flatness threshold in degrees.\n"
            "radius : int\n"
            "    Lookup distance in cells, > 0.\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of uint8, shape (rows, cols)\n"
            "    1 flat, 2 peak, 3 ridge, 4 shoulder, 5 spur, 6 slope, 7 hollow,\n"
            "    8 footslope, 9 valley, 10 pit; 0 on NaN cells.\n"
            "\n"
            OLV_DOC_RAISES
            "    ``radius`` 0 or a non-finite ``flatness``.\n"
            "\n"
            OLV_DOC_EXAMPLES
            ">>> dem = np.zeros((5, 5)); dem[2, 2] = 1.0\n"
            ">>> int(olvanta.geomorphons_compute(dem, radius=2)[2, 2])\n"
            "2",
            geomorphons_compute},
        {"mrvbf_compute(dem, cell_size=1.0)",
            "Compute MRVBF (Multi-resolution Valley Bottom Flatness).\n"
            "\n"
            "Returns a tuple (mrvbf, mrrtf).\n"
            "\n"
            "Three steps (slope thresholds 16, 8 and 4 percent, elevation\n"
            "percentile windows of radius 3, 6 and 12 cells capped at a quarter of\n"
            "the smaller grid side, 3x3 smoothing between steps) after Gallant &\n"
            "Dowling (2003).\n"
            "\n"
            OLV_DOC_DEM_PARAMS("", "Cell size in DEM units")
            "\n"
            OLV_DOC_RETURNS
            "tuple of two ndarrays of float64, shape (rows, cols)\n"
            "    MRVBF (flat and low) and MRRTF (flat and high): 0, or a value in\n"
            "    (k + 1, k + 1.5] for the broadest step k that qualified; border\n"
            "    cells are 0.\n"
            "\n"
            OLV_DOC_EXAMPLES
            ">>> v, r = olvanta.mrvbf_compute(np.full((8, 8), 0.7))\n"
            ">>> float(v[3, 3]), float(r[3, 3])\n"
            "(3.5, 0.0)",
            mrvbf_compute},
        {"valley_depth_compute(dem, cell_size=1.0)",
            "Compute valley depth.\n"
            "\n"
            "The depth by which the upside-down DEM is filled by a priority flood:\n"
            "how far a cell stands above the lowest saddle through which its\n"
            "enclosing high ground spills. It is large on hills and 0 in open\n"
            "valleys, unlike the SAGA measure of the same name (depth below a\n"
            "ridge-line surface). Regions cut off from the grid edge by NaN cells\n"
            "spill towards their own NaN border.\n"
            "\n"
            OLV_DOC_DEM_PARAMS("", "Cell size (not used by the computation)")
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    Height above the spill level, >= 0; NaN on NaN cells.\n"
            "\n"
            OLV_DOC_RAISES
            "    The DEM holds no valid cell.\n"
            "\n"
            OLV_DOC_EXAMPLES
            ">>> dem = np.zeros((5, 5)); dem[2, 2] = 10.0\n"
            ">>> float(olvanta.valley_depth_compute(dem)[2, 2])\n"
            "10.0",
            valley_depth_compute},
        {"landform_classification_compute(dem, cell_size=1.0)",
            "Compute landform classification (Weiss 2001, 11 classes).\n"
            "\n"
            "Classes from the standardised topographic position index at radii 3\n"
            "and 10 cells (threshold 1 standard deviation) and the slope (6\n"
            "degrees): 1 mountain tops, 2 midslope ridges, 3 local ridges, 4 upper\n"
            "slopes, 5 mesas, 6 plains, 7 open slopes, 8 U-shaped valleys,\n"
            "9 upland drainages, 10 midslope drainages, 11 canyons.\n"
            "\n"
            OLV_DOC_DEM_PARAMS("", "Cell size in DEM units (for the slope)")
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    Class codes 1 to 11; NaN within 10 cells of the border and where\n"
            "    a TPI or the slope is NaN.\n"
            "\n"
            OLV_DOC_EXAMPLES
            ">>> float(olvanta.landform_classification_compute(np.zeros((25, 25)))[12, 12])\n"
            "6.0",
            landform_classification_compute},
        {"accumulation_zones_compute(dem, cell_size=1.0)",
            "Classify terrain into accumulation/dispersion zones.\n"
            "\n"
            "From the signs of plan and profile curvature (Evans-Young): 1 both\n"
            "negative, 2 plan negative and profile not, 3 profile negative and\n"
            "plan not, 4 neither negative.\n"
            "\n"
            OLV_DOC_DEM_PARAMS("", "Cell size in DEM units")
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    Codes 1 to 4; NaN on the border and next to NaN cells.\n"
            "\n"
            OLV_DOC_EXAMPLES
            ">>> float(olvanta.accumulation_zones_compute(np.zeros((3, 3)))[1, 1])\n"
            "4.0",
            accumulation_zones_compute},
        {"excess_topography_compute(dem, threshold_degrees=30.0, cell_size=1.0, max_iterations=200)",
            "Excess topography above a threshold hillslope angle (Blöthe et al. 2015).\n"
            "\n"
            "Args:\n"
            "    dem: 2D numpy array (f64) of elevation values\n"
            "    threshold_degrees: limiting hillslope angle in degrees, in (0, 90)\n"
            "    cell_size: cell size in DEM units, > 0\n"
            "    max_iterations: largest number of four-sweep rounds\n"
            "\n"
            "Returns:\n"
            "    2D numpy array (f64): excess height (z − slope-limited surface), >= 0.\n"
            "\n"
            OLV_DOC_RAISES
            "    ``threshold_degrees`` not in (0, 90), or a cell size that is 0 or\n"
            "    not finite.\n"
            "\n"
            OLV_DOC_EXAMPLES
            ">>> dem = np.zeros((5, 5)); dem[2, 2] = 5.0\n"
            ">>> round(float(olvanta.excess_topography_compute(dem, 45.0)[2, 2]), 6)\n"
            "4.0",
            excess_topography_compute},
    };
    // clang-format on
    return rows;
}

}  // namespace olv::py::bind
