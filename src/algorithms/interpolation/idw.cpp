// Inverse distance weighting (Shepard 1968).
//
// Shepard, D. (1968) A two-dimensional interpolation function for
// irregularly-spaced data. Proc. 23rd ACM National Conference, 517-524.
//
// For a cell centre q and every point i: d2_i = (x_i - qx)^2 + (y_i - qy)^2.
// The first point in list order with d2_i < snap_distance^2 gives the cell
// its value outright. Otherwise w_i = 1 / sqrt(d2_i)^power and the cell is
// sum(w_i v_i) / sum(w_i), both sums in list order; NaN when sum(w_i) is not
// positive or is NaN. Where the direct weights overflow (a sum of +inf) or
// all underflow (a sum of 0), they are recomputed relative to the largest
// one, w_i = exp(-power ln d_i - max_j(-power ln d_j)) with d_i = hypot(dx, dy)
// (no square to overflow), so a defined value comes back at extreme powers
// and for far-off points. At power +inf (-inf) that is the limit: the mean of
// the values at the smallest (largest) distance, in list order.
//
// Cost: rows cols N distance and weight evaluations, as the weights of every
// point enter every cell. Cells are handled in blocks of a row, points in
// the outer loop, so each cell still sums in list order while the inner
// loop runs across cells in vector registers.
#include <algorithm>
#include <cmath>

#include "algorithms/interpolation/point_grid.hpp"

namespace olv::interpolation {
namespace {

enum class PowerKind { Zero, One, Two, General };

// The weight of a point at distance s = sqrt(d2).
inline double weight(double s, double power, PowerKind kind) {
    switch (kind) {
        case PowerKind::Zero: return 1.0;
        case PowerKind::One: return 1.0 / s;
        case PowerKind::Two: return 1.0 / (s * s);
        default: return 1.0 / std::pow(s, power);
    }
}

// The mean of the values of the points at the extreme distance from q: the
// nearest for power +inf, the farthest for -inf; ties in list order.
double extreme_mean(const std::vector<SamplePoint>& points, double qx, double qy, bool nearest) {
    double best = nearest ? std::numeric_limits<double>::infinity() : -1.0;
    for (const SamplePoint& p : points) {
        const double d = std::hypot(p.x - qx, p.y - qy);
        if (std::isnan(d)) return std::numeric_limits<double>::quiet_NaN();
        best = nearest ? std::min(best, d) : std::max(best, d);
    }
    double sum = 0.0, n = 0.0;
    for (const SamplePoint& p : points) {
        if (std::hypot(p.x - qx, p.y - qy) != best) continue;
        sum += p.value;
        n += 1.0;
    }
    return n > 0.0 ? sum / n : std::numeric_limits<double>::quiet_NaN();
}

// The weighted mean at q with weights scaled by the largest one.
double scaled_mean(const std::vector<SamplePoint>& points, double qx, double qy, double power) {
    if (std::isinf(power)) return extreme_mean(points, qx, qy, power > 0.0);
    const double inf = std::numeric_limits<double>::infinity();
    double top = -inf;
    for (const SamplePoint& p : points) {
        const double lw = -power * std::log(std::hypot(p.x - qx, p.y - qy));
        if (std::isnan(lw)) return std::numeric_limits<double>::quiet_NaN();
        top = std::max(top, lw);
    }
    if (top == -inf) return std::numeric_limits<double>::quiet_NaN();
    double sw = 0.0, swv = 0.0;
    for (const SamplePoint& p : points) {
        const double lw = -power * std::log(std::hypot(p.x - qx, p.y - qy));
        const double w = top == inf ? (lw == inf ? 1.0 : 0.0) : std::exp(lw - top);
        if (w == 0.0) continue;
        sw += w;
        swv += w * p.value;
    }
    return sw > 0.0 ? swv / sw : std::numeric_limits<double>::quiet_NaN();
}

template <PowerKind Kind>
void idw_block(const std::vector<SamplePoint>& points, double power, double snap2, const double* qx,
               const double* qy, std::size_t n, double* out) {
    constexpr std::size_t kBlock = 128;
    double sw[kBlock], swv[kBlock], nearest[kBlock];
    std::fill_n(sw, n, 0.0);
    std::fill_n(swv, n, 0.0);
    std::fill_n(nearest, n, std::numeric_limits<double>::infinity());
    for (const SamplePoint& p : points) {
        const double px = p.x, py = p.y, v = p.value;
        for (std::size_t j = 0; j < n; ++j) {
            const double d2 = dist2(px, py, qx[j], qy[j]);
            nearest[j] = d2 < nearest[j] ? d2 : nearest[j];
            const double w = weight(std::sqrt(d2), power, Kind);
            sw[j] += w;
            swv[j] += w * v;
        }
    }
    for (std::size_t j = 0; j < n; ++j) {
        if (nearest[j] < snap2) {
            // Snapped: the first point in list order that is near enough.
            for (const SamplePoint& p : points) {
                if (dist2(p.x, p.y, qx[j], qy[j]) < snap2) {
                    out[j] = p.value;
                    break;
                }
            }
            continue;
        }
        const double s = sw[j];
        if (std::isnan(s)) {
            out[j] = std::numeric_limits<double>::quiet_NaN();
        } else if (s == 0.0 || std::isinf(s) || !std::isfinite(swv[j])) {
            out[j] = scaled_mean(points, qx[j], qy[j], power);
        } else {
            out[j] = s > 0.0 ? swv[j] / s : std::numeric_limits<double>::quiet_NaN();
        }
    }
}

}  // namespace

Result<RasterF64> idw(const std::vector<SamplePoint>& points, const IdwParams& params) {
    if (points.empty()) return Error::algorithm("No sample points provided");
    OLV_TRY(size_ok, check_grid_size(params.rows, params.cols));
    (void)size_ok;
    const double power = params.power;
    const PowerKind kind = power == 0.0   ? PowerKind::Zero
                           : power == 1.0 ? PowerKind::One
                           : power == 2.0 ? PowerKind::Two
                                          : PowerKind::General;
    const double snap2 = params.snap_distance * params.snap_distance;
    const std::size_t cost = kind == PowerKind::General ? 8 * points.size() : points.size();
    return interpolate_rows(params.rows, params.cols, params.transform, cost, [&](std::size_t r, double* out) {
        constexpr std::size_t kBlock = 128;
        double qx[kBlock], qy[kBlock];
        for (std::size_t c0 = 0; c0 < params.cols; c0 += kBlock) {
            const std::size_t n = std::min(kBlock, params.cols - c0);
            for (std::size_t j = 0; j < n; ++j) {
                const Centre q = cell_centre(params.transform, r, c0 + j);
                qx[j] = q.x;
                qy[j] = q.y;
            }
            switch (kind) {
                case PowerKind::Zero: idw_block<PowerKind::Zero>(points, power, snap2, qx, qy, n, out + c0); break;
                case PowerKind::One: idw_block<PowerKind::One>(points, power, snap2, qx, qy, n, out + c0); break;
                case PowerKind::Two: idw_block<PowerKind::Two>(points, power, snap2, qx, qy, n, out + c0); break;
                default: idw_block<PowerKind::General>(points, power, snap2, qx, qy, n, out + c0); break;
            }
        }
    });
}

}  // namespace olv::interpolation
