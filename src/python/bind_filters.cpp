// Python faces of the neighbourhood filters: focal statistics, smoothing,
// edge filters and mathematical morphology.
#include "algorithms/filters/filters.hpp"
#include "algorithms/morphology/morphology.hpp"
#include "algorithms/statistics/focal.hpp"
#include "python/doc_text.hpp"
#include "python/rows.hpp"

namespace olv::py::bind {
namespace {

using statistics::FocalStatistic;

PyObject* focal(Call& c, FocalStatistic::Kind kind) {
    const auto& data = c.float_grid("data");
    statistics::FocalParams p;
    p.statistic.kind = kind;
    p.radius = c.count("radius");
    p.circular = c.flag("circular");
    return c.compute([&] { return statistics::focal_statistics(data, p); });
}

using MorphFn = Result<RasterF64> (*)(const RasterF64&, const morphology::StructuringElement&);
PyObject* morph(Call& c, MorphFn fn) {
    const auto& data = c.float_grid("data");
    const auto se = morphology::StructuringElement::square(c.count("radius"));
    return c.compute([&] { return fn(data, se); });
}

}  // namespace

PyObject* focal_mean(Call& c) { return focal(c, FocalStatistic::Kind::Mean); }
PyObject* focal_std(Call& c) { return focal(c, FocalStatistic::Kind::StdDev); }
PyObject* focal_range(Call& c) { return focal(c, FocalStatistic::Kind::Range); }
PyObject* focal_min(Call& c) { return focal(c, FocalStatistic::Kind::Min); }
PyObject* focal_max(Call& c) { return focal(c, FocalStatistic::Kind::Max); }
PyObject* focal_sum(Call& c) { return focal(c, FocalStatistic::Kind::Sum); }
PyObject* focal_median(Call& c) { return focal(c, FocalStatistic::Kind::Median); }

PyObject* morph_erode(Call& c) { return morph(c, morphology::erode); }
PyObject* morph_dilate(Call& c) { return morph(c, morphology::dilate); }
PyObject* morph_opening(Call& c) { return morph(c, morphology::opening); }
PyObject* morph_closing(Call& c) { return morph(c, morphology::closing); }
PyObject* morph_gradient(Call& c) { return morph(c, morphology::gradient); }
PyObject* morph_top_hat(Call& c) { return morph(c, morphology::top_hat); }
PyObject* morph_black_hat(Call& c) { return morph(c, morphology::black_hat); }

PyObject* gaussian_smoothing_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    const double sigma = c.real("sigma");
    return c.compute([&] { return filters::gaussian_smoothing(dem, filters::gaussian_radius(sigma), sigma); });
}

PyObject* feature_preserving_smoothing_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    filters::FeaturePreservingParams p;
    p.radius = 2;
    p.iterations = c.count("iterations");
    p.threshold = c.real("threshold");
    return c.compute([&] { return filters::feature_preserving_smoothing(dem, p); });
}

PyObject* sobel_edge_compute(Call& c) {
    const auto& data = c.float_grid("data");
    return c.compute([&] { return filters::sobel_edge(data); });
}

PyObject* laplacian_compute(Call& c) {
    const auto& data = c.float_grid("data");
    return c.compute([&] { return filters::laplacian(data); });
}

// Docstring sections shared by the rows below.
#define OLV_MORPH_SECTIONS                                                   \
    "Parameters\n"                                                           \
    "----------\n"                                                           \
    "data : ndarray of float64, shape (rows, cols)\n"                        \
    "    Values; NaN marks missing cells.\n"                                 \
    "radius : int\n"                                                         \
    "    Half-size of the square structuring element in cells, > 0.\n"      \
    "\n"                                                                     \
    OLV_DOC_RETURNS                                                          \
    "ndarray of float64, shape (rows, cols)\n"                               \
    "    The result; NaN on a border ``radius`` cells wide (per erosion or\n" \
    "    dilation step) and wherever the element covers a NaN cell.\n"      \
    "\n"                                                                     \
    OLV_DOC_RAISES_ARRAY("data", "; ``radius`` 0 (\"Invalid parameter: radius = 0\n"       \
                         "    (structuring element radius must be at least 1)\")")       \
    "\n"                                                                     \
    OLV_DOC_EXAMPLES

#define OLV_FOCAL_SECTIONS                                                   \
    "Every cell, border included, takes the statistic of the non-NaN values\n" \
    "of its window that lie inside the grid.\n"                              \
    "\n"                                                                     \
    "Parameters\n"                                                           \
    "----------\n"                                                           \
    "data : ndarray of float64, shape (rows, cols)\n"                        \
    "    Values; NaN marks missing cells, which are skipped.\n"             \
    "radius : int\n"                                                         \
    "    Window half-size in cells, > 0; a radius past the grid makes every\n" \
    "    window the whole grid.\n"                                           \
    "circular : bool\n"                                                      \
    "    False: a square of side 2 * radius + 1; True: the cells with\n"     \
    "    dr**2 + dc**2 <= radius**2.\n"                                      \
    "\n"                                                                     \
    OLV_DOC_RETURNS                                                          \
    "ndarray of float64, shape (rows, cols)\n"

#define OLV_FOCAL_TAIL                                                       \
    "    NaN only where the window holds no valid value.\n"                 \
    "\n"                                                                     \
    OLV_DOC_RAISES_ARRAY("data", "; ``radius`` 0\n"                          \
                         "    (\"Algorithm error: Focal radius must be > 0\")") \
    "\n"                                                                     \
    OLV_DOC_EXAMPLES

#define OLV_EDGE_SECTIONS                                                    \
    "Parameters\n"                                                           \
    "----------\n"                                                           \
    "data : ndarray of float64, shape (rows, cols)\n"                        \
    "    Any grid (elevations, an index, an image); NaN marks missing cells.\n" \
    "\n"                                                                     \
    OLV_DOC_RETURNS                                                          \
    "ndarray of float64, shape (rows, cols)\n"

// The family's rows: text signature, docstring, wrapper.
Rows filters_rows() {
    // clang-format off
    static constexpr Row rows[] = {
        {"morph_erode(data, radius=1)",
            "Morphological erosion with square kernel.\n"
            "\n"
            "Each cell takes the minimum of the square window of half-size ``radius``.\n"
            "\n"
            OLV_MORPH_SECTIONS
            ">>> olvanta.morph_erode(np.arange(25.0).reshape(5, 5))[2, 2]\n"
            "np.float64(6.0)",
            morph_erode},
        {"morph_dilate(data, radius=1)",
            "Morphological dilation with square kernel.\n"
            "\n"
            "Each cell takes the maximum of the square window of half-size ``radius``.\n"
            "\n"
            OLV_MORPH_SECTIONS
            ">>> olvanta.morph_dilate(np.arange(25.0).reshape(5, 5))[2, 2]\n"
            "np.float64(18.0)",
            morph_dilate},
        {"morph_opening(data, radius=1)",
            "Morphological opening (erosion followed by dilation).\n"
            "\n"
            "The dilation runs on the erosion's result, whose NaN border widens\n"
            "the border again: each step leaves ``radius`` more cells NaN.\n"
            "\n"
            OLV_MORPH_SECTIONS
            ">>> olvanta.morph_opening(np.arange(25.0).reshape(5, 5))[2, 2]\n"
            "np.float64(12.0)",
            morph_opening},
        {"morph_closing(data, radius=1)",
            "Morphological closing (dilation followed by erosion).\n"
            "\n"
            "The erosion runs on the dilation's result, whose NaN border widens\n"
            "the border again: each step leaves ``radius`` more cells NaN.\n"
            "\n"
            OLV_MORPH_SECTIONS
            ">>> olvanta.morph_closing(np.arange(25.0).reshape(5, 5))[2, 2]\n"
            "np.float64(12.0)",
            morph_closing},
        {"morph_gradient(data, radius=1)",
            "Morphological gradient (dilation minus erosion).\n"
            "\n"
            "Per cell the dilation minus the erosion; NaN where either is NaN.\n"
            "\n"
            OLV_MORPH_SECTIONS
            ">>> olvanta.morph_gradient(np.arange(25.0).reshape(5, 5))[2, 2]\n"
            "np.float64(12.0)",
            morph_gradient},
        {"morph_top_hat(data, radius=1)",
            "Top-hat transform (original minus opening). Extracts bright features.\n"
            "\n"
            "Per cell the value minus the opening; NaN where either is NaN.\n"
            "\n"
            OLV_MORPH_SECTIONS
            ">>> olvanta.morph_top_hat(np.arange(25.0).reshape(5, 5))[2, 2]\n"
            "np.float64(0.0)",
            morph_top_hat},
        {"morph_black_hat(data, radius=1)",
            "Black-hat transform (closing minus original). Extracts dark features.\n"
            "\n"
            "Per cell the closing minus the value; NaN where either is NaN.\n"
            "\n"
            OLV_MORPH_SECTIONS
            ">>> olvanta.morph_black_hat(np.arange(25.0).reshape(5, 5))[2, 2]\n"
            "np.float64(0.0)",
            morph_black_hat},
        {"focal_mean(data, radius=1, circular=False)",
            "Focal mean statistic.\n"
            "\n"
            OLV_FOCAL_SECTIONS
            "    Mean of the valid values in the window around each cell.\n"
            OLV_FOCAL_TAIL
            ">>> olvanta.focal_mean(np.arange(1.0, 10.0).reshape(3, 3))\n"
            "array([[3. , 3.5, 4. ],\n"
            "       [4.5, 5. , 5.5],\n"
            "       [6. , 6.5, 7. ]])",
            focal_mean},
        {"focal_std(data, radius=1, circular=False)",
            "Focal standard deviation.\n"
            "\n"
            OLV_FOCAL_SECTIONS
            "    Population standard deviation (divisor n) of the valid values in the window around each cell.\n"
            OLV_FOCAL_TAIL
            ">>> olvanta.focal_std(np.arange(1.0, 10.0).reshape(3, 3))\n"
            "array([[1.58113883, 1.70782513, 1.58113883],\n"
            "       [2.5       , 2.5819889 , 2.5       ],\n"
            "       [1.58113883, 1.70782513, 1.58113883]])",
            focal_std},
        {"focal_range(data, radius=1, circular=False)",
            "Focal range (max - min).\n"
            "\n"
            OLV_FOCAL_SECTIONS
            "    Maximum minus minimum of the valid values in the window around each cell.\n"
            OLV_FOCAL_TAIL
            ">>> olvanta.focal_range(np.arange(1.0, 10.0).reshape(3, 3))\n"
            "array([[4., 5., 4.],\n"
            "       [7., 8., 7.],\n"
            "       [4., 5., 4.]])",
            focal_range},
        {"focal_min(data, radius=1, circular=False)",
            "Focal minimum statistic.\n"
            "\n"
            OLV_FOCAL_SECTIONS
            "    Minimum of the valid values in the window around each cell.\n"
            OLV_FOCAL_TAIL
            ">>> olvanta.focal_min(np.arange(1.0, 10.0).reshape(3, 3))\n"
            "array([[1., 1., 2.],\n"
            "       [1., 1., 2.],\n"
            "       [4., 4., 5.]])",
            focal_min},
        {"focal_max(data, radius=1, circular=False)",
            "Focal maximum statistic.\n"
            "\n"
            OLV_FOCAL_SECTIONS
            "    Maximum of the valid values in the window around each cell.\n"
            OLV_FOCAL_TAIL
            ">>> olvanta.focal_max(np.arange(1.0, 10.0).reshape(3, 3))\n"
            "array([[5., 6., 6.],\n"
            "       [8., 9., 9.],\n"
            "       [8., 9., 9.]])",
            focal_max},
        {"focal_sum(data, radius=1, circular=False)",
            "Focal sum statistic.\n"
            "\n"
            OLV_FOCAL_SECTIONS
            "    Sum of the valid values in the window around each cell.\n"
            OLV_FOCAL_TAIL
            ">>> olvanta.focal_sum(np.arange(1.0, 10.0).reshape(3, 3))\n"
            "array([[12., 21., 16.],\n"
            "       [27., 45., 33.],\n"
            "       [24., 39., 28.]])",
            focal_sum},
        {"focal_median(data, radius=1, circular=False)",
            "Focal median statistic.\n"
            "\n"
            OLV_FOCAL_SECTIONS
            "    Median (the mean of the two middle values for an even count) of the valid values in the window around each cell.\n"
            OLV_FOCAL_TAIL
            ">>> olvanta.focal_median(np.arange(1.0, 10.0).reshape(3, 3))\n"
            "array([[3. , 3.5, 4. ],\n"
            "       [4.5, 5. , 5.5],\n"
            "       [6. , 6.5, 7. ]])",
            focal_median},
        {"feature_preserving_smoothing_compute(dem, cell_size=1.0, iterations=3, threshold=15.0)",
            "Feature-preserving DEM smoothing.\n"
            "\n"
            "After Sun et al. (2007): surface normals are averaged over a 5x5 window\n"
            "with weights that drop to 0 beyond ``threshold`` degrees of difference,\n"
            "then elevations are moved to fit the smoothed normals; both steps are\n"
            "repeated ``iterations`` times. Breaks of slope sharper than the\n"
            "threshold are kept.\n"
            "\n"
            OLV_DOC_DEM_PARAMS(", which stay NaN and freeze the cells next to them",
                               "Cell size in the elevation's units")
            "iterations : int\n"
            "    Rounds of normal smoothing and elevation update, > 0.\n"
            "threshold : float\n"
            "    Largest angle in degrees between normals that are averaged.\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    Smoothed elevations; the one-cell border keeps its input values and\n"
            "    NaN cells stay NaN. Planes come back unchanged.\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("dem", "; ``iterations`` 0\n"
                                 "    (\"Algorithm error: Iterations must be > 0\")")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> dem = np.tile(np.arange(6.0), (6, 1))\n"
            ">>> bool(np.allclose(olvanta.feature_preserving_smoothing_compute(dem), dem))\n"
            "True",
            feature_preserving_smoothing_compute},
        {"gaussian_smoothing_compute(dem, cell_size=1.0, sigma=1.0)",
            "Gaussian smoothing of a DEM.\n"
            "\n"
            "A separable convolution with a Gaussian truncated at max(1, ceil(3 sigma))\n"
            "cells; weights are renormalised where the kernel meets NaN cells or\n"
            "leaves the grid, so borders are smoothed from the cells that exist.\n"
            "\n"
            OLV_DOC_DEM_PARAMS(", which stay NaN and are left out of their neighbours' sums",
                               "Cell size in map units (not used: ``sigma`` is in cells)")
            "sigma : float\n"
            "    Standard deviation of the kernel in cells; 0 or less uses half the\n"
            "    kernel radius 1 (0.5 cells).\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    Smoothed values, computed up to the border; NaN where ``dem`` is NaN.\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("dem", "")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> dem = np.full((5, 5), 3.0); dem[2, 2] = np.nan\n"
            ">>> out = olvanta.gaussian_smoothing_compute(dem)\n"
            ">>> round(float(out[0, 0]), 12), bool(np.isnan(out[2, 2]))\n"
            "(3.0, True)",
            gaussian_smoothing_compute},
        {"sobel_edge_compute(data)",
            "Sobel edge detection (gradient magnitude).\n"
            "\n"
            "sqrt(Gx**2 + Gy**2) of the 3x3 Sobel sums in raw grid units (not divided\n"
            "by 8 or by a cell size). NaN neighbours read as 0; the centre is not read.\n"
            "\n"
            OLV_EDGE_SECTIONS
            "    Gradient magnitude; NaN on the one-cell border.\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("data", "; fewer than 3 rows or columns\n"
                                 "    (\"Algorithm error: Sobel requires at least 3x3 raster\")")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> olvanta.sobel_edge_compute(np.tile(np.arange(3.0), (3, 1)))\n"
            "array([[nan, nan, nan],\n"
            "       [nan,  8., nan],\n"
            "       [nan, nan, nan]])",
            sobel_edge_compute},
        {"laplacian_compute(data)",
            "Laplacian edge detection (second derivative).\n"
            "\n"
            "The four-neighbour stencil N + S + W + E - 4 * centre in raw grid units.\n"
            "\n"
            OLV_EDGE_SECTIONS
            "    The Laplacian; NaN on the one-cell border and where the centre or a\n"
            "    side neighbour is NaN (diagonals are not read).\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("data", "; fewer than 3 rows or columns\n"
                                 "    (\"Algorithm error: Laplacian requires at least 3x3 raster\")")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> dem = np.zeros((3, 3)); dem[1, 1] = 1.0\n"
            ">>> float(olvanta.laplacian_compute(dem)[1, 1])\n"
            "-4.0",
            laplacian_compute},
    };
    // clang-format on
    return rows;
}

}  // namespace olv::py::bind
