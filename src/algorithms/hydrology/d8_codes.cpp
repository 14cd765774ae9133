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
        for (std::size_t r = r0; r < r1; ++r) {
            const std::uint8_t* in = code + r * cols;
            std::uint8_t* out = flows.data() + r * cols;
            if (r == 0 || r + 1 == rows || cols < 3) {
                for (std::size_t c = 0; c < cols; ++c) out[c] = d8_target(in[c], r, c, rows, cols) >= 0 ? in[c] : 0;
                continue;
            }
            // Inside the grid every code 1..8 names an in-grid neighbour.
            for (std::size_t c = 1; c + 1 < cols; ++c)
                out[c] = static_cast<std::uint8_t>(in[c] - 1u) < 8u ? in[c] : std::uint8_t{0};
            for (const std::size_t c : {std::size_t{0}, cols - 1})
                out[c] = d8_target(in[c], r, c, rows, cols) >= 0 ? in[c] : 0;
        }
    });
    return flows;
}

}  // namespace olv::hydrology
