// flow_accumulation_tfga: facet-to-facet (triangular facet) accumulation.
//
// Pilesjo, P. & Hasan, A. (2014) A triangular form-based multiple flow
// algorithm to estimate overland flow distribution and accumulation on a
// digital elevation model. Transactions in GIS 18(1), 108-124.
//
// Each of the eight triangles (cell, neighbour k, neighbour k+1) is fitted by
// a plane (offsets scaled by the cell size); its steepest-descent direction,
// when it falls inside the triangle's 45-degree sector, sends the gradient
// magnitude V to the two corners in proportion to how close the direction is
// to each. Facets flatter than min_gradient send nothing. A cell whose
// facets send nothing falls back to slope weights over the neighbours lower
// by more than min_gradient. Routing: multiple_flow.hpp.
#include "algorithms/hydrology/multiple_flow.hpp"

namespace olv::hydrology {
namespace {

constexpr double kTwoPi = 6.283185307179586;
// Direction of each neighbour (D8 order) from east towards increasing row.
constexpr double kGridAngle[8] = {0.0, 5.497787143782138, 4.71238898038469, 3.9269908169872414,
                                  3.141592653589793, 2.356194490192345, 1.5707963267948966, 0.7853981633974483};

}  // namespace

Result<RasterF64> flow_accumulation_tfga(const RasterF64& dem, double min_gradient) {
    if (auto e = detail::bad_cell_size(dem)) return *e;
    const double cs = dem.cell_size();
    return detail::route_highest_first(dem, [&](double z, const double e[8], double w[8]) {
        double sent = 0.0;
        for (int k = 0; k < 8; ++k) w[k] = 0.0;
        for (int k = 0; k < 8; ++k) {
            const int k2 = (k + 1) % 8;
            if (std::isnan(e[k]) || std::isnan(e[k2])) continue;
            const double xa = kD8[k + 1].dc * cs, ya = kD8[k + 1].dr * cs;
            const double xb = kD8[k2 + 1].dc * cs, yb = kD8[k2 + 1].dr * cs;
            const double cross = xa * yb - xb * ya;
            if (std::fabs(cross) < 1e-15) continue;
            const double da = e[k] - z, db = e[k2] - z;
            const double g_col = (da * yb - db * ya) / cross;
            const double g_row = (xa * db - xb * da) / cross;
            // Descent (dx, dy) = -(g_col, g_row) must lie between the
            // directions of neighbour k2 and neighbour k: a cheap test with
            // a margin far above rounding drops the facets that clearly miss,
            // the angle test below decides the rest exactly.
            const double dx = -g_col, dy = -g_row, margin = 1e-9 * (std::fabs(dx) + std::fabs(dy));
            if (kD8[k2 + 1].dc * dy - kD8[k2 + 1].dr * dx < -margin ||
                dx * kD8[k + 1].dr - dy * kD8[k + 1].dc < -margin)
                continue;
            const double v = std::sqrt(g_col * g_col + g_row * g_row);
            if (v < min_gradient) continue;
            double theta = std::atan2(-g_row, -g_col);
            if (theta < 0.0) theta += kTwoPi;
            if (theta >= kTwoPi) theta -= kTwoPi;
            // Sector: from neighbour k2 (lo) to neighbour k (hi), 45 degrees.
            const double lo = kGridAngle[k2], hi = k == 0 ? kTwoPi : kGridAngle[k];
            if (theta < lo) theta += kTwoPi;
            if (theta > hi) continue;
            const double t = (theta - lo) / (hi - lo);
            w[k2] += (1.0 - t) * v;
            w[k] += t * v;
            sent += v;
        }
        if (sent > 0.0) {
            double sum = 0.0;
            for (int k = 0; k < 8; ++k) sum += w[k];
            return sum;
        }
        double sum = 0.0;
        for (int k = 0; k < 8; ++k) {
            w[k] = z - e[k] > min_gradient ? (z - e[k]) / (detail::kD8Distance[k] * cs) : 0.0;
            sum += w[k];
        }
        return sum;
    });
}

}  // namespace olv::hydrology
