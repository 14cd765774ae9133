// K-means (Lloyd 1982) on the values of one band.
//
// Lloyd, S.P. (1982) Least squares quantization in PCM. IEEE Trans. Inf.
// Theory 28(2).
//
// Start: the quantile start (clustering.hpp). Each iteration assigns every
// valid value to its nearest centroid (ties to the lowest index), moves each
// non-empty cluster's centroid to the mean of its members (an empty cluster
// keeps its centroid) and stops once the largest move is below `tolerance`.
// The classes written are those of the last assignment, made against the
// centroids before the last move (the iterations only count and sum; the
// classes are assigned once, straight into the result); with max_iterations
// 0 every valid cell is class 1.
// Cost: one selection pass for the start, then O(n min(k, log k)) per
// iteration.
#include <cmath>

#include "algorithms/classification/clustering.hpp"

namespace olv::classification {

Result<RasterF64> kmeans_raster(const RasterF64& raster, const KmeansParams& params) {
    const std::size_t k = params.k;
    if (k < 2) return Error::algorithm("K-means requires k >= 2");
    const ValidCells cells = gather_valid(raster);
    if (cells.size() < k)
        return Error::algorithm("Not enough valid pixels (" + std::to_string(cells.size()) + ") for " +
                                std::to_string(k) + " clusters");
    std::vector<double> centroids = quantile_start(cells.value, k);
    // The centroids of the last assignment (none before the first: class 1).
    std::vector<double> assigned;
    ClusterSums sums;
    for (std::size_t it = 0; it < params.max_iterations; ++it) {
        assign(cells.value, centroids, nullptr, &sums);
        assigned = centroids;
        double shift = 0.0;
        for (std::size_t j = 0; j < k; ++j) {
            if (sums.count[j] == 0) continue;
            const double mean = sums.sum[j] / static_cast<double>(sums.count[j]);
            shift = std::max(shift, std::fabs(mean - centroids[j]));
            centroids[j] = mean;
        }
        if (params.tolerance > shift) break;
    }
    return class_raster(raster, assigned);
}

}  // namespace olv::classification
