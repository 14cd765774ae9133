// Python faces of the neighbourhood filters: focal statistics, smoothing,
// edge filters and mathematical morphology.
#include "algorithms/filters/filters.hpp"
#include "algorithms/morphology/morphology.hpp"
#include "algorithms/statistics/focal.hpp"
#include "python/rows.hpp"

namespace olv::py::bind {
namespace {

using statistics::FocalStatistic;

// Shared by the seven focal_* wrappers, which differ only in the statistic kind. Radius and the
// circular flag are read from the call, so every focal signature in filters_rows must keep both
// names.
PyObject* focal(Call& c, FocalStatistic::Kind kind) {
    const auto& data = c.float_grid("data");
    statistics::FocalParams p;
    p.statistic.kind = kind;
    // radius is read as a non-negative count; circular switches from the square window to a
    // circular one.
    p.radius = c.count("radius");
    p.circular = c.flag("circular");
    return c.compute([&] { return statistics::focal_statistics(data, p); });
}

using MorphFn = Result<RasterF64> (*)(const RasterF64&, const morphology::StructuringElement&);
// The seven morphology wrappers share this body and pass the operation as a plain function pointer
// of type MorphFn. Every operation gets a square structuring element of the given radius.
PyObject* morph(Call& c, MorphFn fn) {
    const auto& data = c.float_grid("data");
    // The element is built before c.compute, so only the operation itself runs inside the
    // computation.
    const auto se = morphology::StructuringElement::square(c.count("radius"));
    return c.compute([&] { return fn(data, se); });
}

}  // namespace

// Each wrapper fixes one statistic; the Python name, the kind and the row in filters_rows must
// stay in step.
PyObject* focal_mean(Call& c) { return focal(c, FocalStatistic::Kind::Mean); }
PyObject* focal_std(Call& c) { return focal(c, FocalStatistic::Kind::StdDev); }
PyObject* focal_range(Call& c) { return focal(c, FocalStatistic::Kind::Range); }
PyObject* focal_min(Call& c) { return focal(c, FocalStatistic::Kind::Min); }
PyObject* focal_max(Call& c) { return focal(c, FocalStatistic::Kind::Max); }
PyObject* focal_sum(Call& c) { return focal(c, FocalStatistic::Kind::Sum); }
PyObject* focal_median(Call& c) { return focal(c, FocalStatistic::Kind::Median); }

// The same pattern for morphology; each operation's docstring gives how it combines erosion and
// dilation.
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
    // The kernel radius is derived from sigma by gaussian_radius rather than taken from the
    // caller, so sigma alone sets the kernel's reach.
    return c.compute([&] { return filters::gaussian_smoothing(dem, filters::gaussian_radius(sigma), sigma); });
}

PyObject* feature_preserving_smoothing_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    filters::FeaturePreservingParams p;
    // The neighbourhood radius is fixed at 2 and not exposed; only iterations and threshold come
    // from Python.
    p.radius = 2;
    p.iterations = c.count("iterations");
    p.threshold = c.real("threshold");
    return c.compute([&] { return filters::feature_preserving_smoothing(dem, p); });
}

// Sobel and Laplacian take only the grid, and no options are read.
PyObject* sobel_edge_compute(Call& c) {
    const auto& data = c.float_grid("data");
    return c.compute([&] { return filters::sobel_edge(data); });
}

PyObject* laplacian_compute(Call& c) {
    const auto& data = c.float_grid("data");
    return c.compute([&] { return filters::laplacian(data); });
}

// The family's rows: text signature, docstring, wrapper.
Rows filters_rows() {
    // clang-format off
    static constexpr Row rows[] = {
        {"morph_erode(data, radius=1)",
            "Morphological erosion with square kernel.", morph_erode},
        {"morph_dilate(data, radius=1)",
            "Morphological dilation with square kernel.", morph_dilate},
        {"morph_opening(data, radius=1)",
            "Morphological opening (erosion followed by dilation).", morph_opening},
        {"morph_closing(data, radius=1)",
            "Morphological closing (dilation followed by erosion).", morph_closing},
        {"morph_gradient(data, radius=1)",
            "Morphological gradient (dilation minus erosion).", morph_gradient},
        {"morph_top_hat(data, radius=1)",
            "Top-hat transform (original minus opening). Extracts bright features.", morph_top_hat},
        {"morph_black_hat(data, radius=1)",
            "Black-hat transform (closing minus original). Extracts dark features.", morph_black_hat},
        {"focal_mean(data, radius=1, circular=False)", "Focal mean statistic.", focal_mean},
        {"focal_std(data, radius=1, circular=False)", "Focal standard deviation.", focal_std},
        {"focal_range(data, radius=1, circular=False)", "Focal range (max - min).", focal_range},
        {"focal_min(data, radius=1, circular=False)", "Focal minimum statistic.", focal_min},
        {"focal_max(data, radius=1, circular=False)", "Focal maximum statistic.", focal_max},
        {"focal_sum(data, radius=1, circular=False)", "Focal sum statistic.", focal_sum},
        {"focal_median(data, radius=1, circular=False)", "Focal median statistic.", focal_median},
        {"feature_preserving_smoothing_compute(dem, cell_size=1.0, iterations=3, threshold=15.0)",
            "Feature-preserving DEM smoothing.", feature_preserving_smoothing_compute},
        {"gaussian_smoothing_compute(dem, cell_size=1.0, sigma=1.0)",
            "Gaussian smoothing of a DEM.", gaussian_smoothing_compute},
        {"sobel_edge_compute(data)",
            "Sobel edge detection (gradient magnitude).", sobel_edge_compute},
        {"laplacian_compute(data)",
            "Laplacian edge detection (second derivative).", laplacian_compute},
    };
    // clang-format on
    return rows;
}

}  // namespace olv::py::bind
