// The skeleton the multiple-flow accumulations share: valid cells are taken
// from highest to lowest (a stable order: equal heights in row-major order),
// each starting with one unit of flow and handing everything it holds to its
// neighbours in proportion to weights w_k (D8 order, east first) that the
// method computes from the cell's height z and its neighbours' heights e_k
// (NaN for missing or off-grid neighbours). A cell whose weights sum to 0
// keeps its flow. Finally every valid cell loses its own unit (never below
// 0); missing cells hold 0.
// Cost: one sort of the valid cells (parallel), then one visit per cell.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include <tbb/parallel_sort.h>

#include "algorithms/hydrology/routing.hpp"

namespace olv::hydrology::detail {

// Cell size scaled distance factor of each D8 neighbour (east first).
inline constexpr double kD8Distance[8] = {1.0, kSqrt2, 1.0, kSqrt2, 1.0, kSqrt2, 1.0, kSqrt2};
// Contour length factor of each D8 neighbour in the MFD weights.
inline constexpr double kContourLength[8] = {0.5, 0.354, 0.5, 0.354, 0.5, 0.354, 0.5, 0.354};

// Repairs MFD-style weights w_k = base_k^p whose sum over- or underflowed:
// when the sum is 0 or not finite while some base is positive, every
// weight becomes (base_k / largest base)^p. Normal sums are left untouched.
inline void rescale_power_weights(const double base[8], double p, double w[8], double& sum) {
    if (sum > 0.0 && std::isfinite(sum)) return;
    double top = 0.0;
    for (int k = 0; k < 8; ++k) top = base[k] > top ? base[k] : top;
    if (!(top > 0.0)) return;
    sum = 0.0;
    for (int k = 0; k < 8; ++k) {
        w[k] = base[k] > 0.0 ? std::pow(base[k] / top, p) : 0.0;
        sum += w[k];
    }
}

// weights(z, e, w) fills w[8] and returns their sum.
template <class Weights>
RasterF64 route_highest_first(const RasterF64& dem, Weights&& weights) {
    const std::size_t rows = dem.rows(), cols = dem.cols(), n = rows * cols;
    RasterF64 out = dem.with_same_meta<double>(rows, cols);
    out.set_nodata(std::nan(""));
    double* a = out.mutable_data();
    const double* z = dem.data();

    struct Cell {
        double z;
        std::size_t i;
    };
    std::vector<Cell> order;
    order.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (dem.is_missing_value(z[i])) continue;
        order.push_back({z[i], i});
        a[i] = 1.0;
    }
    tbb::parallel_sort(order.begin(), order.end(),
                       [](const Cell& p, const Cell& q) { return p.z > q.z || (p.z == q.z && p.i < q.i); });

    std::ptrdiff_t off[9];
    d8_offsets(cols, off);
    const bool has_nodata = dem.nodata().has_value();
    double e[8], w[8];
    for (const Cell& p : order) {
        const std::size_t r = p.i / cols, c = p.i % cols;
        if (!has_nodata && r > 0 && c > 0 && r + 1 < rows && c + 1 < cols) {
            for (int k = 0; k < 8; ++k) e[k] = z[static_cast<std::ptrdiff_t>(p.i) + off[k + 1]];  // NaN: missing
        } else {
            d8_neighbour_heights(dem, r, c, e);
        }
        const double sum = weights(p.z, e, w);
        if (!(sum > 0.0)) continue;
        const double ap = a[p.i];
        for (int k = 0; k < 8; ++k)
            if (w[k] > 0.0) a[static_cast<std::ptrdiff_t>(p.i) + off[k + 1]] += ap * w[k] / sum;
    }
    for (const Cell& p : order) a[p.i] = a[p.i] > 1.0 ? a[p.i] - 1.0 : 0.0;
    return out;
}

}  // namespace olv::hydrology::detail
