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

    // Stream cells by flat index, in row-major order, and where each row's
    // cells start; a zero word of the raster is skipped whole (channel cells
    // are a small share of a grid).
    std::vector<std::size_t> flat, row_first(rows + 1, 0);
    const std::uint8_t* s = stream.data();
    for (std::size_t r = 0; r < rows; ++r) {
        row_first[r] = flat.size();
        const std::uint8_t* row = s + r * cols;
        std::size_t c = 0;
        for (; c + 8 <= cols; c += 8) {
            std::uint64_t word;
            std::memcpy(&word, row + c, 8);
            if (word == 0) continue;
            for (std::size_t k = c; k < c + 8; ++k)
                if (row[k] == 1) flat.push_back(r * cols + k);
        }
        for (; c < cols; ++c)
            if (row[c] == 1) flat.push_back(r * cols + c);
    }
    row_first[rows] = flat.size();

    // A target's node number: binary search among the stream cells of its row.
    StreamGraph g;
    const std::size_t n = flat.size();
    g.cells.resize(n);
    g.downstream.assign(n, kNoNode);
    g.is_outlet.assign(n, true);
    g.up_first.assign(n + 1, 0);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t r = flat[k] / cols, c = flat[k] % cols;
        g.cells[k] = {r, c};
        const std::ptrdiff_t t = d8_target(fdir(r, c), r, c, rows, cols);
        if (t < 0) continue;
        const std::size_t target = static_cast<std::size_t>(t), tr = target / cols;
        const auto first = flat.begin() + static_cast<std::ptrdiff_t>(row_first[tr]);
        const auto last = flat.begin() + static_cast<std::ptrdiff_t>(row_first[tr + 1]);
        const auto at = std::lower_bound(first, last, target);
        if (at == last || *at != target) continue;
        const std::size_t d = static_cast<std::size_t>(at - flat.begin());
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
