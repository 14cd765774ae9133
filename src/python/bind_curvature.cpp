// Python faces of curvature, the Florinsky curvature system, shape index,
// curvedness and error propagation.
#include "algorithms/terrain/curvature.hpp"
#include "python/doc_text.hpp"
#include "python/rows.hpp"

namespace olv::py::bind {

using namespace olv::terrain;

// The ctype name is resolved before any work starts. Per the docstring, an unknown name gives
// general curvature, so unlike advanced_curvature there is no error path here.
PyObject* curvature_compute(Call& c) {
    // The grid reference stays valid for the whole call, which is what lets the lambda below
    // capture dem by reference.
    const auto& dem = c.float_grid("dem");
    CurvatureParams p;
    // Per the docstring, "profile" selects profile curvature and both "plan" and "tangential"
    // select plan curvature; the match is made once here, outside the computation.
    p.ctype = curvature_type_from_name(c.text("ctype"));
    return c.compute([&] { return curvature(dem, p); });
}

// The name is kept as a string so it can appear in the error. Matching is exact and
// case-sensitive, so ctype="Mean" raises ValueError "Unknown curvature type: Mean" before any grid
// work starts.
PyObject* advanced_curvature(Call& c) {
    const auto& dem = c.float_grid("dem");
    const std::string name = c.text("ctype");
    // An empty optional means the name is neither one of the fourteen long names nor one of the
    // twelve short aliases the docstring lists.
    const auto measure = advanced_curvature_from_name(name);
    if (!measure) raise(PyExc_ValueError, "Unknown curvature type: " + name);
    // measure is known to hold a value here, since the empty case raised above. For example, the
    // docstring's dome -(x**2 + y**2) has second derivatives of -2 in both x and y, so "laplacian"
    // gives -4 at its centre.
    return c.compute([&] { return advanced_curvatures(dem, *measure); });
}

// Shape index and curvedness take no options beyond the grid, so each wrapper only reads dem and
// hands the work to c.compute.
PyObject* shape_index_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return shape_index(dem); });
}

PyObject* curvedness_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return curvedness(dem); });
}

// Returns the standard error of the 3x3 Evans-Young slope only. A dem_rmse <= 0 is not checked
// here; the docstring's "DEM RMSE must be > 0" error comes back from the computation.
PyObject* uncertainty_slope(Call& c) {
    const auto& dem = c.float_grid("dem");
    // By the docstring's formula, a flat window with dem_rmse 1 and cell_size 1 gives atan(sqrt(2
    // / 9)) = atan(0.4714), about 0.4405 rad.
    const double rmse = c.real("dem_rmse");
    // Only the slope map is returned, so only the slope map is computed.
    return c.compute([&] { return uncertainty_slope_rmse(dem, rmse); });
}

// The family's rows: text signature, docstring, wrapper.
Rows curvature_rows() {
    // clang-format off
    static constexpr Row rows[] = {
        {"curvature_compute(dem, cell_size=1.0, ctype=\"general\")",
            "Compute curvature. ctype selects \"general\", \"profile\" or \"plan\" curvature.\n"
            "\n"
            "Evans-Young derivatives of a quadratic fitted to the 3x3 window,\n"
            "combined into general (mean), profile or plan curvature in full form.\n"
            "\n"
            OLV_DOC_DEM_PARAMS(", which spoil the 3x3 windows they fall in",
                               "Cell size in the elevation's units")
            "ctype : str\n"
            "    \"profile\"; \"plan\" or \"tangential\"; anything else, including\n"
            "    \"general\" and other letter case, gives general curvature.\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    Curvature in 1/length units; NaN on the one-cell border and where\n"
            "    the 3x3 window holds a NaN. Profile and plan are 0 on flat cells.\n"
            "\n"
            "Notes\n"
            "-----\n"
            "Sign: a dome (convex) is positive, a bowl (concave) negative.\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("dem", "")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> y, x = np.mgrid[-2:3, -2:3].astype(float)\n"
            ">>> dome = -(x**2 + y**2)\n"
            ">>> float(olvanta.curvature_compute(dome)[2, 2])\n"
            "2.0",
            curvature_compute},
        {"shape_index_compute(dem, cell_size=1.0)",
            "Compute shape index.\n"
            "\n"
            "SI = (2 / pi) atan((k1 + k2) / (k1 - k2)) from the principal curvatures\n"
            "k1 >= k2 of the 3x3 window.\n"
            "\n"
            OLV_DOC_3X3_SECTIONS("Cell size in the elevation's units")
            "    Values in [-1, 1]: +1 a bowl, -1 a dome, 0 a symmetric saddle; NaN on\n"
            "    planar cells, on the one-cell border and where the window holds a NaN.\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("dem", "")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> y, x = np.mgrid[-2:3, -2:3].astype(float)\n"
            ">>> float(olvanta.shape_index_compute(-(x**2 + y**2))[2, 2])\n"
            "-1.0",
            shape_index_compute},
        {"curvedness_compute(dem, cell_size=1.0)",
            "Compute curvedness.\n"
            "\n"
            "sqrt((k1**2 + k2**2) / 2) from the principal curvatures k1, k2 of the\n"
            "3x3 window.\n"
            "\n"
            OLV_DOC_3X3_SECTIONS("Cell size in the elevation's units")
            "    Curvedness >= 0 in 1/length units, 0 on a plane; NaN on the one-cell\n"
            "    border and where the window holds a NaN.\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("dem", "")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> y, x = np.mgrid[-2:3, -2:3].astype(float)\n"
            ">>> float(olvanta.curvedness_compute(x**2 - y**2)[2, 2])\n"
            "2.0",
            curvedness_compute},
        {"uncertainty_slope(dem, cell_size=1.0, dem_rmse=1.0)",
            "Compute uncertainty maps (slope RMSE) from DEM error.\n"
            "\n"
            "First-order propagation of independent elevation errors of standard\n"
            "deviation ``dem_rmse`` through the Evans-Young slope of the 3x3 window.\n"
            "\n"
            OLV_DOC_DEM_PARAMS(", which spoil the 3x3 windows they fall in",
                               "Cell size in the elevation's units")
            "dem_rmse : float\n"
            "    Vertical RMSE of the DEM in elevation units, > 0.\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    Standard error of the slope angle in radians; on a flat window\n"
            "    atan(sqrt(2 dem_rmse**2 / (9 cell_size**2))). NaN on the one-cell border\n"
            "    and where the window holds a NaN.\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("dem", "; ``dem_rmse`` <= 0\n"
                          "    (\"Algorithm error: DEM RMSE must be > 0\")")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> dem = np.tile(np.arange(4.0), (4, 1))\n"
            ">>> round(float(olvanta.uncertainty_slope(dem)[1, 1]), 4)\n"
            "0.2041",
            uncertainty_slope},
        {"advanced_curvature(dem, cell_size=1.0, ctype=\"mean_h\")",
            "Compute advanced curvature (Florinsky system).\n"
            "\n"
            "One of fourteen curvatures from the Evans-Young derivatives of the 3x3\n"
            "window; the accepted names are listed at the end.\n"
            "\n"
            OLV_DOC_DEM_PARAMS(", which spoil the 3x3 windows they fall in",
                               "Cell size in the elevation's units")
            "ctype : str\n"
            "    A long name below or its short alias (\"mean\", \"gaussian\",\n"
            "    \"unsphericity\", \"difference\", \"kmin\", \"kmax\", \"kh\", \"kv\", \"khe\",\n"
            "    \"kve\", \"ka\", \"kr\"); exact and case-sensitive.\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    The measure (1/length, Gaussian and ring in 1/length**2); NaN on the\n"
            "    one-cell border and where the window holds a NaN. Horizontal and\n"
            "    vertical curvatures are 0 on flat cells.\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("dem", "; an unknown ``ctype``\n"
                          "    (\"Unknown curvature type: <ctype>\")")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> y, x = np.mgrid[-2:3, -2:3].astype(float)\n"
            ">>> float(olvanta.advanced_curvature(-(x**2 + y**2), ctype=\"laplacian\")[2, 2])\n"
            "-4.0\n"
            "\n"
            "ctype options: \"mean_h\", \"gaussian_k\", \"unsphericity_m\", \"difference_e\",\n"
            "\"minimal_kmin\", \"maximal_kmax\", \"horizontal_kh\", \"vertical_kv\",\n"
            "\"horizontal_excess_khe\", \"vertical_excess_kve\", \"accumulation_ka\",\n"
            "\"ring_kr\", \"rotor\", \"laplacian\"",
            advanced_curvature},
    };
    // clang-format on
    return rows;
}

}  // namespace olv::py::bind
