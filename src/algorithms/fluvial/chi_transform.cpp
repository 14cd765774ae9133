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

namespace {

// Writes chi of every node reachable from an outlet through value(n), a
// reference to node n's slot (left untouched elsewhere). The outlets are
// taken in node order and the network above each is walked depth first: a
// channel is followed upstream through neighbouring rows, where a
// level-by-level sweep of the whole network would jump across the grid.
template <class Value>
void integrate_chi(const StreamGraph& g, const RasterF64& acc, const ChiParams& p, Value&& value) {
    const double cell_area = p.cell_size_m * p.cell_size_m;
    std::vector<std::size_t> stack;
    for (std::size_t o = 0; o < g.size(); ++o) {
        if (!g.is_outlet[o]) continue;
        value(o) = 0.0;
        stack.push_back(o);
        while (!stack.empty()) {
            const std::size_t d = stack.back();
            stack.pop_back();
            const double below = value(d);
            for (const std::size_t u : g.upstream(d)) {
                const double area = acc(g.cells[u].row, g.cells[u].col) * cell_area;
                value(u) = chi_step(below, g.step_length(u, d, p.cell_size_m), area, p.a_0_m2, p.theta);
                stack.push_back(u);
            }
        }
    }
}

}  // namespace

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
    const StreamGraph& g = built.value();
    // Straight into the result grid (NaN where no outlet is reached).
    RasterF64 out = node_raster(g, stream, {});
    double* cells = out.mutable_data();
    const std::size_t cols = stream.cols();
    integrate_chi(g, acc, p, [&](std::size_t n) -> double& { return cells[g.cells[n].row * cols + g.cells[n].col]; });
    return out;
}

std::vector<double> chi_on_graph(const StreamGraph& g, const RasterF64& acc, const ChiParams& p) {
    std::vector<double> chi(g.size(), std::nan(""));
    integrate_chi(g, acc, p, [&](std::size_t n) -> double& { return chi[n]; });
    return chi;
}

}  // namespace olv::fluvial
