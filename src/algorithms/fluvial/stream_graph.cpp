// Stream graph: the stream cells of a stream raster (value exactly 1) as
// nodes in row-major order, each linked to the stream node its D8 code
// points at; nodes whose code is not 1..8, points off the grid or at a
// non-stream cell are outlets. Upstream lists come out in increasing node
// number (a counting pass over the downstream links).
// Cost: O(cells) for the scans of the stream raster, then O(nodes) for the
// links: the node numbers of three consecutive rows are kept in a rolling
// index of 3 x cols slots (a target lies in the row above, the same row or
// the row below), so no cell-to-node grid is allocated and no search is made.
#include <algorithm>
#include <cmath>

#include "algorithms/fluvial/fluvial.hpp"
#include "core/bytescan.hpp"
#include "core/d8.hpp"
#include "core/parallel.hpp"

namespace olv::fluvial {

double StreamGraph::step_length(std::size_t a, std::size_t b, double cell_size_m) const {
    const bool diagonal = cells[a].row != cells[b].row && cells[a].col != cells[b].col;
    return diagonal ? kSqrt2 * cell_size_m : cell_size_m;
}

Result<StreamGraph, GraphShapeError> build_stream_graph(const RasterU8& stream, const RasterU8& fdir) {
    const std::size_t rows = stream.rows(), cols = stream.cols();
    if (fdir.rows() != rows || fdir.cols() != cols) return GraphShapeError{rows, cols, fdir.rows(), fdir.cols()};

    // Stream cells per row (bands of rows in parallel), then where each row's
    // nodes start, so the cells are written in place without regrowth.
    StreamGraph g;
    const std::uint8_t* s = stream.data();
    g.row_first.assign(rows + 1, 0);
    parallel_rows(rows, cols / 8 + 1, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
            std::size_t count = 0;
            for_each_one(s + r * cols, cols, [&](std::size_t) { ++count; });
            g.row_first[r + 1] = count;
        }
    });
    for (std::size_t r = 0; r < rows; ++r) g.row_first[r + 1] += g.row_first[r];
    const std::size_t n = g.row_first[rows];
    g.cells.resize(n);
    parallel_rows(rows, cols / 8 + 1, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
            NodeCell* at = g.cells.data() + g.row_first[r];
            for_each_one(s + r * cols, cols, [&](std::size_t c) {
                *at++ = {static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)};
            });
        }
    });

    // Links, bands of rows in parallel. In a band, slot[(r % 3) * cols + c]
    // holds the node at (r, c) while row r is within one row of the row
    // being linked, kNoNode elsewhere.
    g.downstream.resize(n);
    parallel_rows(rows, cols / 4 + 1, [&](std::size_t r0, std::size_t r1) {
        std::vector<std::size_t> slot(std::min<std::size_t>(rows, 3) * cols, kNoNode);
        const auto index_row = [&](std::size_t r, bool on) {
            std::size_t* row_slots = slot.data() + (r % 3) * cols;
            for (std::size_t k = g.row_first[r]; k < g.row_first[r + 1]; ++k)
                row_slots[g.cells[k].col] = on ? k : kNoNode;
        };
        if (r0 > 0) index_row(r0 - 1, true);
        index_row(r0, true);
        for (std::size_t r = r0; r < r1; ++r) {
            if (r + 1 < rows) index_row(r + 1, true);
            for (std::size_t k = g.row_first[r]; k < g.row_first[r + 1]; ++k) {
                const std::size_t c = g.cells[k].col;
                const std::ptrdiff_t t = d8_target(fdir(r, c), r, c, rows, cols);
                g.downstream[k] = t < 0 ? kNoNode
                                        : slot[(static_cast<std::size_t>(t) / cols % 3) * cols +
                                               static_cast<std::size_t>(t) % cols];
            }
            if (r > 0) index_row(r - 1, false);
        }
    });
    g.is_outlet.resize(n);
    g.up_first.assign(n + 1, 0);
    for (std::size_t k = 0; k < n; ++k) {
        g.is_outlet[k] = g.downstream[k] == kNoNode;
        if (!g.is_outlet[k]) ++g.up_first[g.downstream[k] + 1];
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

}  // namespace olv::fluvial
