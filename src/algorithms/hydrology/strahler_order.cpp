// strahler_order: Strahler (1957) order of the cells of a stream network.
//
// Strahler, A.N. (1957) Quantitative analysis of watershed geomorphology.
// Trans. AGU 38(6), 913-920.
//
// Channel heads (stream cells no stream cell drains into) get order 1 and
// the order travels down the D8 links between stream cells in first-in,
// first-out order, a cell leaving once all its stream donors have arrived.
// At each arrival of order g at a cell holding h: h < g takes g; g = h
// (g > 0) gives g + 1; a lower g changes nothing. Where three or more
// tributaries meet, the outcome follows their arrival order.
// Stream cell: any non-zero byte of `streams`. Cells off the network: 0.
// Cost: linear, a queue of cell indices and one indegree byte per cell.
#include <vector>

#include "algorithms/hydrology/hydrology.hpp"

namespace olv::hydrology {

Result<RasterF64> strahler_order(const RasterU8& fdir, const RasterU8& streams) {
    const std::size_t rows = fdir.rows(), cols = fdir.cols(), n = rows * cols;
    if (streams.rows() != rows || streams.cols() != cols)
        return Error::size_mismatch(rows, cols, streams.rows(), streams.cols());
    const std::uint8_t* code = fdir.data();
    const std::uint8_t* stream = streams.data();

    // Stream-to-stream target of each stream cell (-1: none).
    auto link = [&](std::size_t i) -> std::ptrdiff_t {
        if (!stream[i]) return -1;
        const std::ptrdiff_t t = d8_target(code[i], i / cols, i % cols, rows, cols);
        return t >= 0 && stream[t] ? t : -1;
    };
    std::vector<std::uint8_t> indegree(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::ptrdiff_t t = link(i);
        if (t >= 0) ++indegree[static_cast<std::size_t>(t)];
    }
    std::vector<std::uint32_t> order(n, 0);
    std::vector<std::size_t> queue;
    for (std::size_t i = 0; i < n; ++i)
        if (stream[i] && indegree[i] == 0) {
            order[i] = 1;
            queue.push_back(i);
        }
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::size_t s = queue[head];
        const std::ptrdiff_t ti = link(s);
        if (ti < 0) continue;
        const auto t = static_cast<std::size_t>(ti);
        --indegree[t];
        const std::uint32_t g = order[s], h = order[t];
        if (h < g)
            order[t] = g;
        else if (g != 0 && g == h)
            order[t] = g + 1;
        if (indegree[t] == 0) queue.push_back(t);
    }

    RasterF64 out = fdir.with_same_meta_uninit<double>();
    double* o = out.mutable_data();
    for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<double>(order[i]);
    return out;
}

}  // namespace olv::hydrology
