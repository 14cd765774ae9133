// flow_accumulation: number of upstream cells draining through each D8 cell.
//
// Topological accumulation (Kahn's ordering of the flow graph; Jenson &
// Domingue 1988 without the recursion): indegrees are counted, and a cell
// passes its count plus one to its target once all its own donors are done;
// a target that becomes ready is handled next, so a flow path is followed
// without any stack. Counts are whole numbers, exact in doubles, so the
// result does not depend on the visiting order.
// Cost: linear; two row-parallel passes (codes with in-grid targets,
// indegrees), one walk visiting each cell once. Two bytes per cell besides
// the output.
// Codes outside 1..8 and targets off the grid pass nothing on. Cells on a
// cycle of a malformed grid never become ready: they and the cells below
// them keep the partial counts they received.
#include <vector>

#include "algorithms/hydrology/hydrology.hpp"
#include "core/parallel.hpp"

namespace olv::hydrology {

RasterF64 flow_accumulation(const RasterU8& fdir) {
    const std::size_t rows = fdir.rows(), cols = fdir.cols(), n = rows * cols;
    RasterF64 out = fdir.with_same_meta<double>(rows, cols);
    if (n == 0) return out;
    double* acc = out.mutable_data();

    const std::vector<std::uint8_t> flows = d8_inner_codes(fdir);
    // Indegree: the neighbours whose code points here (at most 8). Inside
    // the grid each neighbour is compared with the one code that points back
    // (north-west neighbour: south-east, and so on), a loop over whole rows
    // that vectorises; edge cells test which neighbours exist.
    std::vector<std::uint8_t> indegree(n);
    auto edge_cell = [&](std::size_t r, std::size_t c) {
        std::uint8_t d = 0;
        for_each_d8_neighbour(r, c, rows, cols, [&](std::size_t m, int k) { d += flows[m] == d8_back(k); });
        indegree[r * cols + c] = d;
    };
    parallel_rows(rows, cols, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
            if (r == 0 || r + 1 == rows || cols < 3) {
                for (std::size_t c = 0; c < cols; ++c) edge_cell(r, c);
                continue;
            }
            const std::uint8_t* up = flows.data() + (r - 1) * cols;
            const std::uint8_t* mid = up + cols;
            const std::uint8_t* dn = mid + cols;
            std::uint8_t* out = indegree.data() + r * cols;
            for (std::size_t c = 1; c + 1 < cols; ++c)
                out[c] = static_cast<std::uint8_t>((up[c - 1] == 8) + (up[c] == 7) + (up[c + 1] == 6) + (mid[c - 1] == 1) +
                                                   (mid[c + 1] == 5) + (dn[c - 1] == 2) + (dn[c] == 3) + (dn[c + 1] == 4));
            edge_cell(r, 0);
            edge_cell(r, cols - 1);
        }
    });
    std::ptrdiff_t off[9];
    d8_offsets(cols, off);

    // Every cell nobody drains into starts a walk down its flow path; the
    // walk hands on the count and goes on while the next cell has received
    // from all its donors. Cells are taken in row-major order.
    for (std::size_t i = 0; i < n; ++i) {
        if (indegree[i] != 0) continue;
        std::size_t s = i;
        indegree[s] = 0xFF;  // taken
        while (flows[s]) {
            const std::size_t t = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(s) + off[flows[s]]);
            acc[t] += acc[s] + 1.0;
            if (--indegree[t] != 0) break;
            indegree[t] = 0xFF;
            s = t;
        }
    }
    return out;
}

}  // namespace olv::hydrology
