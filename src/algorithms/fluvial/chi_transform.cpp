// Chi transform: chi = integral upstream of (A0 / A)^theta dx along the
// channels (Perron & Royden 2013, "An integral approach to bedrock river
// profile analysis", ESPL 38), with A the drainage area of the upper end of
// each step (accumulation in cells times the cell area) and dx the D8 step
// length. Outlets hold 0; a step whose lower chi is not finite or whose area
// is not finite and > 0 gives NaN, which then runs on upstream.
// Cost: O(nodes). The outlets are taken in node order and the network above
// each is walked depth first; a node's value depends only on the node below,
// so any order that reaches it after that node gives the same values as the
// breadth-first integration.
#include <cmath>

#include "algorithms/fluvial/fluvial.hpp"

namespace olv::fluvial {

double chi_step(double chi_down, double d, double area_m2, double a0_m2, double theta) {
    if (!std::isfinite(chi_down) || !std::isfinite(area_m2) || !(area_m2 > 0.0)) return std::nan("");
    return chi_down + d * std::pow(a0_m2 / area_m2, theta);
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
    return node_raster(built.value(), stream, chi_on_graph(built.value(), acc, p));
}

std::vector<double> chi_on_graph(const StreamGraph& g, const RasterF64& acc, const ChiParams& p) {
    const std::size_t n = g.size();
    const double cell_area = p.cell_size_m * p.cell_size_m;
    // Areas in node order (a row-major read of the accumulation), so that the
    // walk below touches only per-node arrays.
    std::vector<double> chi(n, std::nan("")), area(n);
    for (std::size_t k = 0; k < n; ++k) area[k] = acc(g.cells[k].row, g.cells[k].col) * cell_area;
    // Depth first from each outlet: a channel is followed upstream through
    // neighbouring rows, where a level-by-level sweep of the whole network
    // would jump across the grid. Each value depends only on the node below.
    std::vector<std::size_t> stack;
    for (std::size_t o = 0; o < n; ++o) {
        if (!g.is_outlet[o]) continue;
        chi[o] = 0.0;
        stack.push_back(o);
        while (!stack.empty()) {
            const std::size_t d = stack.back();
            stack.pop_back();
            for (const std::size_t u : g.upstream(d)) {
                chi[u] = chi_step(chi[d], g.step_length(u, d, p.cell_size_m), area[u], p.a_0_m2, p.theta);
                stack.push_back(u);
            }
        }
    }
    return chi;
}

}  // namespace olv::fluvial
