// Feature-preserving DEM smoothing after Sun, X., Rosin, P.L., Martin, R.R. &
// Langbein, F.C. (2007) Fast and effective feature-preserving mesh denoising.
// IEEE TVCG 13(5), as adapted to grids by Lindsay et al. (2019).
//
// Each round: (1) smooth the unit surface normals, averaging over a
// (2r+1)^2 window only the normals within `threshold` degrees of the
// centre's, weighted by a spatial and an angular Gaussian; (2) move every
// elevation towards the planes through its eight neighbours that the
// smoothed normal defines. Normals are computed once per round and looked up.
// Cost: O(r^2) per cell and round, rows in parallel.
// Edges and missing cells: border rows and columns keep their values and
// have the normal (0, 0, 1); NaN cells stay NaN; a normal next to a NaN
// (among the four axial neighbours) is NaN, and a cell whose own normal is
// NaN becomes NaN, so holes grow by one cell per round.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "algorithms/filters/filters.hpp"
#include "core/parallel.hpp"

namespace olv::filters {

Normal compute_normal(const RasterF64& grid, std::size_t row, std::size_t col, double L) {
    const std::size_t R = grid.rows(), C = grid.cols();
    if (row < 1 || col < 1 || row + 1 >= R || col + 1 >= C) return {0.0, 0.0, 1.0};
    const double gx = (grid(row, col + 1) - grid(row, col - 1)) / (2.0 * L);
    const double gy = (grid(row + 1, col) - grid(row - 1, col)) / (2.0 * L);
    const double m = std::sqrt(gx * gx + gy * gy + 1.0);
    return {-gx / m, -gy / m, 1.0 / m};
}

Result<RasterF64> feature_preserving_smoothing(const RasterF64& dem, const FeaturePreservingParams& params) {
    if (params.radius == 0) return Error::algorithm("Radius must be > 0");
    if (params.iterations == 0) return Error::algorithm("Iterations must be > 0");
    // Each round moves every cell towards its neighbours' planes; a few
    // rounds smooth, hundreds flatten: no input needs more than this, and a
    // count in the billions would run for days.
    if (params.iterations > 1000) return Error::algorithm("Iterations must be at most 1000");
    const std::size_t R = dem.rows(), C = dem.cols();
    const double L = dem.cell_size();
    const double T = params.threshold * 0.017453292519943295;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Offsets beyond the grid never meet an interior cell.
    const auto r = static_cast<std::ptrdiff_t>(std::min(params.radius, std::max(R, C)));
    const double rr = static_cast<double>(params.radius);
    std::vector<double> spatial;
    for (std::ptrdiff_t dr = -r; dr <= r; ++dr)
        for (std::ptrdiff_t dc = -r; dc <= r; ++dc)
            spatial.push_back(std::exp(-static_cast<double>(dr * dr + dc * dc) / (2.0 * rr * rr)));

    RasterF64 cur = dem.with_same_meta_uninit<double>();
    std::copy_n(dem.data(), dem.size(), cur.mutable_data());
    cur.set_nodata(nan);
    if (R == 0 || C == 0) return cur;
    std::vector<Normal> normal(R * C), smooth(R * C);
    const double two_t2 = 2.0 * T * T;

    for (std::size_t it = 0; it < params.iterations; ++it) {
        parallel_rows(R, C, [&](std::size_t r0, std::size_t r1) {
            for (std::size_t row = r0; row < r1; ++row)
                for (std::size_t col = 0; col < C; ++col) normal[row * C + col] = compute_normal(cur, row, col, L);
        });
        auto interior = [&](std::ptrdiff_t i, std::ptrdiff_t j) {
            return i >= 1 && j >= 1 && i + 1 < static_cast<std::ptrdiff_t>(R) && j + 1 < static_cast<std::ptrdiff_t>(C);
        };
        parallel_rows(R, C * spatial.size(), [&](std::size_t r0, std::size_t r1) {
            for (std::size_t row = r0; row < r1; ++row) {
                for (std::size_t col = 0; col < C; ++col) {
                    const auto i = static_cast<std::ptrdiff_t>(row), j = static_cast<std::ptrdiff_t>(col);
                    Normal& out = smooth[row * C + col];
                    if (!interior(i, j)) {
                        out = {0.0, 0.0, 1.0};
                        continue;
                    }
                    if (std::isnan(cur(row, col))) {
                        out = {nan, nan, nan};
                        continue;
                    }
                    const Normal nc = normal[row * C + col];
                    double sx = 0.0, sy = 0.0, sz = 0.0, total = 0.0;
                    std::size_t o = 0;
                    for (std::ptrdiff_t dr = -r; dr <= r; ++dr) {
                        for (std::ptrdiff_t dc = -r; dc <= r; ++dc, ++o) {
                            const std::ptrdiff_t ni = i + dr, nj = j + dc;
                            if (!interior(ni, nj)) continue;
                            const auto flat = static_cast<std::size_t>(ni) * C + static_cast<std::size_t>(nj);
                            if (std::isnan(cur.at_flat(flat))) continue;
                            const Normal nk = normal[flat];
                            const double dot = nc.x * nk.x + nc.y * nk.y + nc.z * nk.z;
                            const double theta = std::acos(std::clamp(dot, -1.0, 1.0));
                            if (theta > T) continue;
                            const double weight = spatial[o] * std::exp(-(theta * theta) / two_t2);
                            sx += weight * nk.x;
                            sy += weight * nk.y;
                            sz += weight * nk.z;
                            total += weight;
                        }
                    }
                    const double len = std::sqrt(sx * sx + sy * sy + sz * sz);
                    out = (total > 0.0 && len > 2.220446049250313e-16) ? Normal{sx / len, sy / len, sz / len} : nc;
                }
            }
        });
        RasterF64 next = cur.with_same_meta_uninit<double>();
        next.set_nodata(nan);
        double* dst = next.mutable_data();
        parallel_rows(R, C * 8, [&](std::size_t r0, std::size_t r1) {
            for (std::size_t row = r0; row < r1; ++row) {
                for (std::size_t col = 0; col < C; ++col) {
                    const double z = cur(row, col);
                    double& o = dst[row * C + col];
                    if (row == 0 || col == 0 || row + 1 == R || col + 1 == C || std::isnan(z)) {
                        o = z;
                        continue;
                    }
                    const Normal n = smooth[row * C + col];
                    double sum = 0.0;
                    std::size_t k = 0;
                    for (int dr = -1; dr <= 1; ++dr) {
                        for (int dc = -1; dc <= 1; ++dc) {
                            if (dr == 0 && dc == 0) continue;
                            const double h = cur(row + dr, col + dc);
                            if (std::isnan(h)) continue;
                            sum += n.x * (dc * L) + n.y * (dr * L) + n.z * (h - z);
                            ++k;
                        }
                    }
                    o = k > 0 ? z + sum / static_cast<double>(k) : z;
                }
            }
        });
        cur = std::move(next);
    }
    return cur;
}

}  // namespace olv::filters
