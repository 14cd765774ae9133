// flow_direction_dinf: continuous steepest-descent angle of each cell.
//
// Tarboton, D.G. (1997) A new method for the determination of flow
// directions and upslope areas in grid digital elevation models. Water
// Resources Research 33(2), 309-319.
//
// Eight triangular facets, each spanned by the cell, one orthogonal (e1) and
// one diagonal (e2) neighbour: s1 = (z - e1)/cs, s2 = (e1 - e2)/cs,
// r = atan2(s2, s1) clamped to [0, pi/4] (with the slope along the clamped
// edge), slope sqrt(s1^2 + s2^2) inside. The steepest facet wins, the earlier
// one on ties; its angle a_c + a_f r is taken into [0, 2 pi), counter-
// clockwise from east. Cells without a complete downslope facet next to a
// missing or off-grid neighbour take the direction of their steepest lower
// D8 neighbour. Nothing downslope: -1. Missing cells: NaN.
// Cost: one pass, rows in parallel.
#include <cmath>
#include <limits>

#include "algorithms/hydrology/routing.hpp"
#include "core/parallel.hpp"

namespace olv::hydrology {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kQuarterPi = 0.7853981633974483;

// Facets: orthogonal corner, diagonal corner (D8 order, east = 0), a_c, a_f.
struct Facet {
    int e1, e2;
    double ac, af;
};
constexpr Facet kFacets[8] = {{0, 1, 0.0, 1.0},          {2, 1, kPi / 2, -1.0}, {2, 3, kPi / 2, 1.0},
                              {4, 3, kPi, -1.0},         {4, 5, kPi, 1.0},      {6, 5, 3 * kPi / 2, -1.0},
                              {6, 7, 3 * kPi / 2, 1.0},  {0, 7, kTwoPi, -1.0}};
constexpr double kD8Angle[8] = {0.0,     kPi / 4,         kPi / 2,     3 * kPi / 4,
                                kPi,     5 * kPi / 4,     3 * kPi / 2, 7 * kPi / 4};

double cell_angle(double z, const double e[8], double cs) {
    bool all = true;
    for (int k = 0; k < 8; ++k) all = all && !std::isnan(e[k]);
    double best = 0.0, angle = -1.0;
    bool found = false;
    for (const Facet& f : kFacets) {
        const double e1 = e[f.e1], e2 = e[f.e2];
        if (std::isnan(e1) || std::isnan(e2)) continue;
        const double s1 = (z - e1) / cs, s2 = (e1 - e2) / cs;
        if (s1 == 0.0 && s2 == 0.0) continue;
        // r = atan2(s2, s1) decides the case; its sign and the comparison
        // with pi/4 follow from s1 and s2 except within a hair of the
        // diagonal, so atan2 is only evaluated there and for the angle of a
        // facet that wins inside its wedge.
        double r = -1.0, s;
        int wedge;  // -1: below the orthogonal edge, 1: beyond the diagonal, 0: inside
        if (s2 < 0.0) {
            wedge = -1;
        } else if (!(s1 > 0.0) || s2 > s1 * (1.0 + 1e-9)) {
            wedge = 1;
        } else if (s2 <= s1) {
            wedge = 0;
        } else {
            r = std::atan2(s2, s1);
            wedge = r > kQuarterPi ? 1 : 0;
        }
        if (wedge < 0) {
            r = 0.0;
            s = s1;
        } else if (wedge > 0) {
            r = kQuarterPi;
            s = (z - e2) / (kSqrt2 * cs);
        } else {
            s = std::sqrt(s1 * s1 + s2 * s2);
        }
        if (s > best) {
            best = s;
            if (r < 0.0) r = std::atan2(s2, s1);
            double a = f.ac + f.af * r;
            if (a >= kTwoPi) a -= kTwoPi;
            if (a < 0.0) a += kTwoPi;
            angle = a;
            found = true;
        }
    }
    if (!found && !all) {
        double steepest = 0.0;
        for (int k = 0; k < 8; ++k) {
            if (std::isnan(e[k])) continue;
            const double s = (z - e[k]) / (kD8[k + 1].weight * cs);
            if (s > steepest) {
                steepest = s;
                angle = kD8Angle[k];
            }
        }
    }
    return angle;
}

}  // namespace

Result<RasterF64> flow_direction_dinf(const RasterF64& dem) {
    if (auto e = detail::bad_cell_size(dem)) return *e;
    const std::size_t rows = dem.rows(), cols = dem.cols();
    RasterF64 out = detail::nan_result_like(dem);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double* o = out.mutable_data();
    const double* z = dem.data();
    const double cs = dem.cell_size();
    const bool has_nodata = dem.nodata().has_value();
    std::ptrdiff_t off[9];
    d8_offsets(cols, off);
    parallel_rows(rows, cols * 8, [&](std::size_t r0, std::size_t r1) {
        double e[8];
        for (std::size_t r = r0; r < r1; ++r) {
            const bool interior = !has_nodata && r > 0 && r + 1 < rows;
            for (std::size_t c = 0; c < cols; ++c) {
                const std::size_t i = r * cols + c;
                if (dem.is_missing_value(z[i])) {
                    o[i] = nan;
                    continue;
                }
                if (interior && c > 0 && c + 1 < cols) {
                    for (int k = 0; k < 8; ++k) e[k] = z[static_cast<std::ptrdiff_t>(i) + off[k + 1]];  // NaN: missing
                } else {
                    detail::d8_neighbour_heights(dem, r, c, e);
                }
                o[i] = cell_angle(z[i], e, cs);
            }
        }
    });
    return out;
}

}  // namespace olv::hydrology
