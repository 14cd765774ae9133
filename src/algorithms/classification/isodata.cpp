// ISODATA (Ball & Hall 1965) on the values of one band: k-means whose
// clusters are dropped, split and merged as it iterates.
//
// Ball, G.H. & Hall, D.J. (1965) ISODATA, a novel method of data analysis
// and pattern classification. Stanford Research Institute.
//
// From the quantile start with initial_k clusters, each iteration (K the
// number of centroids at its start):
//   1. assign every valid value to its nearest centroid;
//   2. drop the clusters with fewer than min_samples members, renumber the
//      kept ones in order, move each to the mean of its members, and send
//      the members of dropped clusters to the nearest kept centroid;
//   3. split, while fewer than max_k clusters exist, every cluster with more
//      than 2 min_samples members whose deviation sigma exceeds max_std_dev:
//      c becomes c - sigma/2 and c + sigma/2 is appended;
//   4. merge, while more than min_k exist, each cluster with the first later
//      one closer than merge_distance (one merge per cluster per iteration);
//   5. stop when the number of centroids is still K and no centroid moved by
//      tolerance or more.
// When every cluster falls below min_samples, no centroid is left: the
// iterations stop and every valid cell is class 1. Finally every valid cell
// takes its nearest final centroid.
// Cost: O(n min(k, log k)) per iteration plus one pass for the deviations.
#include <cmath>
#include <limits>

#include "algorithms/classification/clustering.hpp"

namespace olv::classification {

Result<RasterF64> isodata(const RasterF64& raster, const IsodataParams& params) {
    if (params.initial_k < 2) return Error::algorithm("ISODATA requires initial_k >= 2");
    const ValidCells cells = gather_valid(raster);
    if (cells.size() < params.initial_k) return Error::algorithm("Not enough valid pixels for ISODATA");
    const std::vector<double>& values = cells.value;
    std::vector<double> centroids = quantile_start(values, params.initial_k);
    std::vector<std::uint32_t> label;
    ClusterSums sums;
    for (std::size_t it = 0; it < params.max_iterations; ++it) {
        const std::vector<double> old = centroids;
        assign(values, centroids, &label, &sums);
        // Drop.
        std::vector<double> kept;
        std::vector<std::uint32_t> renumber(centroids.size(), std::numeric_limits<std::uint32_t>::max());
        for (std::size_t j = 0; j < centroids.size(); ++j) {
            if (sums.count[j] < params.min_samples) continue;
            renumber[j] = static_cast<std::uint32_t>(kept.size());
            kept.push_back(sums.sum[j] / static_cast<double>(sums.count[j]));
        }
        if (kept.empty()) {
            return class_raster(raster, {});
        }
        if (kept.size() < centroids.size()) {
            std::vector<std::uint32_t> moved;
            for (std::size_t i = 0; i < values.size(); ++i) label[i] = renumber[label[i]];
            // Members of dropped clusters go to the nearest kept centroid.
            std::vector<double> orphan_values;
            std::vector<std::size_t> orphan_at;
            for (std::size_t i = 0; i < values.size(); ++i) {
                if (label[i] == std::numeric_limits<std::uint32_t>::max()) {
                    orphan_values.push_back(values[i]);
                    orphan_at.push_back(i);
                }
            }
            assign(orphan_values, kept, &moved, nullptr);
            for (std::size_t m = 0; m < orphan_at.size(); ++m) label[orphan_at[m]] = moved[m];
        }
        centroids = std::move(kept);
        // Split.
        if (centroids.size() < params.max_k) {
            const std::size_t K = centroids.size();
            std::vector<std::size_t> count(K, 0);
            std::vector<double> ss(K, 0.0);
            for (std::size_t i = 0; i < values.size(); ++i) {
                const double d = values[i] - centroids[label[i]];
                ++count[label[i]];
                ss[label[i]] += d * d;
            }
            std::vector<std::pair<std::size_t, double>> chosen;
            for (std::size_t j = 0; j < K; ++j) {
                if (count[j] <= 2 * params.min_samples) continue;
                const double sigma = std::sqrt(ss[j] / static_cast<double>(count[j]));
                if (sigma > params.max_std_dev && K + chosen.size() < params.max_k) chosen.push_back({j, sigma});
            }
            for (const auto& [j, sigma] : chosen) {
                const double c = centroids[j];
                centroids[j] = c - sigma / 2.0;
                centroids.push_back(c + sigma / 2.0);
            }
        }
        // Merge.
        if (centroids.size() > params.min_k) {
            std::vector<double> merged;
            std::vector<bool> absorbed(centroids.size(), false);
            for (std::size_t i = 0; i < centroids.size(); ++i) {
                if (absorbed[i]) continue;
                std::size_t j = i + 1;
                while (j < centroids.size() &&
                       (absorbed[j] || !(std::fabs(centroids[i] - centroids[j]) < params.merge_distance)))
                    ++j;
                if (j < centroids.size()) {
                    merged.push_back((centroids[i] + centroids[j]) / 2.0);
                    absorbed[j] = true;
                } else {
                    merged.push_back(centroids[i]);
                }
            }
            centroids = std::move(merged);
        }
        // Convergence.
        double shift = std::numeric_limits<double>::infinity();
        if (centroids.size() == old.size()) {
            shift = 0.0;
            for (std::size_t j = 0; j < old.size(); ++j) {
                const double d = std::fabs(old[j] - centroids[j]);
                if (!std::isnan(d)) shift = std::max(shift, d);
            }
        }
        if (shift < params.tolerance) break;
    }
    return class_raster(raster, centroids);
}

}  // namespace olv::classification
