// Stream graph: the stream cells of a stream raster (value exactly 1) as
// nodes in row-major order, each linked to the stream node its D8 code
// points at; nodes whose code is not 1..8, points off the grid or at a
// non-stream cell are outlets. Upstream lists come out in increasing node
// number (a counting pass over the downstream links).
// Cost: O(rows * cols) for the scan and a cell-to-node lookup grid, then
// O(nodes) for the links.
#include "algorithms/fluvial/fluvial.hpp"
#include "core/d8.hpp"

namespace olv::fluvial {

double StreamGraph::step_length(std::size_t a, std::size_t b, double cell_size_m) const {
    const bool diagonal = cells[a].row != cells[b].row && cells[a].col != cells[b].col;
    return diagonal ? kSqrt2 * cell_size_m : cell_size_m;
}

Result<StreamGraph, GraphShapeError> build_stream_graph(const RasterU8& stream, const RasterU8& fdir) {
    const std::size_t rows = stream.rows(), cols = stream.cols();
    if (fdir.rows() != rows || fdir.cols() != cols) return GraphShapeError{rows, cols, fdir.rows(), fdir.cols()};

    StreamGraph g;
    std::vector<std::size_t> node_of(rows * cols, kNoNode);
    const std::uint8_t* s = stream.data();
    for (std::size_t i = 0; i < rows * cols; ++i)
        if (s[i] == 1) {
            node_of[i] = g.cells.size();
            g.cells.push_back({i / cols, i % cols});
        }
    const std::size_t n = g.cells.size();
    g.downstream.assign(n, kNoNode);
    g.is_outlet.assign(n, true);
    g.up_first.assign(n + 1, 0);
    for (std::size_t k = 0; k < n; ++k) {
        const auto [r, c] = g.cells[k];
        const std::ptrdiff_t t = d8_target(fdir(r, c), r, c, rows, cols);
        if (t < 0 || node_of[static_cast<std::size_t>(t)] == kNoNode) continue;
        const std::size_t d = node_of[static_cast<std::size_t>(t)];
        g.downstream[k] = d;
        g.is_outlet[k] = false;
        ++g.up_first[d + 1];
    }
    for (std::size_t k = 0; k < n; ++k) g.up_first[k + 1] += g.up_first[k];
    g.up_nodes.resize(g.up_first[n]);
    std::vector<std::size_t> fill(g.up_first.begin(), g.up_first.end() - 1);
    for (std::size_t k = 0; k < n; ++k)
        if (g.downstream[k] != kNoNode) g.up_nodes[fill[g.downstream[k]]++] = k;
    return g;
}

}  // namespace olv::fluvial
