// Normalised channel steepness k_sn = S A^theta (Flint 1974; Wobus et al.
// 2006, "Tectonics from topography", GSA Special Paper 398), per channel
// node from the slope to its downstream node, S = max(0, dz / step), and
// the drainage area A of the node (zero slope where the channel rises;
// NaN at outlets, with non-finite heights and below `min_area_m2`).
// Smoothing: each node averages the finite local values within half the
// window downstream along the flow path and half upstream along the trunk
// (largest-accumulation) tributary, ends exactly at half included.
// Cost: O(nodes * window cells), the nodes shared among the workers (each
// node's sums kept in walk order). Each walk is capped at the number of
// nodes, so a direction grid with a cycle cannot keep it going.
#include <algorithm>
#include <cmath>
#include <optional>

#include "algorithms/fluvial/fluvial.hpp"

namespace olv::fluvial {

namespace {

std::optional<KsnError> check_params(const KsnParams& p) {
    if (!(p.cell_size_m > 0.0))
        return KsnError(KsnErrorKind::CellSize, must_be_positive("KsnParams.cell_size_m", p.cell_size_m));
    if (!(p.segment_length_m > 0.0) || !std::isfinite(p.segment_length_m))
        return KsnError(KsnErrorKind::SegmentLength,
                        must_be_positive("KsnParams.segment_length_m", p.segment_length_m));
    return std::nullopt;
}

// The upstream node of n with the largest finite accumulation (first among
// equals, the first of the list when none is finite), kNoNode at a head.
std::size_t trunk_tributary(const StreamGraph& g, const RasterF64& acc, std::size_t n) {
    const auto ups = g.upstream(n);
    if (ups.empty()) return kNoNode;
    std::size_t best = ups[0];
    double best_acc = -INFINITY;
    bool any = false;
    for (const std::size_t u : ups) {
        const double a = acc(g.cells[u].row, g.cells[u].col);
        if (std::isfinite(a) && (!any || a > best_acc)) {
            best = u;
            best_acc = a;
            any = true;
        }
    }
    return best;
}

}  // namespace

Result<KsnResult, KsnError> channel_steepness(const RasterU8& stream, const RasterU8& fdir, const RasterF64& acc,
                                              const RasterF64& dem, const KsnParams& p) {
    if (auto e = check_params(p)) return *e;
    for (const auto& [rows, cols] : {std::pair{fdir.rows(), fdir.cols()}, std::pair{acc.rows(), acc.cols()},
                                     std::pair{dem.rows(), dem.cols()}})
        if (rows != stream.rows() || cols != stream.cols())
            return KsnError(KsnErrorKind::RasterShape,
                            "input raster shapes disagree: " + shape_text(rows, cols) + " vs " + shape_text(stream));
    auto built = build_stream_graph(stream, fdir);
    if (!built) return KsnError(KsnErrorKind::GraphShape, built.error().message());
    StreamGraph& g = built.value();
    const std::size_t n = g.size();
    const double nan = std::nan("");
    const double cell_area = p.cell_size_m * p.cell_size_m;

    // Per node, side by side (the window walks follow links from node to
    // node, so one cache line serves a step): the local value, the length
    // of the step to its downstream node (0 at outlets), the downstream
    // node and the trunk tributary.
    struct WalkNode {
        double local, step;
        std::size_t down, trunk;
    };
    Cells<WalkNode> walk(n);
    for_node_bands(g, 40, [&](std::size_t begin, std::size_t end) {
        PowMemo pow_theta(p.theta, end - begin);
        for (std::size_t j = begin; j < end; ++j) {
            WalkNode& w = walk[j];
            const std::size_t k = g.downstream[j];
            w = {nan, 0.0, k, trunk_tributary(g, acc, j)};
            if (k == kNoNode) continue;
            w.step = g.step_length(j, k, p.cell_size_m);
            const double zj = dem(g.cells[j].row, g.cells[j].col), zk = dem(g.cells[k].row, g.cells[k].col);
            if (!std::isfinite(zj) || !std::isfinite(zk)) continue;
            const double s = std::max(0.0, (zj - zk) / w.step);
            const double area = acc(g.cells[j].row, g.cells[j].col) * cell_area;
            if (std::isfinite(area) && area >= p.min_area_m2) w.local = pow_theta(area) * s;
        }
    });
    g.release_links();

    // The window mean of node t, computed as the result grid is written.
    const double half = p.segment_length_m / 2.0;
    const WalkNode* nodes = walk.data();
    const auto window_mean = [=](std::size_t t) {
        double sum = 0.0;
        std::size_t count = 0;
        const auto take = [&](std::size_t k) {
            if (std::isfinite(nodes[k].local)) {
                sum += nodes[k].local;
                ++count;
            }
        };
        take(t);
        double dist = 0.0;
        std::size_t cur = t;
        for (std::size_t walked = 0; walked < n && nodes[cur].down != kNoNode; ++walked) {
            dist += nodes[cur].step;
            if (dist > half) break;
            cur = nodes[cur].down;
            take(cur);
        }
        dist = 0.0;
        cur = t;
        for (std::size_t walked = 0; walked < n && nodes[cur].trunk != kNoNode; ++walked) {
            cur = nodes[cur].trunk;
            dist += nodes[cur].step;
            if (dist > half) break;
            take(cur);
        }
        return count > 0 ? sum / static_cast<double>(count) : nan;
    };
    return KsnResult{node_raster(g, stream, window_mean)};
}

}  // namespace olv::fluvial
