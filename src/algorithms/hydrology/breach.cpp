// breach_depressions: least-cost breaching of every pit.
//
// Lindsay, J.B. (2016) Efficient hybrid breaching-filling sink removal
// methods for flow path enforcement in digital elevation models.
// Hydrological Processes 30(6), 846-857.
//
// Pits are the valid interior cells no higher than any of their eight valid
// neighbours (flat cells included), listed in row-major order from the input.
// For each pit, at its current height z_p, a Dijkstra search grows over valid
// cells with step cost max(W(n) - z_p, 0) times the step length (1, or sqrt 2
// on the diagonals), in the fill neighbour order (NW, N, NE, W, E, SW, S, SE)
// and on the shared value heap, whose fixed mechanics decide among paths of
// equal cost. The first popped cell other than the pit that lies on the grid's
// outer ring or below z_p is the outlet; the path cells c_1..c_n (next to the
// pit up to the outlet) are lowered to z_p + i/(n+1) (z_o - z_p) where that
// lowers them by at most max_depth. A search that runs out of cells changes
// nothing. What is left is then filled by the priority flood (step 1e-5).
//
// Cost: each search touches only the cells it reaches and resets only those,
// on search arrays allocated once. A pit whose 8-connected valid region
// touches no outer-ring cell and holds nothing below z_p cannot find an
// outlet and is skipped (regions only ever get lower, so their minimum is
// kept up to date). Valid cells walled off from the edge by missing cells
// keep their breached heights after the fill.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "algorithms/hydrology/fill_engine.hpp"
#include "algorithms/hydrology/routing.hpp"
#include "algorithms/hydrology/value_heap.hpp"

namespace olv::hydrology {
namespace {

constexpr double kFillWeight[8] = {kSqrt2, 1.0, kSqrt2, 1.0, 1.0, kSqrt2, 1.0, kSqrt2};

// 8-connected regions of valid cells: a label per cell, and per region
// whether it reaches the outer ring and its lowest height.
struct Regions {
    std::vector<std::uint32_t> label;  // UINT32_MAX on missing cells
    std::vector<std::uint8_t> on_ring;
    std::vector<double> lowest;
};

Regions label_regions(const double* w, const std::vector<std::uint8_t>& valid, std::size_t rows,
                      std::size_t cols) {
    Regions g;
    const std::size_t n = rows * cols;
    g.label.assign(n, std::numeric_limits<std::uint32_t>::max());
    std::vector<std::size_t> stack;
    for (std::size_t s = 0; s < n; ++s) {
        if (!valid[s] || g.label[s] != std::numeric_limits<std::uint32_t>::max()) continue;
        const auto id = static_cast<std::uint32_t>(g.on_ring.size());
        bool ring = false;
        double low = w[s];
        g.label[s] = id;
        stack.push_back(s);
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            const std::size_t r = i / cols, c = i % cols;
            ring = ring || r == 0 || c == 0 || r + 1 == rows || c + 1 == cols;
            low = w[i] < low ? w[i] : low;
            detail::for_each_fill_neighbour(r, c, rows, cols, [&](std::size_t m, int) {
                if (valid[m] && g.label[m] == std::numeric_limits<std::uint32_t>::max()) {
                    g.label[m] = id;
                    stack.push_back(m);
                }
            });
        }
        g.on_ring.push_back(ring);
        g.lowest.push_back(low);
    }
    return g;
}

// Per-pit search state over the whole grid, reset cell by cell after each
// search. Index is a cell index type wide enough for the grid.
template <class Index>
class BreachSearch {
public:
    BreachSearch(double* w, const std::vector<std::uint8_t>& valid, std::size_t rows, std::size_t cols,
                 const BreachParams& p)
        : w_(w), valid_(valid), rows_(rows), cols_(cols), p_(p), cost_(rows * cols, kUnreached),
          back_(rows * cols), length_(rows * cols), visited_(rows * cols, 0) {}

    // Breaches pit `pit`; returns the lowered cells' new lowest height, or
    // +infinity when nothing changed.
    double breach(std::size_t pit) {
        const double zp = w_[pit];
        double lowest = std::numeric_limits<double>::infinity();
        cost_[pit] = 0.0;
        length_[pit] = 0;
        touched_.push_back(static_cast<Index>(pit));
        heap_.push({0.0, pit});
        while (!heap_.empty()) {
            const detail::HeapEntry e = heap_.pop();
            if (visited_[e.i]) continue;
            visited_[e.i] = 1;
            const std::size_t r = e.i / cols_, c = e.i % cols_;
            if (e.i != pit && (r == 0 || c == 0 || r + 1 == rows_ || c + 1 == cols_ || w_[e.i] < zp)) {
                lowest = carve(pit, e.i, zp);
                break;
            }
            if (length_[e.i] >= p_.max_length) continue;
            const double here = cost_[e.i];
            const Index len = static_cast<Index>(length_[e.i] + 1);
            detail::for_each_fill_neighbour(r, c, rows_, cols_, [&](std::size_t m, int k) {
                if (visited_[m] || !valid_[m]) return;
                const double rise = w_[m] - zp;
                const double nc = here + (rise > 0.0 ? rise : 0.0) * kFillWeight[k];
                if (nc < cost_[m]) {
                    if (cost_[m] == kUnreached) touched_.push_back(static_cast<Index>(m));
                    cost_[m] = nc;
                    back_[m] = static_cast<Index>(e.i);
                    length_[m] = len;
                    heap_.push({nc, m});
                }
            });
        }
        for (const Index i : touched_) {
            cost_[i] = kUnreached;
            visited_[i] = 0;
        }
        touched_.clear();
        heap_.clear();
        return lowest;
    }

private:
    static constexpr double kUnreached = std::numeric_limits<double>::max();

    double carve(std::size_t pit, std::size_t outlet, double zp) {
        path_.clear();
        for (std::size_t i = outlet; i != pit; i = back_[i]) path_.push_back(static_cast<Index>(i));
        const std::size_t n = path_.size();  // outlet first
        const double zo = w_[outlet];
        double lowest = std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t step = n - j;  // c_step, 1 = next to the pit
            const double t = zp + (static_cast<double>(step) / static_cast<double>(n + 1)) * (zo - zp);
            double& h = w_[path_[j]];
            if (t < h && h - t <= p_.max_depth) {
                h = t;
                lowest = t < lowest ? t : lowest;
            }
        }
        return lowest;
    }

    double* w_;
    const std::vector<std::uint8_t>& valid_;
    std::size_t rows_, cols_;
    const BreachParams& p_;
    std::vector<double> cost_;
    std::vector<Index> back_, length_;
    std::vector<std::uint8_t> visited_;
    std::vector<Index> touched_, path_;
    detail::ValueHeap heap_;
};

template <class Index>
void breach_pits(double* w, const std::vector<std::uint8_t>& valid, const std::vector<std::size_t>& pits,
                 std::size_t rows, std::size_t cols, const BreachParams& p) {
    Regions regions = label_regions(w, valid, rows, cols);
    BreachSearch<Index> search(w, valid, rows, cols, p);
    for (const std::size_t pit : pits) {
        const std::uint32_t g = regions.label[pit];
        if (!regions.on_ring[g] && !(regions.lowest[g] < w[pit])) continue;  // no outlet to find
        const double low = search.breach(pit);
        if (low < regions.lowest[g]) regions.lowest[g] = low;
    }
}

}  // namespace

RasterF64 breach_depressions(const RasterF64& dem, const BreachParams& params) {
    const std::size_t rows = dem.rows(), cols = dem.cols(), n = rows * cols;
    RasterF64 out = dem.with_same_meta_uninit<double>();
    out.set_nodata(dem.nodata());
    double* w = out.mutable_data();
    if (n == 0) return out;
    std::memcpy(w, dem.data(), n * sizeof(double));

    std::vector<std::uint8_t> valid(n);
    for (std::size_t i = 0; i < n; ++i) valid[i] = !dem.is_missing_value(w[i]);
    std::vector<std::size_t> pits;
    if (rows >= 3 && cols >= 3) {
        for (std::size_t r = 1; r + 1 < rows; ++r) {
            for (std::size_t c = 1; c + 1 < cols; ++c) {
                const std::size_t i = r * cols + c;
                if (!valid[i]) continue;
                bool pit = true;
                detail::for_each_fill_neighbour(r, c, rows, cols,
                                                [&](std::size_t m, int) { pit = pit && valid[m] && w[i] <= w[m]; });
                if (pit) pits.push_back(i);
            }
        }
    }
    if (!pits.empty()) {
        if (n < std::numeric_limits<std::uint32_t>::max())
            breach_pits<std::uint32_t>(w, valid, pits, rows, cols, params);
        else
            breach_pits<std::uint64_t>(w, valid, pits, rows, cols, params);
    }
    if (!params.fill_remaining) return out;

    RasterF64 filled = priority_flood(out, kFloodEpsilon);
    double* f = filled.mutable_data();
    for (std::size_t i = 0; i < n; ++i)
        if (valid[i] && std::isnan(f[i])) f[i] = w[i];  // walled off from the edge: keeps its breached height
    return filled;
}

}  // namespace olv::hydrology
