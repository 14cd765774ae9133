// Accumulated-cost distance from source cells (Dijkstra, 1959) over the
// 8-connected grid.
//
// Moving from a cell to a neighbour costs the mean of their two costs times
// the step length in cells (1 orthogonally, sqrt(2) diagonally); the cell
// size is not applied. A min-heap (core/min_heap.hpp) holds (distance, cell) entries;
// an entry whose distance is above the cell's recorded one is stale and
// skipped when popped, so no decrease-key is needed.
// Negative and NaN costs are impassable: such a cell is never entered, and a
// source standing on one reaches nothing but itself (its distance is 0).
// Sources off the grid are ignored.
// Cost: O(n log n), sequential.
// Result: +inf where nothing reaches.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "algorithms/terrain/landform.hpp"
#include "core/min_heap.hpp"

namespace olv::terrain {

Result<RasterF64> cost_distance(const RasterF64& cost, const std::vector<CellIndex>& sources) {
    const std::size_t rows = cost.rows(), cols = cost.cols();
    RasterF64 out = cost.with_same_meta_uninit<double>();
    out.set_nodata(std::numeric_limits<double>::quiet_NaN());
    double* dist = out.mutable_data();
    std::fill_n(dist, cost.size(), std::numeric_limits<double>::infinity());
    MinHeap heap;
    for (const CellIndex& s : sources) {
        if (s.row >= rows || s.col >= cols) continue;
        const std::size_t i = s.row * cols + s.col;
        dist[i] = 0.0;
        if (cost.at_flat(i) >= 0.0) heap.push(0.0, i);  // an impassable source spreads nothing
    }
    constexpr int kDr[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
    constexpr int kDc[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
    constexpr double kFactor[8] = {1.4142135623730951, 1.0, 1.4142135623730951, 1.0,
                                   1.0, 1.4142135623730951, 1.0, 1.4142135623730951};
    const auto icols = static_cast<std::ptrdiff_t>(cols);
    std::ptrdiff_t offset[8];
    for (int k = 0; k < 8; ++k) offset[k] = kDr[k] * icols + kDc[k];
    const double* c0 = cost.data();
    while (!heap.empty()) {
        const auto [d, i] = heap.pop();
        if (d > dist[i]) continue;  // stale
        const std::size_t r = i / cols, c = i % cols;
        const double here = c0[i];
        const bool inner = r > 0 && c > 0 && r + 1 < rows && c + 1 < cols;
        for (int k = 0; k < 8; ++k) {
            if (!inner && ((kDr[k] < 0 && r == 0) || (kDc[k] < 0 && c == 0) || (kDr[k] > 0 && r + 1 == rows) ||
                           (kDc[k] > 0 && c + 1 == cols)))
                continue;
            const auto j = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + offset[k]);
            const double there = c0[j];
            if (!(there >= 0.0)) continue;
            const double cand = d + (there + here) * 0.5 * kFactor[k];
            if (cand < dist[j]) {
                dist[j] = cand;
                heap.push(cand, j);
            }
        }
    }
    return out;
}

}  // namespace olv::terrain
