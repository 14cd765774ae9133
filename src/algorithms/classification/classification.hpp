// Unsupervised classification of a single band: k-means and ISODATA.
//
// Both are one-dimensional (each cell is one value) and deterministic (the
// start is taken from quantiles of the data). A valid cell is a finite
// value; the result holds cluster index + 1 (1, 2, 3, ...) at valid cells
// and NaN elsewhere, with the input's transform and CRS and nodata NaN.
#pragma once

#include <cstddef>

#include "core/error.hpp"
#include "core/grid.hpp"

namespace olv::classification {

// Convergence threshold on the largest centroid move, as the Python
// functions fix it.
inline constexpr double kTolerance = 0.001;

struct KmeansParams {
    std::size_t k = 5;
    std::size_t max_iterations = 100;
    double tolerance = kTolerance;
};

struct IsodataParams {
    std::size_t initial_k = 5;
    std::size_t min_k = 2;
    std::size_t max_k = 10;
    std::size_t max_iterations = 50;
    std::size_t min_samples = 10;
    double max_std_dev = 10.0;
    double merge_distance = 5.0;
    double tolerance = kTolerance;
};

Result<RasterF64> kmeans_raster(const RasterF64& raster, const KmeansParams& params);
Result<RasterF64> isodata(const RasterF64& raster, const IsodataParams& params);

}  // namespace olv::classification
