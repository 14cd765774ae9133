// Pieces k-means and ISODATA share: the valid cells, the quantile start,
// the nearest-centroid assignment and the class raster.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/classification/classification.hpp"

namespace olv::classification {

// The values of the finite cells in row-major order.
struct ValidCells {
    std::vector<double> value;
    std::size_t size() const { return value.size(); }
};
ValidCells gather_valid(const RasterF64& raster);

// Centroid j of k: the sorted value at floor(n / 2k) + floor(j n / k),
// capped at n - 1 (the middle of k equal-count slices). n > 0.
std::vector<double> quantile_start(const std::vector<double>& values, std::size_t k);

// Member counts and value sums per cluster from one assignment.
struct ClusterSums {
    std::vector<std::size_t> count;
    std::vector<double> sum;
};

// Assigns every value to its nearest centroid (the smallest |v - c_j|, ties
// to the lowest j; a value no centroid is finitely near goes to cluster 0)
// into `label` when it is given and, when `sums` is given, counts and sums
// the members. Runs in parallel over fixed chunks whose sums are joined in
// chunk order, so the result does not depend on the number of threads.
void assign(const std::vector<double>& values, const std::vector<double>& centroids,
            std::vector<std::uint32_t>* label, ClusterSums* sums);

// The class raster: at each valid cell its nearest centroid's index + 1
// (the cluster assign() gives the value), NaN elsewhere. With no centroids
// every valid cell is class 1.
RasterF64 class_raster(const RasterF64& raster, const std::vector<double>& centroids);

}  // namespace olv::classification
