// Docstrings of the spatial-analysis functions (the text after "--").
#pragma once

namespace olv::py::bind {

// Parameters and the start of Returns shared by the three interpolators;
// the _WITH form adds parameters after cellsize.
#define OLV_POINT_GRID_SECTIONS_WITH(more)                                  \
    "Parameters\n"                                                          \
    "----------\n"                                                          \
    "points_xy : numpy.ndarray of float64, shape (N, 2)\n"                  \
    "    x and y of the points in map units (C- or Fortran-ordered).\n"     \
    "values : numpy.ndarray of float64, shape (N, 1)\n"                     \
    "    Value of each point.\n"                                            \
    "grid_rows, grid_cols : int\n"                                          \
    "    Shape of the output grid.\n"                                       \
    "cellsize : float\n"                                                    \
    "    Cell size in map units; cell (r, c) is evaluated at\n"             \
    "    ((c + 0.5) * cellsize, (grid_rows - r - 0.5) * cellsize).\n"       \
    more                                                                    \
    "\n"                                                                    \
    "Returns\n"                                                             \
    "-------\n"                                                             \
    "numpy.ndarray of float64, shape (grid_rows, grid_cols)\n"
// The plain form passes an empty literal, so the Parameters list ends at cellsize and goes
// straight on to the blank line and the Returns heading. Every macro here is only adjacent string
// literals, so the compiler joins it with the surrounding text into one constant.
#define OLV_POINT_GRID_SECTIONS OLV_POINT_GRID_SECTIONS_WITH("")

// The Parameters section and the start of Returns shared by the three
// moving-window statistics of a classification.
#define OLV_CLASS_WINDOW_SECTIONS                                           \
    "Parameters\n"                                                          \
    "----------\n"                                                          \
    "classification : numpy.ndarray of float64, 2-D\n"                      \
    "    Class codes (rounded to integers); NaN cells are not counted.\n"   \
    "radius : int\n"                                                        \
    "    Window half-size in cells, at least 1.\n"                          \
    "\n"                                                                    \
    "Returns\n"                                                             \
    "-------\n"                                                             \
    "numpy.ndarray of float64, same shape\n"

// From Parameters to the start of Examples, for the two diversity indices.
#define OLV_DIVERSITY_SECTIONS                                              \
    OLV_CLASS_WINDOW_SECTIONS                                               \
    "    The index; NaN where the window holds no valid cell.\n"            \
    "\n"                                                                    \
    "Raises\n"                                                              \
    "------\n"                                                              \
    "ValueError\n"                                                          \
    "    radius 0 (\"Diversity radius must be > 0\").\n"                   \
    "\n"                                                                    \
    "Examples\n"                                                            \
    "--------\n"                                                            \
    ">>> import numpy as np, olvanta\n"

inline constexpr const char* kIdwDoc =
    "IDW interpolation from scattered points to a raster grid.\n"
    "\n"
    "Each cell takes sum(w_i * v_i) / sum(w_i) over all points, with\n"
    "w_i = 1 / d_i**power and d_i the distance from the cell centre. A point\n"
    "closer than 1e-10 to a centre gives that cell its value outright (the first\n"
    "such point in list order). Where the weights overflow or all underflow at\n"
    "extreme powers they are taken relative to the largest weight.\n"
    "\n"
    OLV_POINT_GRID_SECTIONS_WITH(
        "power : float\n"
        "    Exponent of the distance; 0 gives the plain mean, a negative power\n"
        "    weights far points more.\n")
    "    Interpolated values; NaN where no weight is defined (a point with a NaN\n"
    "    coordinate gives NaN to every cell it is not snapped away from).\n"
    "\n"
    "Raises\n"
    "------\n"
    "ValueError\n"
    "    Wrong array shapes or layouts; no points (\"No sample points provided\");\n"
    "    a grid too large to represent.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> import numpy as np, olvanta\n"
    ">>> xy = np.array([[0.5, 0.5], [2.5, 0.5]])\n"
    ">>> v = np.array([[1.0], [3.0]])\n"
    ">>> olvanta.idw_interpolation(xy, v, grid_rows=1, grid_cols=3)\n"
    "array([[1., 2., 3.]])";

inline constexpr const char* kNearestDoc =
    "Nearest-neighbor interpolation from scattered points to a raster grid.\n"
    "\n"
    "Each cell takes the value of the point nearest to its centre; of equally\n"
    "near points the first in list order wins. Points with a NaN coordinate\n"
    "are ignored.\n"
    "\n"
    OLV_POINT_GRID_SECTIONS
    "    The nearest point's value; NaN where no point is usable.\n"
    "\n"
    "Raises\n"
    "------\n"
    "ValueError\n"
    "    Wrong array shapes or layouts; no points; a grid too large to represent.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> import numpy as np, olvanta\n"
    ">>> points = np.array([[0.2, 0.5], [2.9, 0.5]])\n"
    ">>> olvanta.nearest_neighbor_interpolation(points, np.array([[5.0], [7.0]]), 1, 3)\n"
    "array([[5., 5., 7.]])";

// The example needs its third point to reach the three-point minimum. Only the two end cells are
// printed because their centres (0.5, 0.5) and (2.5, 0.5) coincide with the first two points, so
// the exact-value rule alone fixes them. The middle cell depends on the sampled weights.
inline constexpr const char* kNaturalDoc =
    "Natural neighbor (Sibson) interpolation from scattered points to a raster grid.\n"
    "\n"
    "A discrete form of Sibson's area-stealing weights: around each cell\n"
    "centre an 11 x 11 square of samples (half-width 0.6 times the distance to\n"
    "the 20th nearest point) is laid, and each of the 20 nearest points weighs\n"
    "by the share of samples that the centre would take from its region.\n"
    "Points with a NaN or infinite coordinate are left out.\n"
    "\n"
    OLV_POINT_GRID_SECTIONS
    "    Interpolated values; a cell on a point takes its value exactly.\n"
    "\n"
    "Raises\n"
    "------\n"
    "ValueError\n"
    "    Wrong array shapes or layouts; no points; fewer than three points\n"
    "    (\"Natural Neighbor requires at least 3 points\").\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> import numpy as np, olvanta\n"
    ">>> xy = np.array([[0.5, 0.5], [2.5, 0.5], [1.5, 5.0]])\n"
    ">>> v = np.array([[1.0], [3.0], [2.0]])\n"
    ">>> g = olvanta.natural_neighbor_interpolation(xy, v, grid_rows=1, grid_cols=3)\n"
    ">>> float(g[0, 0]), float(g[0, 2])\n"
    "(1.0, 3.0)";

// In the example the sorted values 1, 2, 10, 11 split into the slices {1, 2} and {10, 11}, one
// starting centroid in each. The two low values lie nearer the first centroid and become class 1;
// the two high values become class 2. The input keeps its 1 x 4 shape.
inline constexpr const char* kKmeansDoc =
    "K-means unsupervised classification on a single raster.\n"
    "\n"
    "Deterministic one-dimensional k-means: the k starting centroids are the\n"
    "middles of k equal-count slices of the sorted values; a value goes to the\n"
    "nearest centroid (ties to the lower class); iterations stop when no\n"
    "centroid moves by 0.001 or more.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "data : numpy.ndarray of float64, 2-D\n"
    "    The band; NaN and infinite cells are left out.\n"
    "k : int\n"
    "    Number of classes, at least 2.\n"
    "max_iterations : int\n"
    "    Iteration cap; 0 gives every valid cell class 1.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "numpy.ndarray of float64, same shape\n"
    "    Class 1 ... k at valid cells, NaN at NaN and infinite cells.\n"
    "\n"
    "Raises\n"
    "------\n"
    "ValueError\n"
    "    k below 2; fewer valid cells than k.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> import numpy as np, olvanta\n"
    ">>> olvanta.kmeans_compute(np.array([[1.0, 2.0, 10.0, 11.0]]), k=2)\n"
    "array([[1., 1., 2., 2.]])";

// The example band holds 20 zeros and 20 hundreds. Each cluster keeps 20 members, at least 10, so
// none is dropped. Each has standard deviation 0, not above 10, so none splits. The centroids lie
// 100 apart, not closer than 5, so they do not merge. Exactly two classes come out.
inline constexpr const char* kIsodataDoc =
    "ISODATA unsupervised classification on a single raster.\n"
    "\n"
    "One-dimensional k-means that drops clusters with fewer than 10 members,\n"
    "splits clusters whose standard deviation exceeds 10 (while fewer than 10\n"
    "exist) and merges centroids closer than 5 (while more than 2 exist). If\n"
    "every cluster is dropped, every valid cell becomes class 1.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "data : numpy.ndarray of float64, 2-D\n"
    "    The band; NaN and infinite cells are left out.\n"
    "initial_k : int\n"
    "    Number of starting clusters, at least 2.\n"
    "max_iterations : int\n"
    "    Iteration cap.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "numpy.ndarray of float64, same shape\n"
    "    Class 1, 2, ... at valid cells (the number of classes may differ from\n"
    "    initial_k), NaN at NaN and infinite cells.\n"
    "\n"
    "Raises\n"
    "------\n"
    "ValueError\n"
    "    initial_k below 2; fewer valid cells than initial_k.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> import numpy as np, olvanta\n"
    ">>> band = np.concatenate([np.zeros(20), np.full(20, 100.0)]).reshape(4, 10)\n"
    ">>> np.unique(olvanta.isodata_compute(band, initial_k=2))\n"
    "array([1., 2.])";

// The example's checkerboard yields 2 patches only because its diagonal cells of equal class are
// joined, which 8-connectivity does; edge neighbours alone would give 4. Cell (0, 0) comes first
// in row-major order, so its class-1 patch gets label 1 and the class-2 patch starting at (0, 1)
// gets 2.
inline constexpr const char* kLabelDoc =
    "Label connected patches in a classification raster.\n"
    "\n"
    "Returns (patch_labels as f64 array, number_of_patches).\n"
    "\n"
    "A patch is a connected group of cells of one class (the value rounded to\n"
    "the nearest integer, halves away from zero). Patches are numbered 1, 2,\n"
    "... by the row-major position of their first cell.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "classification : numpy.ndarray of float64, 2-D\n"
    "    Class codes; NaN cells belong to no patch.\n"
    "connectivity8 : bool\n"
    "    True joins diagonal neighbours too (8-connectivity); False only edge\n"
    "    neighbours.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "tuple (numpy.ndarray of float64, int)\n"
    "    The labels (0 at NaN cells) and the number of patches.\n"
    "\n"
    "Raises\n"
    "------\n"
    "ValueError\n"
    "    \"Empty raster\" for a grid without rows or columns.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> import numpy as np, olvanta\n"
    ">>> labels, n = olvanta.label_patches_compute(np.array([[1.0, 2.0], [2.0, 1.0]]))\n"
    ">>> n\n"
    "2\n"
    ">>> labels\n"
    "array([[1., 2.],\n"
    "       [2., 1.]])";

// The diversity macro ends on the import line, so each docstring adds only the remaining example
// lines. Here each clipped window of the 1 x 2 row holds both cells, each class has share 0.5, and
// -2 * 0.5 * ln 0.5 = ln 2 in both cells. The example therefore compares with allclose rather than
// printing the float.
inline constexpr const char* kShannonDoc =
    "Compute Shannon Diversity Index in a moving window.\n"
    "\n"
    "-sum(p * ln p) over the class shares p of the non-NaN cells in the\n"
    "(2 radius + 1) x (2 radius + 1) window, clipped to the grid.\n"
    "\n"
    OLV_DIVERSITY_SECTIONS
    ">>> h = olvanta.shannon_diversity_compute(np.array([[1.0, 2.0]]), radius=1)\n"
    ">>> bool(np.allclose(h, np.log(2)))\n"
    "True";

// Same 1 x 2 row as the Shannon example: each clipped window covers both cells with shares 0.5 and
// 0.5. That gives 1 - (0.25 + 0.25) = 0.5 in both cells.
inline constexpr const char* kSimpsonDoc =
    "Compute Simpson Diversity Index in a moving window.\n"
    "\n"
    "1 - sum(p**2) over the class shares p of the non-NaN cells in the\n"
    "(2 radius + 1) x (2 radius + 1) window, clipped to the grid.\n"
    "\n"
    OLV_DIVERSITY_SECTIONS
    ">>> olvanta.simpson_diversity_compute(np.array([[1.0, 2.0]]), radius=1)\n"
    "array([[0.5, 0.5]])";

// Unlike the diversity indices, this text supplies its own Returns line, Raises and Examples after
// the shared window sections. In the example the radius-1 window at (1, 1) covers all nine cells
// of one class, so it sees one patch over nine valid cells. The comparison yields a NumPy bool,
// which prints as np.True_.
inline constexpr const char* kPatchDensityDoc =
    "Compute patch density in a moving window.\n"
    "\n"
    "The number of 4-connected patches of equal class inside the\n"
    "(2 radius + 1) x (2 radius + 1) window (clipped to the grid), divided by\n"
    "the number of non-NaN cells in it. A patch cut in two by the window's\n"
    "edge counts twice.\n"
    "\n"
    OLV_CLASS_WINDOW_SECTIONS
    "    Patches per valid cell; NaN where the window holds no valid cell.\n"
    "\n"
    "Raises\n"
    "------\n"
    "ValueError\n"
    "    radius 0 (\"Patch density radius must be > 0\").\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> import numpy as np, olvanta\n"
    ">>> olvanta.patch_density_compute(np.ones((3, 3)), radius=1)[1, 1] == 1 / 9\n"
    "np.True_";

// The example slices off shdi, ln 2 here, which has no short exact repr, and checks the rest.
// Shares 0.5 and 0.5 give sidi 0.5. The two equal rows form 2 patches of 2 classes, and the 4
// cells give an area of 4.0 at cell size 1.
inline constexpr const char* kLandscapeDoc =
    "Compute landscape-level metrics (SHDI, SIDI, etc.).\n"
    "\n"
    "Returns a tuple (shdi, sidi, num_patches, num_classes, total_area_m2, total_cells).\n"
    "\n"
    "shdi = -sum(p * ln p) and sidi = 1 - sum(p**2) over the class shares p of\n"
    "the valid cells; num_patches counts the 8-connected patches of equal\n"
    "class (as label_patches_compute does); with cell size 1, total_area_m2\n"
    "equals total_cells.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "classification : numpy.ndarray of float64, 2-D\n"
    "    Class codes (rounded to integers); NaN cells are left out.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "tuple (float, float, int, int, float, int)\n"
    "\n"
    "Raises\n"
    "------\n"
    "ValueError\n"
    "    \"No valid cells in classification\" when every cell is NaN.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> import numpy as np, olvanta\n"
    ">>> olvanta.landscape_metrics_compute(np.array([[1.0, 1.0], [2.0, 2.0]]))[1:]\n"
    "(0.5, 2, 2, 4.0, 4)";

// Quantising between the global minimum and maximum needs a value range, hence the error for a
// grid without one. In the example the rows alternate 0 and 1. Pairs at 45, 90 and 135 degrees
// join cells of different rows and so different grey levels, while 0-degree pairs stay within one
// row and match. The centre cell (2, 2) has a full window.
inline constexpr const char* kGlcmDoc =
    "Compute GLCM (Haralick) texture feature.\n"
    "\n"
    "texture: \"contrast\", \"energy\", \"homogeneity\", \"correlation\", \"entropy\", \"dissimilarity\"\n"
    "\n"
    "Values are quantised to 32 grey levels between the grid's global minimum\n"
    "and maximum. In every cell's (2 radius + 1)^2 window, each cell is paired\n"
    "with the cells `distance` away at 0, 45, 90 and 135 degrees (north up);\n"
    "the pairs of all four directions are pooled into one symmetric,\n"
    "normalised co-occurrence matrix P. energy = sum P^2 (no square root),\n"
    "homogeneity = sum P / (1 + |i - j|), correlation is 0 where a window has\n"
    "one grey level only.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "data : numpy.ndarray of float64, 2-D\n"
    "    The band; NaN and infinite cells form no pair.\n"
    "radius : int\n"
    "    Window half-size in cells, at least 1.\n"
    "distance : int\n"
    "    Pair offset in cells.\n"
    "texture : str\n"
    "    One of the names above, or the aliases \"asm\" (energy) and \"idm\"\n"
    "    (homogeneity); case-sensitive.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "numpy.ndarray of float64, same shape\n"
    "    The feature; NaN where the window holds no pair.\n"
    "\n"
    "Raises\n"
    "------\n"
    "ValueError\n"
    "    An unknown texture name; radius 0; a grid without a value range.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> import numpy as np, olvanta\n"
    ">>> band = np.tile([[0.0], [1.0]], (3, 6))  # rows alternate 0 and 1\n"
    ">>> float(olvanta.haralick_glcm_compute(band, radius=1)[2, 2])\n"
    "720.75";

}  // namespace olv::py::bind
