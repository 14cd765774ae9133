// priority_flood: depression filling from the grid edge in order of height.
//
// Barnes, R., Lehman, C. & Mulla, D. (2014) Priority-flood: An optimal
// depression-filling and watershed-labeling algorithm for digital elevation
// models. Computers & Geosciences 62, 117-127 (with the epsilon variant).
//
// Valid edge cells start the flood; the lowest open cell is taken next and
// every open neighbour gets max(its height, taken + epsilon). Only valid
// cells are ever reached, so a valid region walled off from the edge by
// missing cells stays NaN. Equal heights come off the heap in the order its
// mechanics give (a binary min-heap keyed by value alone: insertion sifts
// up while the parent is greater; removal sinks the hole to the bottom
// taking the smaller child, the right one on ties, then sifts up), so the
// epsilon increments on flats are reproducible bit for bit.
//
// The taken order only decides which neighbour claims a cell first, and the
// first claimant is always a lowest one, so the result is the fixed point
//     O(c) = max(Z(c), min over valid neighbours of O(n) + epsilon)
// grown from the edge. Whenever epsilon is 0, or large enough to raise every
// height that can occur (checked up front), the flood's surface is the
// greatest fixed point (unique when epsilon > 0), which the raster-pass
// relaxation of fill_relaxation.cpp reaches, with the ordered growth of
// ordered_fill.cpp as the bounded fallback; otherwise the step-by-step heap
// runs.
//
// Cost: the relaxation's few visits per cell (see fill_relaxation.cpp); the
// step-by-step heap O(n log n), each cell pushed at most once, with one byte
// per cell and the heap (16 bytes per entry) besides the output grid.
// Missing cells (NaN, or within machine epsilon of nodata) keep their value.
#include <cmath>
#include <limits>
#include <vector>

#include "algorithms/hydrology/hydrology.hpp"
#include "algorithms/hydrology/fill_engine.hpp"
#include "algorithms/hydrology/value_heap.hpp"
#include "core/parallel.hpp"

namespace olv::hydrology {
RasterF64 priority_flood_by_heap(const RasterF64& dem, double epsilon) {
    const std::size_t rows = dem.rows(), cols = dem.cols();
    RasterF64 out = dem.with_same_meta_uninit<double>();
    out.set_nodata(dem.nodata());
    double* o = out.mutable_data();
    const double* z = dem.data();
    std::vector<std::uint8_t> closed(rows * cols, 0);
    detail::ValueHeap heap;
    heap.reserve(2 * (rows + cols));
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cols; ++c) {
            const std::size_t i = r * cols + c;
            if (dem.is_missing_value(z[i])) {
                closed[i] = 1;
                o[i] = z[i];
            } else if (r == 0 || c == 0 || r + 1 == rows || c + 1 == cols) {
                heap.push({z[i], i});
                closed[i] = 1;
                o[i] = z[i];
            } else {
                o[i] = std::numeric_limits<double>::quiet_NaN();
            }
        }
    }
    std::ptrdiff_t off[8];
    neighbour_offsets(kRowMajorOrder, cols, off);
    auto visit = [&](std::size_t n, double b) {
        if (closed[n]) return;
        closed[n] = 1;
        const double v = b > z[n] ? b : z[n];
        o[n] = v;
        heap.push({v, n});
    };
    std::uint32_t pops = 0;
    while (!heap.empty()) {
        if ((++pops & 0xFFFF) == 0) check_interrupt();
        const detail::HeapEntry e = heap.pop();
        const double b = e.v + epsilon;
        const std::size_t r = e.i / cols, c = e.i % cols;
        if (r > 0 && c > 0 && r + 1 < rows && c + 1 < cols) {
            for (int k = 0; k < 8; ++k) visit(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(e.i) + off[k]), b);
        } else {
            detail::for_each_fill_neighbour(r, c, rows, cols, [&](std::size_t m, int) { visit(m, b); });
        }
    }
    return out;
}

RasterF64 priority_flood(const RasterF64& dem, double epsilon) {
    const std::size_t rows = dem.rows(), cols = dem.cols();
    RasterF64 out = dem.with_same_meta_uninit<double>();
    out.set_nodata(dem.nodata());
    double* o = out.mutable_data();
    const double* z = dem.data();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Only valid grid-edge cells start the flood.
    const double max_abs = detail::seed_fill(dem, o, false);
    const double step[8] = {epsilon, epsilon, epsilon, epsilon, epsilon, epsilon, epsilon, epsilon};
    if (!detail::fill_fixed_point(dem, o, max_abs, false, step, static_cast<double>(dem.size()) * epsilon))
        return priority_flood_by_heap(dem, epsilon);
    parallel_rows(rows, cols, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t i = r0 * cols; i < r1 * cols; ++i) {
            if (dem.is_missing_value(z[i]))
                o[i] = z[i];  // missing cells keep their raw value
            else if (o[i] == detail::kUnresolved)
                o[i] = nan;  // walled off from the edge by missing cells
        }
    });
    return out;
}

}  // namespace olv::hydrology
