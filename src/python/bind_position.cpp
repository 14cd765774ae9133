// Python faces of the relative-position and roughness indices.
#include "algorithms/terrain/position.hpp"
#include "python/doc_text.hpp"
#include "python/rows.hpp"

namespace olv::py::bind {

using namespace olv::terrain;

// TPI wrapper. It reads the grid and the radius by their keyword names, then runs tpi inside a
// lambda that captures both by reference. The signature's cell_size is never read here. In the
// docstring's example, a 3x3 zero grid with 8 at the centre and radius 1 gives 8 minus the mean of
// eight zeros, which is 8 at the centre and NaN on the one-cell border.
PyObject* tpi_compute(Call& c) {
    // The lambda below captures this reference, so the grid must outlive the c.compute call.
    // Binding it first means the lambda sees only the already converted grid.
    const auto& dem = c.float_grid("dem");
    // Radius 0 is passed through as it is. The docstring says it leaves every window with no
    // neighbours, which gives NaN everywhere rather than an error.
    const auto radius = c.count("radius");
    // c.compute runs the lambda and builds the Python return value from tpi's result, including
    // any error tpi reports.
    return c.compute([&] { return tpi(dem, radius); });
}

// TRI takes no radius from Python. The literal 1 given to tri matches the docstring's 3x3
// neighbourhood and one-cell NaN border. For the docstring's example, a centre of 8 among eight
// zeros gives sqrt(8 * 64 / 8) = 8.
PyObject* tri_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    // cell_size is not read, as the docstring states, so two calls that differ only in cell_size
    // return the same grid.
    return c.compute([&] { return tri(dem, 1); });
}

// DEV standardises the centre against its window as (z - m) / s. On the docstring's ramp of
// columns 0..4 with radius 1, the eight neighbours of (2, 2) are 1, 2, 3, 1, 2, 3, 1 and 3. Their
// mean is 16 / 8 = 2 and z is 2, so the result is 0.
PyObject* dev_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    // The same radius rules as TPI apply. In addition, the docstring requires at least two usable
    // neighbours, and a variance below 1e-20 yields 0 instead of a division by a near-zero
    // deviation.
    const auto radius = c.count("radius");
    // Any error from dev, such as from an unusable grid, returns through c.compute like the other
    // wrappers.
    return c.compute([&] { return dev(dem, radius); });
}

// VRM passes the radius through unchanged. The docstring's NaN border is radius + 1 cells wide
// because the Horn normals need their own 3x3 window around each cell. A tilted plane has parallel
// normals, so its mean normal has length 1 and VRM is 0.
PyObject* vrm_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    const auto radius = c.count("radius");
    // vrm rejects a DEM with fewer than 3 rows or columns, and that error reaches Python through
    // c.compute with the message the docstring quotes.
    return c.compute([&] { return vrm(dem, radius); });
}

// Convergence index. Unlike TPI and DEV, radius 0 is rejected by convergence_index instead of
// giving an all-NaN grid. For the docstring's cone -hypot(r - 2, c - 2), every neighbour's aspect
// points away from (2, 2) while its bearing points towards it. The angle is therefore 180, and
// (180 / 90 - 1) * 100 = 100.
PyObject* convergence_index_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    const auto radius = c.count("radius");
    // The border is computed here too, from whichever neighbours have a complete 3x3 window inside
    // the grid. Only NaN cells and cells with no defined neighbour aspect come back NaN.
    return c.compute([&] { return convergence_index(dem, radius); });
}

// Surface area ratio uses a fixed 3x3 window, set by the literal 1. In the docstring's example, a
// rise of 10 per 10-unit cell is a 45-degree plane. Its true area over its planar area is 1 / cos
// 45 = sqrt 2, about 1.4142.
PyObject* surface_area_ratio_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    // cell_size is not read by name here, so any scaling of the planar area depends only on what
    // the grid handed to surface_area_ratio carries.
    return c.compute([&] { return surface_area_ratio(dem, 1); });
}

// The log transform reads its grid under the name "data" and takes no other argument. For example,
// x = e - 1 gives ln(1 + e - 1) = 1, and x = 1 - e gives -1.
PyObject* log_transform_compute(Call& c) {
    const auto& data = c.float_grid("data");
    // Per the docstring, every cell is transformed, border included, and NaN and -0.0 keep their
    // value.
    return c.compute([&] { return log_transform(data); });
}

// The family's rows: text signature, docstring, wrapper.
Rows position_rows() {
    // clang-format off
    static constexpr Row rows[] = {
        {"tpi_compute(dem, cell_size=1.0, radius=3)",
            "Compute TPI (Topographic Position Index).\n"
            "\n"
            "The cell's elevation minus the mean of the usable cells of the square\n"
            "window of half-size ``radius`` around it (the centre left out).\n"
            "\n"
            OLV_DOC_DEM_PARAMS(", which are left out of the windows",
                               "Cell size in map units (not used by the computation)")
            "radius : int\n"
            "    Window half-size in cells, >= 0; 0 leaves no neighbours and gives\n"
            "    NaN everywhere.\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    Positive on crests, negative in hollows, 0 on planes; NaN on a border\n"
            "    ``radius`` cells wide, on NaN cells and where no neighbour is usable.\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("dem", "")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> dem = np.zeros((3, 3)); dem[1, 1] = 8.0\n"
            ">>> olvanta.tpi_compute(dem, radius=1)\n"
            "array([[nan, nan, nan],\n"
            "       [nan,  8., nan],\n"
            "       [nan, nan, nan]])",
            tpi_compute},
        {"tri_compute(dem, cell_size=1.0)",
            "Compute TRI (Terrain Ruggedness Index).\n"
            "\n"
            "The root of the mean squared difference between the cell and its\n"
            "usable 3x3 neighbours.\n"
            "\n"
            OLV_DOC_DEM_PARAMS(", which are left out of the windows",
                               "Cell size in map units (not used by the computation)")
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    TRI >= 0 in elevation units, 0 on flat ground; NaN on the one-cell\n"
            "    border, on NaN cells and where no neighbour is usable.\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("dem", "")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> dem = np.zeros((3, 3)); dem[1, 1] = 8.0\n"
            ">>> float(olvanta.tri_compute(dem)[1, 1])\n"
            "8.0",
            tri_compute},
        {"dev_compute(dem, cell_size=1.0, radius=10)",
            "Compute DEV (Deviation from Mean Elevation).\n"
            "\n"
            "(z - m) / s, with m and s the mean and population standard deviation\n"
            "of the usable cells of the square window of half-size ``radius`` (the\n"
            "centre left out).\n"
            "\n"
            OLV_DOC_DEM_PARAMS(", which are left out of the windows",
                               "Cell size in map units (not used by the computation)")
            "radius : int\n"
            "    Window half-size in cells, >= 0; 0 gives NaN everywhere.\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    Standardised deviation (unitless); 0 where the window is uniform\n"
            "    (variance below 1e-20); NaN on a border ``radius`` cells wide, on NaN\n"
            "    cells and where fewer than two neighbours are usable.\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("dem", "")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> dem = np.tile(np.arange(5.0), (5, 1))\n"
            ">>> float(olvanta.dev_compute(dem, radius=1)[2, 2])\n"
            "0.0",
            dev_compute},
        {"vrm_compute(dem, cell_size=1.0, radius=1)",
            "Compute VRM (Vector Ruggedness Measure).\n"
            "\n"
            "One minus the length of the mean of the unit surface normals (Horn\n"
            "gradient) in the square window of half-size ``radius``, centre\n"
            "included (Sappington et al., 2007).\n"
            "\n"
            OLV_DOC_DEM_PARAMS(", which leave the normals around them undefined",
                               "Cell size in the elevation's units")
            "radius : int\n"
            "    Window half-size in cells.\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    VRM in [0, 1]: 0 where all normals are parallel (any plane); NaN on a\n"
            "    border ``radius + 1`` cells wide and where no normal is defined.\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("dem", "; fewer than 3 rows or columns\n"
                                 "    (\"Algorithm error: DEM must be at least 3\u00d73 for VRM\")")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> dem = np.tile(np.arange(6.0), (6, 1))\n"
            ">>> float(olvanta.vrm_compute(dem)[2, 2])\n"
            "0.0",
            vrm_compute},
        {"surface_area_ratio_compute(dem, cell_size=1.0)",
            "Compute surface area ratio (Jenness 2004).\n"
            "\n"
            "The area of the eight triangles from the cell centre to each pair of\n"
            "adjacent 3x3 neighbours, over their planar area.\n"
            "\n"
            OLV_DOC_DEM_PARAMS(", which leave the cells around them undefined",
                               "Cell size in the elevation's units (sets the planar area)")
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    Ratio >= 1, exactly 1 on flat ground; NaN on the one-cell border and\n"
            "    where the 3x3 window holds a NaN.\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("dem", "")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> dem = np.tile(np.arange(4.0) * 10.0, (4, 1))  # 45 degrees\n"
            ">>> round(float(olvanta.surface_area_ratio_compute(dem, 10.0)[1, 1]), 4)\n"
            "1.4142",
            surface_area_ratio_compute},
        {"convergence_index_compute(dem, cell_size=1.0, radius=1)",
            "Compute convergence index.\n"
            "\n"
            "The mean angle between each neighbour's aspect and its bearing to the\n"
            "cell, rescaled: (mean / 90 - 1) * 100 (Kiss, 2004). Every cell is\n"
            "computed, border included, from the neighbours whose own 3x3 window is\n"
            "inside the grid and complete.\n"
            "\n"
            OLV_DOC_DEM_PARAMS(", which give NaN and spoil the aspects around them",
                               "Cell size in map units (not used by the computation)")
            "radius : int\n"
            "    Window half-size in cells, > 0.\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    Index in [-100, 100]: -100 where every neighbour slopes towards the\n"
            "    cell (a hollow), +100 where every one slopes away (a crest); NaN on\n"
            "    NaN cells and where no neighbour has a defined aspect (flat ground).\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("dem", "; ``radius`` 0\n"
                                 "    (\"Algorithm error: Radius must be > 0\")")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> r, c = np.mgrid[0:5, 0:5]\n"
            ">>> cone = -np.hypot(r - 2.0, c - 2.0)\n"
            ">>> float(olvanta.convergence_index_compute(cone)[2, 2])\n"
            "100.0",
            convergence_index_compute},
        {"log_transform_compute(data)",
            "Sign-preserving log transform: f(x) = sign(x) * ln(1 + |x|).\n"
            "\n"
            "Parameters\n"
            "----------\n"
            "data : ndarray of float64, shape (rows, cols)\n"
            "    Any values; NaN marks missing cells.\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    f(x) for every cell, border included; NaN where ``data`` is NaN;\n"
            "    -0.0 stays -0.0.\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("data", "")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> olvanta.log_transform_compute(np.array([[0.0, np.e - 1.0, 1.0 - np.e, np.nan]]))\n"
            "array([[ 0.,  1., -1., nan]])",
            log_transform_compute},
    };
    // clang-format on
    return rows;
}

}  // namespace olv::py::bind
