// flow_path_length: distance along each cell's D8 path to the end of the path.
//
// From every cell the path is walked downstream, adding 1 per straight step
// and sqrt 2 per diagonal step (cell widths; the cell size does not scale
// it), until a cell without outflow or the last cell before the path leaves
// the grid. Each cell's steps are added in path order from the cell itself,
// so every cell's sum is rounded exactly as a walk from it would round it.
//
// A malformed grid may hold cycles. A walk is capped at rows*cols + 1 steps,
// which only a walk caught in a cycle reaches. Such cells are found first in
// one linear pass (a path ending in a cycle marks every cell on it), and
// their capped length is computed from the step counts of the path before
// the cycle, the whole turns of the cycle and the part of a turn that
// remains, in time proportional to the path and the cycle instead of the cap.
// Cost: the sum of the path lengths, rows in parallel; every cell finite.
#include <limits>
#include <vector>

#include "algorithms/hydrology/hydrology.hpp"
#include "core/parallel.hpp"

namespace olv::hydrology {
namespace {

enum : std::uint8_t { kUnknown = 0, kOnPath = 1, kEnds = 2, kCycle = 3, kIntoCycle = 4 };

// Marks cells whose walk ends (kEnds), cells on a cycle (kCycle) and cells
// whose path runs into a cycle (kIntoCycle). Linear: each cell is put on a
// path once.
std::vector<std::uint8_t> classify(const std::uint8_t* code, std::size_t rows, std::size_t cols) {
    const std::size_t n = rows * cols;
    std::vector<std::uint8_t> state(n, kUnknown);
    std::vector<std::size_t> path;
    for (std::size_t start = 0; start < n; ++start) {
        if (state[start] != kUnknown) continue;
        path.clear();
        std::size_t i = start;
        std::uint8_t verdict = kEnds;
        for (;;) {
            state[i] = kOnPath;
            path.push_back(i);
            const std::ptrdiff_t t = d8_target(code[i], i / cols, i % cols, rows, cols);
            if (t < 0) {
                verdict = kEnds;
                break;
            }
            i = static_cast<std::size_t>(t);
            if (state[i] == kOnPath) {  // closed a new cycle: mark it
                std::size_t j = i;
                do {
                    state[j] = kCycle;
                    j = static_cast<std::size_t>(d8_target(code[j], j / cols, j % cols, rows, cols));
                } while (j != i);
                verdict = kIntoCycle;
                break;
            }
            if (state[i] != kUnknown) {
                verdict = state[i] == kEnds ? kEnds : kIntoCycle;
                break;
            }
        }
        for (std::size_t p : path)
            if (state[p] == kOnPath) state[p] = verdict;
    }
    return state;
}

// Capped length of a walk from cell i that runs into a cycle: cap steps in all.
double capped_length(std::size_t i, const std::uint8_t* code, const std::vector<std::uint8_t>& state,
                     std::size_t rows, std::size_t cols, std::uint64_t cap) {
    auto next = [&](std::size_t j) {
        return static_cast<std::size_t>(d8_target(code[j], j / cols, j % cols, rows, cols));
    };
    auto diagonal = [&](std::size_t j) { return (code[j] & 1u) == 0; };
    std::uint64_t straight = 0, diag = 0, steps = 0;
    while (state[i] != kCycle && steps < cap) {  // the path up to the cycle
        (diagonal(i) ? diag : straight) += 1;
        ++steps;
        i = next(i);
    }
    if (steps < cap) {
        std::uint64_t cyc_len = 0, cyc_straight = 0, cyc_diag = 0;
        std::size_t j = i;
        do {
            (diagonal(j) ? cyc_diag : cyc_straight) += 1;
            ++cyc_len;
            j = next(j);
        } while (j != i);
        const std::uint64_t turns = (cap - steps) / cyc_len;
        straight += turns * cyc_straight;
        diag += turns * cyc_diag;
        steps += turns * cyc_len;
        while (steps < cap) {
            (diagonal(i) ? diag : straight) += 1;
            ++steps;
            i = next(i);
        }
    }
    return static_cast<double>(straight) + static_cast<double>(diag) * kSqrt2;
}

}  // namespace

RasterF64 flow_path_length(const RasterU8& fdir) {
    const std::size_t rows = fdir.rows(), cols = fdir.cols();
    RasterF64 out = fdir.with_same_meta_uninit<double>();
    out.set_nodata(std::numeric_limits<double>::quiet_NaN());
    double* dst = out.mutable_data();
    const std::uint8_t* code = fdir.data();
    const std::vector<std::uint8_t> state = classify(code, rows, cols);
    const std::uint64_t cap = static_cast<std::uint64_t>(rows) * cols + 1;
    const std::vector<std::uint8_t> flows = d8_inner_codes(fdir);
    std::ptrdiff_t off[9];
    d8_offsets(cols, off);
    parallel_rows(rows, cols * 64, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t i = r0 * cols, e = r1 * cols; i < e; ++i) {
            if (state[i] != kEnds) {
                dst[i] = capped_length(i, code, state, rows, cols, cap);
                continue;
            }
            double length = 0.0;
            for (std::size_t j = i; flows[j]; j = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(j) + off[flows[j]]))
                length += kD8[flows[j]].weight;
            dst[i] = length;
        }
    });
    return out;
}

}  // namespace olv::hydrology
