// Natural-neighbour interpolation, a discrete form of Sibson's (1981)
// area-stealing weights.
//
// Sibson, R. (1981) A brief description of natural neighbour interpolation.
// In Interpreting Multivariate Data, Wiley, 21-36.
//
// For a cell centre q: the k = min(N, max_neighbors) points nearest to q
// (ties in list order) are the candidates. A square of sample_grid^2 sample
// positions of half-width R = 0.6 sqrt(d2 of the k-th candidate) is laid
// around q; a sample nearer to q than to its nearest candidate (ties to the
// candidate nearer q) is "stolen" from that candidate. The weights are the
// stolen shares; a cell on a point (d2 < 1e-20), a degenerate square
// (step < 1e-15) or a cell that steals nothing takes the nearest candidate's
// value.
//
// Cost: one exact k-nearest query in a k-d tree per cell (the same
// candidates as a stable sort of all N distances), then sample_grid^2 k
// distance evaluations. Points with a NaN or infinite coordinate are left
// out of the candidates.
#include <cmath>

#include "algorithms/interpolation/point_grid.hpp"

namespace olv::interpolation {

Result<RasterF64> natural_neighbor(const std::vector<SamplePoint>& points, const NaturalNeighborParams& params) {
    if (points.empty()) return Error::algorithm("No sample points provided");
    if (points.size() < 3) return Error::algorithm("Natural Neighbor requires at least 3 points");
    if (points.size() >= std::numeric_limits<std::uint32_t>::max())
        return Error::algorithm("Too many sample points");
    if (params.max_neighbors == 0)
        return Error::invalid_parameter("max_neighbors", "0", "must be at least 1");
    if (params.sample_grid < 2)
        return Error::invalid_parameter("sample_grid", std::to_string(params.sample_grid), "must be at least 2");
    OLV_TRY(size_ok, check_grid_size(params.rows, params.cols));
    (void)size_ok;
    const std::size_t grid = params.sample_grid | 1u;
    const PointTree tree(points);
    const std::size_t k = std::min(tree.size(), params.max_neighbors);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return interpolate_rows(
        params.rows, params.cols, params.transform, grid * grid * k + 64, [&](std::size_t r, double* out) {
            std::vector<Hit> cand;
            std::vector<std::size_t> stolen;
            for (std::size_t c = 0; c < params.cols; ++c) {
                const Centre q = cell_centre(params.transform, r, c);
                out[c] = nan;
                tree.k_nearest(q.x, q.y, k, cand);
                if (cand.empty()) continue;
                const double nearest_value = points[cand[0].index].value;
                if (cand[0].d2 < 1e-20) {
                    out[c] = nearest_value;
                    continue;
                }
                const double radius = 0.6 * std::sqrt(cand.back().d2);
                const double step = 2.0 * radius / static_cast<double>(grid - 1);
                if (step < 1e-15) {
                    out[c] = nearest_value;
                    continue;
                }
                stolen.assign(cand.size(), 0);
                std::size_t total = 0;
                for (std::size_t i = 0; i < grid; ++i) {
                    const double sx = q.x - radius + static_cast<double>(i) * step;
                    for (std::size_t j = 0; j < grid; ++j) {
                        const double sy = q.y - radius + static_cast<double>(j) * step;
                        std::size_t best = 0;
                        double best_d2 = dist2(points[cand[0].index].x, points[cand[0].index].y, sx, sy);
                        for (std::size_t m = 1; m < cand.size(); ++m) {
                            const SamplePoint& p = points[cand[m].index];
                            const double d2 = dist2(p.x, p.y, sx, sy);
                            if (d2 < best_d2) {
                                best_d2 = d2;
                                best = m;
                            }
                        }
                        if (dist2(q.x, q.y, sx, sy) < best_d2) {
                            ++stolen[best];
                            ++total;
                        }
                    }
                }
                if (total == 0) {
                    out[c] = nearest_value;
                    continue;
                }
                double sum_w = 0.0, sum_wv = 0.0;
                for (std::size_t m = 0; m < cand.size(); ++m) {
                    if (stolen[m] == 0) continue;  // no share: its value plays no part
                    const double w = static_cast<double>(stolen[m]) / static_cast<double>(total);
                    sum_w += w;
                    sum_wv += w * points[cand[m].index].value;
                }
                if (sum_w > 0.0) out[c] = sum_wv / sum_w;
            }
        });
}

}  // namespace olv::interpolation
