// flow_accumulation: number of upstream cells draining through each D8 cell.
//
// Topological accumulation (Kahn's ordering of the flow graph, as in
// Jenson & Domingue 1988 without the recursion): indegrees are counted, the
// cells nobody drains into are stacked in row-major order, and a cell passes
// its count plus one to its target once all its own donors are done; a
// target that becomes ready is handled next in place of the donor, so a
// flow path is followed without touching the stack.
// Cost: linear (three passes), one byte of indegree per cell and a stack of
// cell indices. Counts are whole numbers, exact in doubles, so the result
// does not depend on the visiting order.
// Codes outside 1..8 and targets off the grid pass nothing on. Cells on a
// cycle of a malformed grid never become ready: they and the cells below
// them keep the partial counts they received.
#include <vector>

#include "algorithms/hydrology/hydrology.hpp"

namespace olv::hydrology {

RasterF64 flow_accumulation(const RasterU8& fdir) {
    const std::size_t rows = fdir.rows(), cols = fdir.cols(), n = rows * cols;
    RasterF64 out = fdir.with_same_meta<double>(rows, cols);
    double* acc = out.mutable_data();
    const std::uint8_t* code = fdir.data();

    std::vector<std::uint8_t> indegree(n, 0);  // at most 8 donors
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) {
            const std::ptrdiff_t t = d8_target(code[r * cols + c], r, c, rows, cols);
            if (t >= 0) ++indegree[static_cast<std::size_t>(t)];
        }

    std::vector<std::size_t> stack;
    stack.reserve(n / 4 + 16);
    for (std::size_t i = 0; i < n; ++i)
        if (indegree[i] == 0) stack.push_back(i);
    while (!stack.empty()) {
        std::size_t s = stack.back();
        stack.pop_back();
        std::size_t r = s / cols, c = s % cols;
        for (;;) {
            const std::ptrdiff_t t = d8_target(code[s], r, c, rows, cols);
            if (t < 0) break;
            const auto tu = static_cast<std::size_t>(t);
            acc[tu] += acc[s] + 1.0;
            if (indegree[tu] > 0) --indegree[tu];
            if (indegree[tu] != 0) break;
            r = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(r) + kD8[code[s]].dr);
            c = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(c) + kD8[code[s]].dc);
            s = tu;
        }
    }
    return out;
}

}  // namespace olv::hydrology
