// Chi transform: chi = integral upstream of (A0 / A)^theta dx along the
// channels (Perron & Royden 2013, "An integral approach to bedrock river
// profile analysis", ESPL 38), with A the drainage area of the upper end of
// each step (accumulation in cells times the cell area) and dx the D8 step
// length. Outlets hold 0; a step whose lower chi is not finite or whose area
// is not finite and > 0 gives NaN, which then runs on upstream.
// Cost: O(nodes). Each node's increment dx (A0 / A)^theta is computed in
// node order (bands of rows in parallel); then the network above each
// outlet is walked, each node adding its increment to the chi of the node
// below it. A node's value depends only on the node below, so any order
// that reaches it after that node gives the same values as the
// breadth-first integration.
#include <cmath>

#include "algorithms/fluvial/fluvial.hpp"
#include "core/parallel.hpp"

namespace olv::fluvial {

double chi_step(double chi_down, double d, double area_m2, double a0_m2, double theta) {
    return chi_add(chi_down, chi_increment(d, area_m2, a0_m2, theta));
}

Result<RasterF64, ChiError> chi_transform(const RasterU8& stream, const RasterU8& fdir, const RasterF64& acc,
                                          const ChiParams& p) {
    if (!(p.cell_size_m > 0.0))
        return ChiError(ChiErrorKind::CellSize, must_be_positive("ChiParams.cell_size_m", p.cell_size_m));
    if (!(p.a_0_m2 > 0.0))
        return ChiError(ChiErrorKind::ReferenceArea, must_be_positive("ChiParams.a_0_m2", p.a_0_m2));
    if (acc.rows() != stream.rows() || acc.cols() != stream.cols())
        return ChiError(ChiErrorKind::AccumulationShape,
                        "flow_acc shape " + shape_text(acc) + " does not match stream shape " + shape_text(stream));
    auto built = build_stream_graph(stream, fdir);
    if (!built) return ChiError(ChiErrorKind::GraphShape, built.error().message());
    StreamGraph& g = built.value();
    const Cells<double> chi = chi_on_graph(g, acc, p);
    g.release_links();
    return node_raster(g, stream, [&](std::size_t k) { return chi[k]; });
}

Cells<double> chi_on_graph(const StreamGraph& g, const RasterF64& acc, const ChiParams& p) {
    const std::size_t n = g.size();
    const double cell_area = p.cell_size_m * p.cell_size_m;
    // chi[k] first holds the increment of k's step to its downstream node (0 at outlets).
    Cells<double> chi(n);
    for_node_bands(g, 32, [&](std::size_t begin, std::size_t end) {
        PowMemo pow_theta(p.theta, end - begin);
        for (std::size_t k = begin; k < end; ++k) {
            const std::size_t d = g.downstream[k];
            const double area = acc(g.cells[k].row, g.cells[k].col) * cell_area;
            chi[k] = d == kNoNode ? 0.0 : chi_increment(g.step_length(k, d, p.cell_size_m), area, p.a_0_m2, pow_theta);
        }
    });
    // One walk per outlet, the outlets shared among the workers: the walks
    // touch disjoint nodes. Each walk is breadth first through a queue: the
    // next node is known before the current one is done, so the processor
    // overlaps their memory loads. A node no walk reaches (on or above a
    // cycle of codes) is NaN.
    std::vector<std::size_t> outlets;
    for (std::size_t k = 0; k < n; ++k)
        if (g.is_outlet[k]) outlets.push_back(k);
    Cells<std::uint8_t> reached(n, 0);
    parallel_tasks(outlets.size(), [&](std::size_t i) {
        Cells<std::size_t> queue{outlets[i]};
        reached[outlets[i]] = 1;
        for (std::size_t at = 0; at < queue.size(); ++at) {
            const std::size_t d = queue[at];
            const double below = chi[d];
            for (const std::size_t u : g.upstream(d)) {
                chi[u] = chi_add(below, chi[u]);
                reached[u] = 1;
                queue.push_back(u);
            }
        }
    });
    for (std::size_t k = 0; k < n; ++k)
        if (!reached[k]) chi[k] = std::nan("");
    return chi;
}

}  // namespace olv::fluvial
