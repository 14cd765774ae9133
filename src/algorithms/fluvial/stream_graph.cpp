// Stream graph: the stream cells of a stream raster (value exactly 1) as
// nodes in row-major order, each linked to the stream node its D8 code
// points at; nodes whose code is not 1..8, points off the grid or at a
// non-stream cell are outlets. Upstream lists come out in increasing node
// number (a counting pass over the downstream links).
// Cost: one scan of the stream raster, then O(nodes log(row nodes)) for the
// links: a target's node number is found by binary search among the stream
// cells of its row, so no cell-to-node grid is allocated.
#include <algorithm>
#include <cmath>
#include <cstring>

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

    // The stream cells in row-major order and where each row's cells start;
    // a zero word of the raster is skipped whole (channel cells are a small
    // share of a grid).
    StreamGraph g;
    std::vector<std::size_t> row_first(rows + 1, 0);
    const std::uint8_t* s = stream.data();
    for (std::size_t r = 0; r < rows; ++r) {
        row_first[r] = g.cells.size();
        const std::uint8_t* row = s + r * cols;
        std::size_t c = 0;
        for (; c + 8 <= cols; c += 8) {
            std::uint64_t word;
            std::memcpy(&word, row + c, 8);
            if (word == 0) continue;
            for (std::size_t k = c; k < c + 8; ++k)
                if (row[k] == 1) g.cells.push_back({static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(k)});
        }
        for (; c < cols; ++c)
            if (row[c] == 1) g.cells.push_back({static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)});
    }
    row_first[rows] = g.cells.size();

    // A target's node number: binary search among the stream cells of its row.
    const std::size_t n = g.cells.size();
    g.downstream.assign(n, kNoNode);
    g.is_outlet.assign(n, true);
    g.up_first.assign(n + 1, 0);
    const auto by_col = [](const NodeCell& a, std::size_t col) { return a.col < col; };
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t r = g.cells[k].row, c = g.cells[k].col;
        const std::ptrdiff_t t = d8_target(fdir(r, c), r, c, rows, cols);
        if (t < 0) continue;
        const std::size_t tr = static_cast<std::size_t>(t) / cols, tc = static_cast<std::size_t>(t) % cols;
        const auto first = g.cells.begin() + static_cast<std::ptrdiff_t>(row_first[tr]);
        const auto last = g.cells.begin() + static_cast<std::ptrdiff_t>(row_first[tr + 1]);
        const auto at = std::lower_bound(first, last, tc, by_col);
        if (at == last || at->col != tc) continue;
        const std::size_t d = static_cast<std::size_t>(at - g.cells.begin());
        g.downstream[k] = d;
        g.is_outlet[k] = false;
        ++g.up_first[d + 1];
    }
    // Counting sort of the links by target: up_first[d] runs from the start
    // to the end of d's list while filling, then moves back one place.
    for (std::size_t k = 0; k < n; ++k) g.up_first[k + 1] += g.up_first[k];
    g.up_nodes.resize(g.up_first[n]);
    for (std::size_t k = 0; k < n; ++k)
        if (g.downstream[k] != kNoNode) g.up_nodes[g.up_first[g.downstream[k]]++] = k;
    for (std::size_t d = n; d > 0; --d) g.up_first[d] = g.up_first[d - 1];
    if (n > 0) g.up_first[0] = 0;
    return g;
}

RasterF64 node_raster(const StreamGraph& g, const RasterU8& stream, const std::vector<double>& values) {
    const double nan = std::nan("");
    RasterF64 out = stream.with_same_meta_uninit<double>();
    double* cells = out.mutable_data();
    std::fill_n(cells, out.size(), nan);
    out.set_nodata(nan);
    for (std::size_t n = 0; n < g.size(); ++n) cells[g.cells[n].row * stream.cols() + g.cells[n].col] = values[n];
    return out;
}

}  // namespace olv::fluvial
