// Python faces of the hydrology core: filling, D8 routing, basins and streams.
#include "algorithms/hydrology/hydrology.hpp"
#include "python/doc_text.hpp"
#include "python/rows.hpp"

namespace olv::py::bind {

namespace hy = olv::hydrology;

PyObject* fill_depressions(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return hy::fill_sinks(dem, hy::kFillMinSlope); });
}

PyObject* priority_flood_fill(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return hy::priority_flood(dem, hy::kFloodEpsilon); });
}

PyObject* priority_flood_flat_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return hy::priority_flood(dem, 0.0); });
}

PyObject* flow_direction_d8(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return hy::flow_direction(dem); });
}

PyObject* flow_accumulation_d8(Call& c) {
    const auto& fdir = c.byte_grid("fdir");
    return c.compute([&] { return hy::flow_accumulation(fdir); });
}

PyObject* watershed_compute(Call& c) {
    const auto& fdir = c.byte_grid("fdir");
    const std::uint64_t row = c.count("pour_row");
    const std::uint64_t col = c.count("pour_col");
    const auto points = hy::single_pour_point(row, col);
    return c.compute([&] { return hy::watershed(fdir, points); });
}

PyObject* stream_network_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    const double threshold = c.real("threshold");
    return c.compute([&] { return hy::stream_network_from_dem(dem, threshold); });
}

PyObject* strahler_order_compute(Call& c) {
    const auto& fdir = c.byte_grid("fdir");
    const auto& mask = c.byte_grid("stream_mask");
    return c.compute([&] { return hy::strahler_order(fdir, mask); });
}

PyObject* flow_path_length_compute(Call& c) {
    const auto& fdir = c.byte_grid("fdir");
    return c.compute([&] { return hy::flow_path_length(fdir); });
}

// The family's rows: text signature, docstring, wrapper.
Rows hydrology_rows() {
    // clang-format off
    static constexpr Row rows[] = {
        {"fill_depressions(dem, cell_size=1.0)",
            "Fill sinks (depressions) in a DEM.\n"
            "\n"
            "Planchon-Darboux fill: every cell is raised (never lowered) to the lowest\n"
            "height from which it still descends to an outlet (the grid edge or a\n"
            "cell next to NaN) by at least 0.01 * cell_size per orthogonal step and\n"
            "0.01 * sqrt(2) * cell_size per diagonal step, so filled depressions and\n"
            "flats slope gently towards their outlets and D8 routing crosses them.\n"
            "\n"
            OLV_DOC_DEM_PARAMS(", which stay NaN and act as outlets for the cells next to them",
                               "Cell size in map units; it scales the fill gradient")
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    The filled surface, >= ``dem`` everywhere; edge cells and cells next\n"
            "    to NaN keep their elevation; NaN where ``dem`` is NaN.\n"
            "\n"
            "Notes\n"
            "-----\n"
            "The fill gradient 0.01 is a slope (height per map unit), so the height\n"
            "added across a flat grows with ``cell_size``. ``priority_flood_flat_compute``\n"
            "fills to the spill height with flats kept flat.\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("dem", "")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> dem = np.full((3, 4), 5.0); dem[1, 1:3] = 1.0\n"
            ">>> olvanta.fill_depressions(dem)[1]\n"
            "array([5.  , 5.01, 5.01, 5.  ])",
            fill_depressions},
        {"priority_flood_fill(dem, cell_size=1.0)",
            "Priority-flood depression filling (Barnes 2014).\n"
            "\n"
            "Flooding inwards from the grid edge in order of height, every cell is\n"
            "raised to at least the cell it was reached from plus 1e-5, so filled\n"
            "depressions and flats get a strictly rising surface away from the outlet.\n"
            "\n"
            OLV_DOC_DEM_PARAMS(", which are left unchanged and never flooded across",
                               "Cell size in map units (not used: the 1e-5 step is a height)")
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    The filled surface, >= ``dem`` everywhere; edge cells keep their\n"
            "    elevation; NaN where ``dem`` is NaN. Cells closed off from the edge\n"
            "    by NaN cells stay NaN.\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("dem", "")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> dem = np.full((3, 4), 5.0); dem[1, 1:3] = 1.0\n"
            ">>> olvanta.priority_flood_fill(dem)[1]\n"
            "array([5.     , 5.00001, 5.00001, 5.     ])",
            priority_flood_fill},
        {"flow_direction_d8(dem, cell_size=1.0)",
            "Compute D8 flow direction. Returns u8 direction codes.\n"
            "\n"
            "Each cell points to its steepest strictly lower neighbour, drop over\n"
            "distance (1 or sqrt(2) cells); ties go to the lowest code. Fill the DEM\n"
            "first (``fill_depressions``) so that pits and flats drain.\n"
            "\n"
            OLV_DOC_DEM_PARAMS(", which get code 0 and are never flowed into",
                               "Cell size in map units (scales all drops alike)")
            "\n"
            OLV_DOC_RETURNS
            "ndarray of uint8, shape (rows, cols)\n"
            "    D8 codes 0 to 8 (table below); 0 on pits, flats and NaN cells, and on\n"
            "    edge cells with no lower neighbour inside the grid.\n"
            "\n"
            OLV_DOC_D8_TAIL("dem")
            ">>> dem = np.array([[3.0, 2.0, 1.0], [3.0, 2.0, 1.0]])  # falls east\n"
            ">>> olvanta.flow_direction_d8(dem)\n"
            "array([[1, 1, 0],\n"
            "       [1, 1, 0]], dtype=uint8)",
            flow_direction_d8},
        {"flow_accumulation_d8(fdir, cell_size=1.0)",
            "Compute flow accumulation from D8 flow direction raster.\n"
            "\n"
            "Parameters\n"
            "----------\n"
            OLV_DOC_FDIR_PARAM("fdir")
            "cell_size : float\n"
            "    Cell size in map units (not used: the result is a count).\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    The number of upstream cells draining through each cell, the cell\n"
            "    itself not counted (0 at ridges and channel heads). A count of\n"
            "    cells, never an area: multiply by cell_size**2 for one. Flow leaving\n"
            "    the grid is not counted anywhere.\n"
            "\n"
            OLV_DOC_D8_TAIL("fdir")
            ">>> olvanta.flow_accumulation_d8(np.ones((1, 4), dtype=np.uint8))\n"
            "array([[0., 1., 2., 3.]])",
            flow_accumulation_d8},
        {"stream_network_compute(dem, cell_size=1.0, threshold=1000.0)",
            "Extract stream network from flow accumulation.\n"
            "\n"
            "Runs ``fill_depressions``, ``flow_direction_d8`` and\n"
            "``flow_accumulation_d8`` on the DEM and marks the cells whose\n"
            "accumulation is at least ``threshold``.\n"
            "\n"
            OLV_DOC_DEM_PARAMS(", which are never streams",
                               "Cell size in map units (scales the fill gradient)")
            "threshold : float\n"
            "    Least number of upstream cells (a count of cells, not an area).\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of uint8, shape (rows, cols)\n"
            "    1 on stream cells, 0 elsewhere (NaN cells included).\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("dem", "")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> dem = np.tile(np.arange(5.0, 0.0, -1.0), (3, 1))  # falls east\n"
            ">>> olvanta.stream_network_compute(dem, threshold=2)\n"
            "array([[0, 0, 1, 1, 1],\n"
            "       [0, 0, 1, 1, 1],\n"
            "       [0, 0, 1, 1, 1]], dtype=uint8)",
            stream_network_compute},
        {"watershed_compute(fdir, cell_size=1.0, pour_row=0, pour_col=0)",
            "Delineate watershed from D8 flow direction with pour point.\n"
            "\n"
            "Labels the cells that drain to the pour point. The default pour point\n"
            "(0, 0) labels every basin of the grid instead, one label per outlet (a\n"
            "cell with no outflow or flowing off the edge), numbered from 1 in\n"
            "row-major order of the outlets.\n"
            "\n"
            "Parameters\n"
            "----------\n"
            OLV_DOC_FDIR_PARAM("fdir")
            "cell_size : float\n"
            "    Cell size in map units (not used).\n"
            "pour_row, pour_col : int\n"
            "    Row and column of the pour point, >= 0; (0, 0) means all basins.\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    1.0 on the pour point's basin, 0.0 elsewhere (all 0 for a pour point\n"
            "    outside the grid); in the all-basins mode the basin labels.\n"
            "\n"
            OLV_DOC_D8_TAIL("fdir")
            ">>> fdir = np.array([[1, 1, 0, 5, 5]], dtype=np.uint8)\n"
            ">>> olvanta.watershed_compute(fdir, pour_row=0, pour_col=1)\n"
            "array([[1., 1., 0., 0., 0.]])",
            watershed_compute},
        {"priority_flood_flat_compute(dem, cell_size=1.0)",
            "Priority-flood with flat resolution.\n"
            "\n"
            "Priority-flood fill with no increment: every depression is raised to its\n"
            "spill height and filled areas and flats stay exactly flat (D8 codes on\n"
            "them are 0; ``fill_depressions`` gives a drainable surface instead).\n"
            "\n"
            OLV_DOC_DEM_PARAMS(", which are left unchanged and never flooded across",
                               "Cell size in map units (not used)")
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    The filled surface, >= ``dem`` everywhere; edge cells keep their\n"
            "    elevation; NaN where ``dem`` is NaN.\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("dem", "")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> dem = np.full((3, 4), 5.0); dem[1, 1:3] = 1.0\n"
            ">>> olvanta.priority_flood_flat_compute(dem)[1]\n"
            "array([5., 5., 5., 5.])",
            priority_flood_flat_compute},
        {"strahler_order_compute(fdir, stream_mask, cell_size=1.0)",
            "Compute Strahler stream order from flow direction and stream mask.\n"
            "\n"
            "Channel heads get order 1; where two streams of the same order meet the\n"
            "order rises by one, otherwise the higher order goes on. Only links from\n"
            "stream cell to stream cell count.\n"
            "\n"
            "Parameters\n"
            "----------\n"
            OLV_DOC_FDIR_PARAM("fdir")
            "stream_mask : ndarray of uint8, shape (rows, cols)\n"
            "    Non-zero on stream cells (as from ``stream_network_compute``).\n"
            "cell_size : float\n"
            "    Cell size in map units (not used).\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    Whole-number orders >= 1 on stream cells, 0 off the network.\n"
            "\n"
            OLV_DOC_D8_NOTES
            "\n"
            OLV_DOC_RAISES_ARRAY("fdir", "; grids of different shapes\n"
                                 "    (\"Raster size mismatch: expected (r, c), got (r2, c2)\")")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> fdir = np.array([[8, 0, 6], [0, 7, 0], [0, 7, 0]], dtype=np.uint8)\n"
            ">>> mask = np.array([[1, 0, 1], [0, 1, 0], [0, 1, 0]], dtype=np.uint8)\n"
            ">>> olvanta.strahler_order_compute(fdir, mask)\n"
            "array([[1., 0., 1.],\n"
            "       [0., 2., 0.],\n"
            "       [0., 2., 0.]])",
            strahler_order_compute},
        {"flow_path_length_compute(fdir, cell_size=1.0)",
            "Compute flow path length from D8 flow direction.\n"
            "\n"
            "The length of the D8 path from each cell down to where it stops (a cell\n"
            "with no outflow) or leaves the grid (the last step is not counted).\n"
            "\n"
            "Parameters\n"
            "----------\n"
            OLV_DOC_FDIR_PARAM("fdir")
            "cell_size : float\n"
            "    Cell size in map units (not used: lengths are in cells).\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    Downstream length in cells (1 per orthogonal step, sqrt(2) per\n"
            "    diagonal step), always finite; 0 at outlets.\n"
            "\n"
            OLV_DOC_D8_TAIL("fdir")
            ">>> olvanta.flow_path_length_compute(np.array([[1, 1, 0]], dtype=np.uint8))\n"
            "array([[2., 1., 0.]])",
            flow_path_length_compute},
    };
    // clang-format on
    return rows;
}

}  // namespace olv::py::bind
