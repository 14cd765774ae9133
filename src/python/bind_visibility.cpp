// Python faces of viewsheds, solar radiation, wind exposure, contours and
// cost distance.
#include <cmath>
#include <cstdint>
#include <tuple>

#include "algorithms/terrain/landform.hpp"
#include "algorithms/terrain/terrain.hpp"
#include "python/doc_text.hpp"
#include "python/rows.hpp"

namespace olv::py::bind {

using namespace olv::terrain;

namespace {

// Gathers the keywords that both viewshed wrappers share, so the two read identical names. No
// range checks happen here; per the docstrings' Raises sections, an out-of-grid observer or a
// non-finite height is rejected by the library calls.
ViewshedParams viewshed_params(Call& c) {
    ViewshedParams p;
    p.observer_row = c.count("observer_row");
    p.observer_col = c.count("observer_col");
    p.observer_height = c.real("observer_height");
    p.target_height = c.real("target_height");
    // 0 is passed through unchanged. Per the docstrings, viewshed reads it as max(rows, cols) and
    // XDraw as no limit.
    p.max_radius = c.count("max_radius");
    return p;
}

// Degrees to radians for every finite value.
void to_radians(RasterF64& g) {
    // Converts in place on the grid's own buffer, so callers pass a grid they hold themselves;
    // here those are the slope and aspect results.
    double* v = g.mutable_data();
    // Only finite values are scaled; NaN and infinities pass through unchanged.
    // 0.017453292519943295 is pi/180, so 90 becomes about 1.5708.
    for (std::size_t i = 0; i < g.size(); ++i)
        if (std::isfinite(v[i])) v[i] *= 0.017453292519943295;
}

}  // namespace

// The grid and the shared observer parameters go straight to viewshed.
PyObject* viewshed_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    const ViewshedParams p = viewshed_params(c);
    return c.compute([&] { return viewshed(dem, p); });
}

// Same inputs as viewshed_compute, but max_radius bounds a Euclidean disc here instead of a
// square. On a flat 9x9 grid with radius 2 that leaves 13 visible cells (centre, 8 within distance
// 2 on the axes, 4 diagonals at sqrt 2), against 25 for a 5x5 square.
PyObject* viewshed_xdraw_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    const ViewshedParams p = viewshed_params(c);
    return c.compute([&] { return viewshed_xdraw(dem, p); });
}

// Builds the solar inputs from the DEM: slope and aspect in degrees, converted to radians, then
// handed to solar_radiation.
PyObject* solar_radiation_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    SolarParams p;
    p.latitude = c.real("latitude");
    // Read as a 64-bit count and clamped before narrowing to uint32. Without the clamp a day of
    // 2^32 + 172 would wrap to the valid 172; with it, the day becomes 366.
    const std::uint64_t day = c.count("day");
    p.day = static_cast<std::uint32_t>(day > 366 ? 366 : day);  // anything past 365 is refused alike
    return c.compute([&]() -> Result<RasterF64> {
        // Slope uses a cell size of 1.0 here. slp and asp are local results, which lets to_radians
        // change them in place.
        OLV_TRY(slp, slope(dem, SlopeUnits::Degrees, 1.0));
        OLV_TRY(asp, aspect(dem, AspectUnits::Degrees));
        // Both grids are converted before the call because solar_radiation receives them in
        // radians.
        to_radians(slp);
        to_radians(asp);
        OLV_TRY(res, solar_radiation(slp, asp, p));
        // Only the total field of the result is returned.
        return std::move(res.total);
    });
}

// directions and max_distance are passed on unchecked. Per the docstring, a zero value or more
// than 65536 directions raises.
PyObject* wind_exposure_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    WindExposureParams p;
    p.directions = c.count("directions");
    p.max_distance = c.count("max_distance");
    return c.compute([&] { return wind_exposure(dem, p); });
}

// The interval comes from the caller and the third argument is fixed at 0.0. In the docstring
// example 8 and 12 straddle 10, so the first cell gets 10; 12 and 14 straddle no multiple of 10,
// and the last cell has no right or lower neighbour, so both are NaN.
PyObject* contour_lines_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    const double interval = c.real("interval");
    return c.compute([&] { return contour_lines(dem, interval, 0.0); });
}

// One source cell is built from source_row and source_col and passed as a one-element list. In the
// docstring example a 1x3 grid of ones gives 0, 1, 2, because each orthogonal step costs the mean
// of two 1s times 1.
PyObject* cost_distance_compute(Call& c) {
    const auto& cost = c.float_grid("cost_surface");
    const std::vector<CellIndex> sources{{c.count("source_row"), c.count("source_col")}};
    return c.compute([&] { return cost_distance(cost, sources); });
}

// The family's rows: text signature, docstring, wrapper.
Rows visibility_rows() {
    // clang-format off
    static constexpr Row rows[] = {
        {"viewshed_compute(dem, cell_size=1.0, observer_row=0, observer_col=0, observer_height=1.8, target_height=0.0, max_radius=0)",
            "Compute viewshed from observer location.\n"
            "\n"
            "Straight rays run from the observer to every cell on the boundary of\n"
            "the square of half-width ``max_radius`` around it; along a ray a cell\n"
            "is visible when its sight-line slope (with ``target_height`` added)\n"
            "is at least the steepest terrain slope met before it.\n"
            "\n"
            OLV_DOC_DEM_PARAMS(", which end the rays", "Cell size in map units")
            "observer_row, observer_col : int\n"
            "    The observer's cell.\n"
            "observer_height : float\n"
            "    Eye height above the DEM at the observer, in DEM units.\n"
            "target_height : float\n"
            "    Height added to each target cell when it is tested.\n"
            "max_radius : int\n"
            "    Half-width of the examined square in cells; 0 means\n"
            "    max(rows, cols). At most 16 * max(rows, cols).\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of uint8, shape (rows, cols)\n"
            "    1 visible, 0 hidden (also outside the radius and on NaN cells);\n"
            "    the observer's cell is 1.\n"
            "\n"
            OLV_DOC_RAISES
            "    Observer outside the grid or on a NaN cell, a non-finite height,\n"
            "    or ``max_radius`` above 16 * max(rows, cols).\n"
            "\n"
            OLV_DOC_EXAMPLES
            ">>> int(olvanta.viewshed_compute(np.zeros((9, 9)), observer_row=4, observer_col=4).sum())\n"
            "81",
            viewshed_compute},
        {"viewshed_xdraw_compute(dem, cell_size=1.0, observer_row=0, observer_col=0, observer_height=1.8, target_height=0.0, max_radius=0)",
            "Compute XDraw viewshed (faster than Bresenham for large DEMs).\n"
            "\n"
            "Cells are visited in order of distance from the observer; each cell's\n"
            "horizon is interpolated from the two already-visited cells next to it\n"
            "on the observer's side. A NaN cell stays hidden but keeps the horizon\n"
            "in front of it.\n"
            "\n"
            OLV_DOC_DEM_PARAMS("", "Cell size in map units")
            "observer_row, observer_col : int\n"
            "    The observer's cell.\n"
            "observer_height : float\n"
            "    Eye height above the DEM at the observer.\n"
            "target_height : float\n"
            "    Height added to each target cell when it is tested.\n"
            "max_radius : int\n"
            "    Only cells within this Euclidean distance (cells) are examined;\n"
            "    0 means no limit.\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of uint8, shape (rows, cols)\n"
            "    1 visible, 0 hidden; the observer's cell is 1.\n"
            "\n"
            OLV_DOC_RAISES
            "    Observer outside the grid or on a NaN cell, or a non-finite height.\n"
            "\n"
            OLV_DOC_EXAMPLES
            ">>> int(olvanta.viewshed_xdraw_compute(np.zeros((9, 9)), observer_row=4, observer_col=4, max_radius=2).sum())\n"
            "13",
            viewshed_xdraw_compute},
        {"solar_radiation_compute(dem, cell_size=1.0, latitude=45.0, day=172)",
            "Compute solar radiation (daily total Wh/m²) from a DEM.\n"
            "\n"
            "Clear-sky beam, isotropic sky diffuse and ground-reflected irradiation\n"
            "summed over one day in half-hour steps (transmittance 0.7, diffuse\n"
            "fraction 0.3, solar constant 1367 W/m², albedo 0.2), from the Horn\n"
            "slope and aspect of each cell. Terrain shadowing is not modelled.\n"
            "\n"
            OLV_DOC_DEM_PARAMS("", "Cell size in DEM units")
            "latitude : float\n"
            "    Degrees north, in [-90, 90].\n"
            "day : int\n"
            "    Day of the year, 1 to 365.\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    Daily total in Wh/m²; NaN on the border and where the slope or\n"
            "    aspect is NaN.\n"
            "\n"
            OLV_DOC_RAISES
            "    ``day`` outside 1-365, or a latitude that is not a number in\n"
            "    [-90, 90].\n"
            "\n"
            OLV_DOC_EXAMPLES
            ">>> r = olvanta.solar_radiation_compute(np.zeros((5, 5)), latitude=80.0, day=355)\n"
            ">>> float(r[2, 2])\n"
            "0.0",
            solar_radiation_compute},
        {"wind_exposure_compute(dem, cell_size=1.0, directions=8, max_distance=30)",
            "Compute wind exposure (Topex index).\n"
            "\n"
            "The sum over ``directions`` compass directions of the steepest\n"
            "elevation angle (degrees) from the cell to the terrain within\n"
            "``max_distance`` cells: sheltered cells get large positive sums,\n"
            "exposed ones negative sums.\n"
            "\n"
            OLV_DOC_DEM_PARAMS(", which end the rays", "Cell size in DEM units")
            "directions : int\n"
            "    Number of equally spaced directions, 1 to 65536, the first north.\n"
            "max_distance : int\n"
            "    Ray length in cells, > 0.\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    Topex in degrees; NaN on NaN cells. Directions that leave the\n"
            "    grid at once add nothing.\n"
            "\n"
            OLV_DOC_RAISES
            "    ``max_distance`` 0, ``directions`` 0 or above 65536.\n"
            "\n"
            OLV_DOC_EXAMPLES
            ">>> float(olvanta.wind_exposure_compute(np.zeros((5, 5)))[2, 2])\n"
            "0.0",
            wind_exposure_compute},
        {"contour_lines_compute(dem, cell_size=1.0, interval=10.0)",
            "Generate contour lines as a raster.\n"
            "\n"
            "A cell gets the lowest multiple of ``interval`` that lies between it\n"
            "and its right neighbour or, failing that, its lower neighbour.\n"
            "\n"
            OLV_DOC_DEM_PARAMS("", "Cell size (not used by the computation)")
            "interval : float\n"
            "    Contour spacing, > 0.\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    The contour level on contour cells, NaN elsewhere.\n"
            "\n"
            OLV_DOC_RAISES
            "    ``interval`` <= 0 or NaN.\n"
            "\n"
            OLV_DOC_EXAMPLES
            ">>> olvanta.contour_lines_compute(np.array([[8.0, 12.0, 14.0]]), interval=10.0)\n"
            "array([[10., nan, nan]])",
            contour_lines_compute},
        {"cost_distance_compute(cost_surface, cell_size=1.0, source_row=0, source_col=0)",
            "Compute cost distance from source cells.\n"
            "\n"
            "Least accumulated cost from the source over the 8-connected grid: a\n"
            "step costs the mean of the two cells' costs times 1 (orthogonal) or\n"
            "sqrt(2) (diagonal); the cell size is not applied.\n"
            "\n"
            "Parameters\n"
            "----------\n"
            "cost_surface : ndarray of float64, shape (rows, cols)\n"
            "    Cost per cell; negative and NaN costs are impassable.\n"
            "cell_size : float\n"
            "    Cell size (not used by the computation).\n"
            "source_row, source_col : int\n"
            "    The source cell; a source outside the grid reaches nothing.\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    Accumulated cost; +inf where nothing reaches. A source on an\n"
            "    impassable cell is 0 and reaches nothing else.\n"
            "\n"
            OLV_DOC_EXAMPLES
            ">>> olvanta.cost_distance_compute(np.ones((1, 3)))\n"
            "array([[0., 1., 2.]])",
            cost_distance_compute},
    };
    // clang-format on
    return rows;
}

}  // namespace olv::py::bind
