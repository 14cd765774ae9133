// Ordered growth of a filled surface from its outlets (Dijkstra 1959 order).
//
// The surface W(c) = max(Z(c), min over neighbours of W(n) + step) is grown
// from the outlets: a cell is settled when no lower offer can reach it any
// more, and a settled cell offers W + step to its neighbours. Two kinds of
// settlement (the split follows Barnes et al. 2014, "improved" variant):
// - an offer at or below a cell's own height settles it at once (nothing can
//   go below Z), and such cells are handled from a plain stack;
// - a raised cell (inside a depression or flat) waits in a min-heap and is
//   settled when it comes off the heap with its current value.
// Handling a settled cell out of height order only hands out offers earlier;
// every offer is at least the height of the cell that makes it plus a
// positive step, so a cell popped from the heap with the lowest value can no
// longer be lowered. With steps that raise every reachable height (checked
// by ordered_fill_applies) the fixed point is unique, so this is the surface
// that the Planchon-Darboux sweeps and the step-by-step priority-flood reach.
// Cost: one visit per cell; heap work only for raised cells, O(k log k).
#include "algorithms/hydrology/ordered_fill.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <vector>

namespace olv::hydrology::detail {
namespace {

struct Entry {
    double v;
    std::size_t i;
};
struct Later {
    bool operator()(const Entry& a, const Entry& b) const { return a.v > b.v; }
};

}  // namespace

bool ordered_fill_applies(const RasterF64& dem, double min_step, double max_rise) {
    if (!(min_step >= 0.0) || !std::isfinite(min_step) || !std::isfinite(max_rise)) return false;
    double maxabs = 0.0;
    const double* z = dem.data();
    for (std::size_t i = 0, n = dem.size(); i < n; ++i) {
        const double v = z[i];
        if (dem.is_missing_value(v)) continue;
        if (!std::isfinite(v)) return false;
        maxabs = std::max(maxabs, std::fabs(v));
    }
    const double bound = maxabs + max_rise;
    if (!(bound < 1e300)) return false;
    if (min_step == 0.0) return true;  // no additions: the plain spill-height fill
    return min_step >= std::nextafter(bound, std::numeric_limits<double>::infinity()) - bound;
}

void ordered_fill(double* w, const double* z, std::size_t rows, std::size_t cols, const double step[8]) {
    if (rows == 0 || cols == 0) return;
    std::ptrdiff_t off[8];
    for (int k = 0; k < 8; ++k) off[k] = kFillDr[k] * static_cast<std::ptrdiff_t>(cols) + kFillDc[k];
    std::vector<std::size_t> stack;
    stack.reserve(4096);
    std::vector<Entry> storage;
    storage.reserve(4096);
    std::priority_queue<Entry, std::vector<Entry>, Later> heap(Later{}, std::move(storage));

    auto offer = [&](std::size_t n, double h) {
        const double zn = z[n];
        const double v = zn >= h ? zn : h;
        if (v < w[n]) {  // false for NaN (missing) and for outlets (w = z <= v)
            w[n] = v;
            if (v == zn)
                stack.push_back(n);
            else
                heap.push({v, n});
        }
    };
    // Every cell but the outlets lies inside the grid edge, so only outlets
    // need the bounds test.
    auto spread_interior = [&](std::size_t i) {
        const double wi = w[i];
        for (int k = 0; k < 8; ++k) offer(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + off[k]), wi + step[k]);
    };
    auto drain_stack = [&] {
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            spread_interior(i);
        }
    };

    // The outlets, listed before anything else settles.
    std::vector<std::size_t> outlets;
    for (std::size_t i = 0, n = rows * cols; i < n; ++i)
        if (w[i] < kUnresolved) outlets.push_back(i);  // NaN compares false
    for (const std::size_t i : outlets) {
        const std::size_t r = i / cols, c = i % cols;
        if (r > 0 && c > 0 && r + 1 < rows && c + 1 < cols) {
            spread_interior(i);
        } else {
            for (int k = 0; k < 8; ++k) {
                const std::ptrdiff_t nr = static_cast<std::ptrdiff_t>(r) + kFillDr[k];
                const std::ptrdiff_t nc = static_cast<std::ptrdiff_t>(c) + kFillDc[k];
                if (nr < 0 || nc < 0 || nr >= static_cast<std::ptrdiff_t>(rows) ||
                    nc >= static_cast<std::ptrdiff_t>(cols))
                    continue;
                offer(static_cast<std::size_t>(nr) * cols + static_cast<std::size_t>(nc), w[i] + step[k]);
            }
        }
        drain_stack();
    }
    while (!heap.empty()) {
        const Entry e = heap.top();
        heap.pop();
        if (e.v > w[e.i]) continue;  // superseded by a lower offer
        spread_interior(e.i);
        drain_stack();
    }
}

}  // namespace olv::hydrology::detail
