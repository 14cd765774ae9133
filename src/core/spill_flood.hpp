// Ordered flooding to the spill level (priority flood with no increment).
//
// Barnes, R., Lehman, C. & Mulla, D. (2014) Priority-flood: An optimal
// depression-filling and watershed-labeling algorithm for digital elevation
// models. Computers & Geosciences 62, 117-127.
//
// From seed cells (which keep their height), the lowest open cell next to
// the flooded region is taken next and gets max(its height, the level it
// was reached from); the result is the lowest surface without enclosed
// depressions, O(c) = max(Z(c), min over 8-neighbours O(n)). The level of a
// cell does not depend on the order in which equal heights are taken, so
// any min-heap serves. Flooding can be resumed with new seeds: cells already
// flooded keep their level.
// Cost: O(n log n) for n cells reached, each pushed once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/min_heap.hpp"

namespace olv {

class SpillFlood {
public:
    // `z` is read through the flood's lifetime; `out` receives the levels of
    // flooded cells; cells for which `blocked(i)` holds are never entered.
    template <class Blocked>
    SpillFlood(const double* z, double* out, std::size_t rows, std::size_t cols, Blocked&& blocked)
        : z_(z), out_(out), rows_(rows), cols_(cols), closed_(rows * cols, 0) {
        for (std::size_t i = 0; i < rows * cols; ++i) closed_[i] = blocked(i) ? 2 : 0;
    }

    bool reached(std::size_t i) const { return closed_[i] == 1; }
    bool blocked(std::size_t i) const { return closed_[i] == 2; }

    // Seeds cell i at its own height (ignored when already closed).
    void seed(std::size_t i) {
        if (closed_[i]) return;
        closed_[i] = 1;
        out_[i] = z_[i];
        heap_.push(z_[i], i);
    }

    // Floods everything reachable from the seeds given so far.
    void run() {
        while (!heap_.empty()) {
            const auto [v, i] = heap_.pop();
            const std::size_t r = i / cols_, c = i % cols_;
            for (int dr = -1; dr <= 1; ++dr) {
                for (int dc = -1; dc <= 1; ++dc) {
                    if ((dr == 0 && dc == 0) || (dr < 0 && r == 0) || (dc < 0 && c == 0) ||
                        (dr > 0 && r + 1 == rows_) || (dc > 0 && c + 1 == cols_))
                        continue;
                    const std::size_t j = (r + static_cast<std::size_t>(dr + 1) - 1) * cols_ +
                                          (c + static_cast<std::size_t>(dc + 1) - 1);
                    if (closed_[j]) continue;
                    closed_[j] = 1;
                    out_[j] = z_[j] > v ? z_[j] : v;
                    heap_.push(out_[j], j);
                }
            }
        }
    }

private:
    const double* z_;
    double* out_;
    std::size_t rows_, cols_;
    std::vector<std::uint8_t> closed_;  // 0 open, 1 flooded, 2 blocked
    MinHeap heap_;
};

}  // namespace olv
