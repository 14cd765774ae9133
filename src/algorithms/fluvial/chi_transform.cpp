// Chi transform: chi = integral upstream of (A0 / A)^theta dx along the
// channels (Perron & Royden 2013, "An integral approach to bedrock river
// profile analysis", ESPL 38), with A the drainage area of the upper end of
// each step (accumulation in cells times the cell area) and dx the D8 step
// length. Outlets hold 0; a step whose lower chi is not finite or whose area
// is not finite and > 0 gives NaN, which then runs on upstream.
// Cost: O(nodes), breadth first from the outlets in node order.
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
    std::vector<double> chi(g.size(), std::nan(""));
    const double cell_area = p.cell_size_m * p.cell_size_m;
    std::vector<std::size_t> outlets;
    for (std::size_t k = 0; k < g.size(); ++k)
        if (g.is_outlet[k]) outlets.push_back(k);
    std::vector<std::size_t> parent(g.size(), kNoNode);
    const auto order = upstream_order(g, outlets, parent, [](std::size_t) { return true; });
    for (const std::size_t n : order) {
        const std::size_t d = parent[n];
        chi[n] = d == kNoNode ? 0.0
                              : chi_step(chi[d], g.step_length(n, d, p.cell_size_m),
                                         acc(g.cells[n].row, g.cells[n].col) * cell_area, p.a_0_m2, p.theta);
    }
    return chi;
}

}  // namespace olv::fluvial
