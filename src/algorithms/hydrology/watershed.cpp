// watershed: basin labels by breadth-first search up the D8 flow tree.
//
// Each seed (a pour point, or every outlet of the grid) takes a label and the
// search climbs to every unlabelled neighbour that drains into a labelled
// cell (first in, first out). A cell is labelled once, so a pour point lying
// upstream of another keeps its own basin.
// Outlets in all-basins mode: cells whose code is not 1..8 or whose target
// lies off the grid, labelled 1, 2, ... in row-major order. Pour points are
// numbered from 1 in list order; one outside the grid is skipped but uses up
// its number.
// Cost: linear (one visit per labelled cell), a queue of cell indices.
#include <vector>

#include "algorithms/hydrology/hydrology.hpp"

namespace olv::hydrology {

RasterI32 watershed(const RasterU8& fdir, const std::vector<PourPoint>& pour_points) {
    const std::size_t rows = fdir.rows(), cols = fdir.cols();
    RasterI32 out = fdir.with_same_meta<std::int32_t>(rows, cols);
    std::int32_t* label = out.mutable_data();
    const std::uint8_t* code = fdir.data();

    std::vector<std::size_t> queue;  // FIFO: read position `head`
    if (!pour_points.empty()) {
        std::int32_t next = 0;
        for (const auto& p : pour_points) {
            ++next;
            if (p.row >= rows || p.col >= cols) continue;
            const std::size_t i = p.row * cols + p.col;
            label[i] = next;
            queue.push_back(i);
        }
    } else {
        std::int32_t next = 0;
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < cols; ++c)
                if (d8_target(code[r * cols + c], r, c, rows, cols) < 0) {
                    label[r * cols + c] = ++next;
                    queue.push_back(r * cols + c);
                }
    }

    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::size_t p = queue[head];
        const std::int32_t l = label[p];
        for_each_d8_neighbour(p / cols, p % cols, rows, cols, [&](std::size_t n, int k) {
            if (label[n] == 0 && code[n] == d8_back(k)) {  // n drains to p
                label[n] = l;
                queue.push_back(n);
            }
        });
    }
    return out;
}

}  // namespace olv::hydrology
