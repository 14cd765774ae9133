// Viewshed: which cells an observer standing on one cell can see.
//
// Slope of a target (r, c) seen from the observer (r0, c0) at eye height
// E = z0 + observer_height: s = (z + target_height - E) / d, with
// d = sqrt((r - r0)^2 + (c - c0)^2) L. A target is tested with its own
// target height, but the sight line carried forward past it is the bare
// terrain's slope (z - E) / d, as in GRASS r.viewshed: an object standing on
// a cell does not hide the cells behind it. With target_height 0 both are
// the same slope.
//
// Ray method: rays from the observer to the 8g cells of the square of
// half-width g (core/ray_walk.hpp walk_segment: step k at
// round(r0 + k dr / n), round(c0 + k dc / n)); each ray keeps the steepest
// slope met, m (from -inf), and a cell is visible when s >= m. Radius g is
// max_radius, or max(rows, cols) when it is 0; radii above 16 max(rows,
// cols) are refused (their 8g rays would only retrace the same cells).
// Cost: 8g rays of up to g steps, rays in parallel.
//
// XDraw (Franklin & Ray, 1994): cells in order of distance from the
// observer, each cell's horizon interpolated from the two already-visited
// cells next to it on the observer's side (A along the major axis, B on the
// diagonal, weight w = minor / major offset: h = B w + (1 - w) A). The cell is
// visible when h <= s, and its horizon is max(bare slope, h). A NaN cell
// stays hidden and passes on its reference horizon h, so a wall next to a
// gap in the DEM still hides what lies behind both. max_radius limits the
// sweep to the disc of that radius; 0 sweeps the whole grid. Any order in
// which each cell follows its reference cells gives the same result as the
// order of increasing distance; the sweep takes the observer's row and
// column, then each quadrant row by row outwards, which needs no sort and
// reads the grids row by row.
// Cost: one visit per cell of the disc, sequential.
// Edges and missing cells: targets off the grid are never visited; rays end
// at the first NaN cell; an observer on a NaN cell is refused.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "algorithms/terrain/landform.hpp"
#include "core/parallel.hpp"
#include "core/ray_walk.hpp"

namespace olv::terrain {

namespace {

struct Setup {
    double eye;
    std::size_t radius;
};

// The checks and values common to both methods.
Result<Setup> start(const RasterF64& dem, const ViewshedParams& p, bool zero_means_grid) {
    const std::size_t rows = dem.rows(), cols = dem.cols();
    if (p.observer_row >= rows || p.observer_col >= cols)
        return Error::index_out_of_bounds(p.observer_row, p.observer_col, rows, cols);
    if (!std::isfinite(p.observer_height))
        return Error::invalid_parameter("observer_height", std::to_string(p.observer_height), "must be finite");
    if (!std::isfinite(p.target_height))
        return Error::invalid_parameter("target_height", std::to_string(p.target_height), "must be finite");
    const double eye = dem(p.observer_row, p.observer_col) + p.observer_height;
    if (std::isnan(eye)) return Error::algorithm("Observer is on NaN cell");
    std::size_t g = p.max_radius;
    if (g == 0 && zero_means_grid) g = std::max(rows, cols);
    return Setup{eye, g};
}

}  // namespace

Result<RasterU8> viewshed(const RasterF64& dem, const ViewshedParams& p) {
    const std::size_t big = std::max(dem.rows(), dem.cols());
    if (p.max_radius > kViewshedRadiusFactor * big)
        return Error::invalid_parameter("max_radius", std::to_string(p.max_radius),
                                        "must be at most 16 x max(rows, cols) = " +
                                            std::to_string(kViewshedRadiusFactor * big));
    OLV_TRY(s, start(dem, p, true));
    const auto g = static_cast<std::int64_t>(s.radius);
    const auto r0 = static_cast<std::int64_t>(p.observer_row), c0 = static_cast<std::int64_t>(p.observer_col);
    const double L = dem.cell_size(), eye = s.eye, th = p.target_height;

    // Target t of the 8g in the specified order, as an offset from the observer.
    auto target = [g](std::int64_t t) -> std::pair<std::int64_t, std::int64_t> {
        const std::int64_t side = 2 * g + 1;
        if (t < 2 * side) return {(t % 2 == 0) ? -g : g, -g + t / 2};
        t -= 2 * side;
        return {-g + 1 + t / 2, (t % 2 == 0) ? -g : g};
    };
    const std::int64_t n_rays = 8 * g;
    const std::size_t chunks = std::clamp<std::size_t>(static_cast<std::size_t>(n_rays) / 64, 1, 256);
    std::vector<std::vector<std::size_t>> seen(chunks);
    parallel_tasks(chunks, [&](std::size_t k) {
        auto& out = seen[k];
        const std::int64_t t0 = n_rays * static_cast<std::int64_t>(k) / static_cast<std::int64_t>(chunks);
        const std::int64_t t1 = n_rays * static_cast<std::int64_t>(k + 1) / static_cast<std::int64_t>(chunks);
        for (std::int64_t t = t0; t < t1; ++t) {
            const auto [dr, dc] = target(t);
            double m = -std::numeric_limits<double>::infinity();
            ray::walk_segment(dem, r0, c0, dr, dc, [&](std::size_t cell, std::int64_t, std::int64_t, double z) {
                const double qr = static_cast<double>(static_cast<std::int64_t>(cell / dem.cols()) - r0);
                const double qc = static_cast<double>(static_cast<std::int64_t>(cell % dem.cols()) - c0);
                const double d = std::sqrt(qr * qr + qc * qc) * L;
                if (d < 2.220446049250313e-16) return true;
                const double bare = (z - eye) / d;
                if ((z + th - eye) / d >= m) out.push_back(cell);
                m = std::max(m, bare);
                return true;
            });
        }
    });
    RasterU8 out = dem.with_same_meta<std::uint8_t>(dem.rows(), dem.cols());
    std::uint8_t* v = out.mutable_data();
    v[p.observer_row * dem.cols() + p.observer_col] = 1;
    for (const auto& list : seen)
        for (std::size_t cell : list) v[cell] = 1;
    return out;
}

Result<RasterU8> viewshed_xdraw(const RasterF64& dem, const ViewshedParams& p) {
    OLV_TRY(s, start(dem, p, false));
    const std::size_t rows = dem.rows(), cols = dem.cols();
    const auto R = static_cast<std::int64_t>(rows), C = static_cast<std::int64_t>(cols);
    const auto r0 = static_cast<std::int64_t>(p.observer_row), c0 = static_cast<std::int64_t>(p.observer_col);
    const double L = dem.cell_size(), eye = s.eye, th = p.target_height;
    const double ninf = -std::numeric_limits<double>::infinity();
    // Offsets beyond the farthest grid edge hold no cell.
    const std::int64_t far = std::max({r0, R - 1 - r0, c0, C - 1 - c0});
    const bool limited = s.radius != 0;
    const std::int64_t rings = limited ? std::min<std::int64_t>(far, static_cast<std::int64_t>(
                                                                         std::min<std::size_t>(s.radius, 1u << 30)))
                                       : far;
    const double g = static_cast<double>(s.radius);

    RasterU8 out = dem.with_same_meta<std::uint8_t>(rows, cols);
    std::uint8_t* vis = out.mutable_data();
    std::vector<double> hz(rows * cols, ninf);
    vis[p.observer_row * cols + p.observer_col] = 1;
    auto horizon = [&](std::int64_t r, std::int64_t c) {
        return (r < 0 || c < 0 || r >= R || c >= C) ? ninf : hz[static_cast<std::size_t>(r * C + c)];
    };
    auto visit = [&](std::int64_t dr, std::int64_t dc) {
        const std::int64_t r = r0 + dr, c = c0 + dc;
        if (r < 0 || c < 0 || r >= R || c >= C) return;
        const double q = static_cast<double>(dr * dr + dc * dc);
        if (limited && std::sqrt(q) > g) return;
        const std::int64_t sr = (dr > 0) - (dr < 0), sc = (dc > 0) - (dc < 0);
        const std::int64_t ar = dr < 0 ? -dr : dr, ac = dc < 0 ? -dc : dc;
        double A, B, w;
        if (ar < ac) {
            A = horizon(r, c - sc);
            B = r == r0 ? A : horizon(r - sr, c - sc);
            w = static_cast<double>(ar) / static_cast<double>(ac);
        } else {
            A = horizon(r - sr, c);
            B = c == c0 ? A : horizon(r - sr, c - sc);
            w = static_cast<double>(ac) / static_cast<double>(ar);
        }
        const double h = w <= 0.0 ? A : (w >= 1.0 ? B : B * w + (1.0 - w) * A);
        const std::size_t i = static_cast<std::size_t>(r * C + c);
        const double z = dem.at_flat(i);
        if (std::isnan(z)) {
            hz[i] = h;  // hidden, but the wall in front of it still stands
            return;
        }
        const double d = std::sqrt(q) * L;
        if (d < 2.220446049250313e-16) return;
        if (h <= (z + th - eye) / d) vis[i] = 1;
        const double bare = (z - eye) / d;
        hz[i] = h > bare ? h : bare;
    };
    // The observer's row and column first, outwards; then each quadrant row
    // by row outwards, each row from the observer's column outwards. Every
    // reference cell (one row or one column closer) comes earlier.
    const std::int64_t reach_r[2] = {std::min(r0, rings), std::min(R - 1 - r0, rings)};
    const std::int64_t reach_c[2] = {std::min(c0, rings), std::min(C - 1 - c0, rings)};
    for (int s = 0; s < 2; ++s) {
        const std::int64_t sign = s == 0 ? -1 : 1;
        for (std::int64_t k = 1; k <= reach_c[s]; ++k) visit(0, sign * k);
        for (std::int64_t k = 1; k <= reach_r[s]; ++k) visit(sign * k, 0);
    }
    for (int a = 0; a < 2; ++a) {
        const std::int64_t sr = a == 0 ? -1 : 1;
        for (std::int64_t i = 1; i <= reach_r[a]; ++i)
            for (int b = 0; b < 2; ++b) {
                const std::int64_t sc = b == 0 ? -1 : 1;
                for (std::int64_t j = 1; j <= reach_c[b]; ++j) visit(sr * i, sc * j);
            }
    }
    return out;
}

}  // namespace olv::terrain
