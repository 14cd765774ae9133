// Knickpoint detection: on each unbranched channel segment (from an outlet
// or a tributary mouth up to the next junction or head) the elevation
// profile is denoised by 1-D total variation (tv_denoise.cpp) and the second
// derivative of the denoised profile against chi is taken from three
// consecutive nodes (the divided difference of unevenly spaced points):
//   kappa = 2 (s0 (c2 - c1) - s1 (c2 - c0) + s2 (c1 - c0)) / ((c1 - c0)(c2 - c1)(c2 - c0)).
// A node with |kappa| >= min_curvature and a step |s[i-2] - s[i+2]| >=
// min_magnitude_m is a knickpoint (concave when kappa > 0). kappa has units
// of metres per chi squared, so the threshold depends on the chi scale
// (the reference area and the cell size).
// Segments shorter than 2 w + 3 nodes or holding a non-finite height or chi
// are skipped; w = edge_nodes keeps the ends out.
// Cost: O(nodes) after chi; every node lies on exactly one segment.
#include <algorithm>
#include <cmath>

#include "algorithms/fluvial/fluvial.hpp"

namespace olv::fluvial {

namespace {

std::optional<KnickpointError> check_params(const KnickpointParams& p) {
    using K = KnickpointErrorKind;
    if (!(p.cell_size_m > 0.0))
        return KnickpointError(K::CellSize, must_be_positive("KnickpointParams.cell_size_m", p.cell_size_m));
    if (!(p.tvd_lambda > 0.0))
        return KnickpointError(K::Lambda, must_be_positive("KnickpointParams.tvd_lambda", p.tvd_lambda));
    if (p.edge_nodes == 0) return KnickpointError(K::EdgeNodes, "KnickpointParams.edge_nodes must be > 0 (got 0)");
    return std::nullopt;
}

// Segment starts in node order: outlets, and the upstream nodes of every junction.
std::vector<std::size_t> segment_starts(const StreamGraph& g) {
    std::vector<std::size_t> starts;
    for (std::size_t n = 0; n < g.size(); ++n) {
        if (g.is_outlet[n]) starts.push_back(n);
        const auto ups = g.upstream(n);
        if (ups.size() >= 2) starts.insert(starts.end(), ups.begin(), ups.end());
    }
    return starts;
}

}  // namespace

Result<std::vector<Knickpoint>, KnickpointError> knickpoint_detection(const RasterU8& stream, const RasterU8& fdir,
                                                                       const RasterF64& acc, const RasterF64& dem,
                                                                       const KnickpointParams& p) {
    if (auto e = check_params(p)) return *e;
    for (const auto& [rows, cols] : {std::pair{fdir.rows(), fdir.cols()}, std::pair{acc.rows(), acc.cols()},
                                     std::pair{dem.rows(), dem.cols()}})
        if (rows != stream.rows() || cols != stream.cols())
            return KnickpointError(KnickpointErrorKind::RasterShape,
                                   "input raster shapes disagree: " + shape_text(rows, cols) + " vs " +
                                       shape_text(stream));
    auto built = build_stream_graph(stream, fdir);
    if (!built) return KnickpointError(KnickpointErrorKind::GraphShape, built.error().message());
    const StreamGraph& g = built.value();
    const Cells<double> chi = chi_on_graph(g, acc, {p.theta, kReferenceAreaM2, p.cell_size_m});

    const std::size_t w = p.edge_nodes;
    std::vector<Knickpoint> out;
    std::vector<std::size_t> seg;
    std::vector<double> z, c, s;
    for (const std::size_t start : segment_starts(g)) {
        seg.assign(1, start);
        for (std::size_t cur = start; g.upstream(cur).size() == 1 && seg.size() <= g.size();) {
            cur = g.upstream(cur)[0];
            seg.push_back(cur);
        }
        const std::size_t n = seg.size();
        if (n < 2 * w + 3) continue;
        z.resize(n);
        c.resize(n);
        bool finite = true;
        for (std::size_t i = 0; i < n && finite; ++i) {
            z[i] = dem(g.cells[seg[i]].row, g.cells[seg[i]].col);
            c[i] = chi[seg[i]];
            finite = std::isfinite(z[i]) && std::isfinite(c[i]);
        }
        if (!finite) continue;
        s.resize(n);
        tv_denoise(z, p.tvd_lambda, s);
        for (std::size_t i = w; i + w < n; ++i) {
            const double c0 = c[i - 1], c1 = c[i], c2 = c[i + 1];
            if (!(c1 - c0 > 0.0) || !(c2 - c1 > 0.0) || !(c2 - c0 > 0.0)) continue;
            const double kappa = 2.0 * (s[i - 1] * (c2 - c1) - s[i] * (c2 - c0) + s[i + 1] * (c1 - c0)) /
                                 ((c1 - c0) * (c2 - c1) * (c2 - c0));
            if (!std::isfinite(kappa) || !(std::fabs(kappa) >= p.min_curvature)) continue;
            const double m = std::fabs(s[i >= 2 ? i - 2 : 0] - s[std::min(i + 2, n - 1)]);
            if (!(m >= p.min_magnitude_m)) continue;
            out.push_back({g.cells[seg[i]].row, g.cells[seg[i]].col, s[i], m, c1, kappa > 0.0});
        }
    }
    return out;
}

}  // namespace olv::fluvial
