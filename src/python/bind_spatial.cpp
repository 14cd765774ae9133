// Python faces of the spatial-analysis family: point interpolation,
// unsupervised classification, patches and landscape metrics, GLCM texture.
#include <string>
#include <tuple>

#include "algorithms/classification/classification.hpp"
#include "algorithms/interpolation/interpolation.hpp"
#include "algorithms/landscape/landscape.hpp"
#include "algorithms/texture/texture.hpp"
#include "python/rows.hpp"
#include "python/spatial_docs.hpp"

namespace olv::py::bind {

namespace {

// The sample points of an interpolation call and the grid it describes.
struct PointGrid {
    // Filled in input order, one entry per row of points_xy: x and y come from its two columns and
    // value from the matching row of values.
    std::vector<interpolation::SamplePoint> points;
    // Grid size in cells, read from the grid_rows and grid_cols keywords. Both default to 100 in
    // the registered signatures.
    std::size_t rows = 0, cols = 0;
    // Set by point_grid so that row 0 is the top of the grid and y falls as the row index grows.
    GeoTransform transform;
};

// Reads and checks the point arrays and grid keywords that the three interpolation wrappers share,
// so each wrapper only adds its own parameters. Both shapes are checked before any data is read:
// points_xy must be (N, 2) and values (N, 1), with the same N. N = 0 passes these checks and gives
// an empty point list.
PointGrid point_grid(Call& c) {
    PyArrayObject* xy = c.float_array("points_xy");
    PyArrayObject* values = c.float_array("values");
    const npy_intp n = PyArray_DIM(xy, 0);
    if (PyArray_DIM(xy, 1) != 2) raise(PyExc_ValueError, "points_xy must have shape (N, 2)");
    if (PyArray_DIM(values, 0) != n || PyArray_DIM(values, 1) != 1)
        raise(PyExc_ValueError, "values must have shape (N, 1)");
    // Either C or Fortran order is accepted because the copy below steps through each array by its
    // own byte strides rather than assuming a layout.
    auto contiguous = [](PyArrayObject* a) { return PyArray_IS_C_CONTIGUOUS(a) || PyArray_IS_F_CONTIGUOUS(a); };
    if (!contiguous(xy)) raise(PyExc_ValueError, "points_xy must be contiguous");
    if (!contiguous(values)) raise(PyExc_ValueError, "values must be contiguous");
    PointGrid g;
    // Char pointers let the strides, which are counted in bytes, be added directly. Each element
    // found that way is then read as a double.
    const auto* pxy = static_cast<const char*>(PyArray_DATA(xy));
    const auto* pv = static_cast<const char*>(PyArray_DATA(values));
    // s0 steps from one point to the next and s1 from a point's x to its y. For a C-ordered
    // float64 (N, 2) array s0 is 16 and s1 is 8; for a Fortran-ordered one s0 is 8 and s1 is 8N.
    const npy_intp s0 = PyArray_STRIDE(xy, 0), s1 = PyArray_STRIDE(xy, 1), sv = PyArray_STRIDE(values, 0);
    g.points.resize(static_cast<std::size_t>(n));
    for (npy_intp i = 0; i < n; ++i) {
        auto& p = g.points[static_cast<std::size_t>(i)];
        p.x = *reinterpret_cast<const double*>(pxy + i * s0);
        p.y = *reinterpret_cast<const double*>(pxy + i * s0 + s1);
        p.value = *reinterpret_cast<const double*>(pv + i * sv);
    }
    g.rows = static_cast<std::size_t>(c.count("grid_rows"));
    g.cols = static_cast<std::size_t>(c.count("grid_cols"));
    const double cs = c.real("cellsize");
    g.transform.origin_x = 0.0;
    // One cellsize serves both axes, with x starting at 0 and the top edge at y = rows * cellsize.
    // For rows = 100 and cellsize 1.0 the top edge is y = 100 and row r covers y from 100 - r down
    // to 99 - r, so sample coordinates are read in that frame.
    g.transform.origin_y = static_cast<double>(g.rows) * cs;
    g.transform.pixel_width = cs;
    // The negative pixel height makes y decrease as the row index rises.
    g.transform.pixel_height = -cs;
    return g;
}

}  // namespace

// Inverse distance weighting with the caller's power. The points, grid size and transform are
// passed on unchanged from point_grid.
PyObject* idw_interpolation(Call& c) {
    const PointGrid g = point_grid(c);
    interpolation::IdwParams p;
    p.power = c.real("power");
    // Fixed here rather than exposed as a Python keyword.
    p.snap_distance = 1e-10;
    p.rows = g.rows;
    p.cols = g.cols;
    p.transform = g.transform;
    // The lambda captures the locals g and p by reference, so it must not outlive this call.
    return c.compute([&] { return interpolation::idw(g.points, p); });
}

PyObject* nearest_neighbor_interpolation(Call& c) {
    const PointGrid g = point_grid(c);
    // Aggregate initialisation: the three values fill NearestNeighborParams in its declared field
    // order, so reordering that struct's fields would change which value lands where.
    const interpolation::NearestNeighborParams p{g.rows, g.cols, g.transform};
    return c.compute([&] { return interpolation::nearest_neighbor(g.points, p); });
}

PyObject* natural_neighbor_interpolation(Call& c) {
    const PointGrid g = point_grid(c);
    // Positional, as in the nearest-neighbour case: the transform, the two fixed integers and the
    // grid size are matched to NaturalNeighborParams by declaration order. The two integers are
    // not Python keywords.
    const interpolation::NaturalNeighborParams p{g.transform, 20, 11, g.rows, g.cols};
    return c.compute([&] { return interpolation::natural_neighbor(g.points, p); });
}

// Clusters the cells of one float grid into k classes. The iteration cap comes from the caller;
// the convergence tolerance comes from the library constant kTolerance, not from a keyword.
PyObject* kmeans_compute(Call& c) {
    const auto& data = c.float_grid("data");
    classification::KmeansParams p;
    p.k = static_cast<std::size_t>(c.count("k"));
    p.max_iterations = static_cast<std::size_t>(c.count("max_iterations"));
    p.tolerance = classification::kTolerance;
    return c.compute([&] { return classification::kmeans_raster(data, p); });
}

// Reads only initial_k and max_iterations; every other IsodataParams field keeps its default.
PyObject* isodata_compute(Call& c) {
    const auto& data = c.float_grid("data");
    classification::IsodataParams p;
    p.initial_k = static_cast<std::size_t>(c.count("initial_k"));
    p.max_iterations = static_cast<std::size_t>(c.count("max_iterations"));
    return c.compute([&] { return classification::isodata(data, p); });
}

PyObject* label_patches_compute(Call& c) {
    const auto& g = c.float_grid("classification");
    // The flag goes straight to label_patches_f64 as its connectivity switch. The registered
    // signature defaults it to True.
    const bool eight = c.flag("connectivity8");
    // The explicit return type lets the lambda return either the library's error or a tuple of the
    // label raster and the patch count.
    return c.compute([&]() -> Result<std::tuple<RasterF64, std::uint64_t>> {
        auto r = landscape::label_patches_f64(g, eight);
        // An error result is returned as is, before value() is read.
        if (!r.ok()) return r.error();
        auto [labels, n] = std::move(r).value();
        // The count is cast to std::uint64_t, so the tuple's integer type stays fixed whatever
        // type n has.
        return std::make_tuple(std::move(labels), static_cast<std::uint64_t>(n));
    });
}

// Computes whole-grid metrics once and returns six values in this order: shdi, sidi, num_patches,
// num_classes, total_area_m2, total_cells. The three counts are widened to uint64.
PyObject* landscape_metrics_compute(Call& c) {
    const auto& g = c.float_grid("classification");
    return c.compute([&]() -> Result<std::tuple<double, double, std::uint64_t, std::uint64_t, double, std::uint64_t>> {
        auto r = landscape::landscape_metrics(g);
        if (!r.ok()) return r.error();
        // A reference into r is enough here because the tuple is built before r goes out of scope.
        const auto& m = r.value();
        return std::make_tuple(m.shdi, m.sidi, static_cast<std::uint64_t>(m.num_patches),
                               static_cast<std::uint64_t>(m.num_classes), m.total_area_m2,
                               static_cast<std::uint64_t>(m.total_cells));
    });
}

namespace {
// A moving-window statistic of a classification with a `radius`.
template <class F>
PyObject* class_window(Call& c, F statistic) {
    const auto& g = c.float_grid("classification");
    // A count of cells. The registered signatures default it to 3 for all three window statistics.
    const auto radius = static_cast<std::size_t>(c.count("radius"));
    // statistic is called as statistic(grid, radius), so any function passed in must accept those
    // two arguments and return something compute takes.
    return c.compute([&] { return statistic(g, radius); });
}
}  // namespace

// These three wrappers differ only in the landscape function handed to class_window. All of them
// read the classification and radius keywords.
PyObject* patch_density_compute(Call& c) { return class_window(c, landscape::patch_density); }
PyObject* shannon_diversity_compute(Call& c) { return class_window(c, landscape::shannon_diversity); }
PyObject* simpson_diversity_compute(Call& c) { return class_window(c, landscape::simpson_diversity); }

// The texture name is checked before the GLCM computation starts, so an unknown name raises
// ValueError without running it.
PyObject* haralick_glcm_compute(Call& c) {
    const auto& data = c.float_grid("data");
    texture::GlcmParams p;
    p.radius = static_cast<std::size_t>(c.count("radius"));
    p.distance = static_cast<std::size_t>(c.count("distance"));
    // The grey-level count is fixed by kGlcmLevels and is not a keyword.
    p.n_levels = texture::kGlcmLevels;
    const std::string name = c.text("texture");
    // glcm_texture_named gives an empty result for a name it does not know, and the check below
    // turns that into a ValueError that includes the name. The signature's default is "contrast".
    const auto t = texture::glcm_texture_named(name);
    if (!t) raise(PyExc_ValueError, "Unknown texture type: " + name);
    p.texture = *t;
    return c.compute([&] { return texture::haralick_glcm(data, p); });
}



// The family's rows: text signature, docstring, wrapper.
Rows spatial_rows() {
    // clang-format off
    static constexpr Row rows[] = {
        {"kmeans_compute(data, k=5, max_iterations=100)", kKmeansDoc, kmeans_compute},
        {"isodata_compute(data, initial_k=5, max_iterations=50)", kIsodataDoc, isodata_compute},
        {"idw_interpolation(points_xy, values, grid_rows=100, grid_cols=100, cellsize=1.0, power=2.0)",
            kIdwDoc, idw_interpolation},
        {"nearest_neighbor_interpolation(points_xy, values, grid_rows=100, grid_cols=100, cellsize=1.0)",
            kNearestDoc, nearest_neighbor_interpolation},
        {"natural_neighbor_interpolation(points_xy, values, grid_rows=100, grid_cols=100, cellsize=1.0)",
            kNaturalDoc, natural_neighbor_interpolation},
        {"label_patches_compute(classification, connectivity8=True)", kLabelDoc, label_patches_compute},
        {"shannon_diversity_compute(classification, radius=3)", kShannonDoc, shannon_diversity_compute},
        {"simpson_diversity_compute(classification, radius=3)", kSimpsonDoc, simpson_diversity_compute},
        {"patch_density_compute(classification, radius=3)", kPatchDensityDoc, patch_density_compute},
        {"landscape_metrics_compute(classification)", kLandscapeDoc, landscape_metrics_compute},
        {"haralick_glcm_compute(data, radius=3, distance=1, texture=\"contrast\")", kGlcmDoc, haralick_glcm_compute},
    };
    // clang-format on
    return rows;
}

}  // namespace olv::py::bind
