// d8_inner_codes: a direction grid's codes with every outflow that leaves
// the grid (or is not a code 1..8) replaced by 0, so that walks down the
// flow paths need no bounds tests: a non-zero byte always names an in-grid
// neighbour. One pass, rows in parallel.
#include "algorithms/hydrology/hydrology.hpp"
#include "core/parallel.hpp"

namespace olv::hydrology {

std::vector<std::uint8_t> d8_inner_codes(const RasterU8& fdir) {
    const std::size_t rows = fdir.rows(), cols = fdir.cols();
    std::vector<std::uint8_t> flows(rows * cols);
    const std::uint8_t* code = fdir.data();
    parallel_rows(rows, cols, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r)
            for (std::size_t c = 0; c < cols; ++c) {
                const std::size_t i = r * cols + c;
                flows[i] = d8_target(code[i], r, c, rows, cols) >= 0 ? code[i] : 0;
            }
    });
    return flows;
}

}  // namespace olv::hydrology
