// Multiresolution valley-bottom flatness (MRVBF) and ridge-top flatness
// (MRRTF) after Gallant & Dowling (2003).
//
// Gallant, J.C. & Dowling, T.I. (2003) A multiresolution index of valley
// bottom flatness for mapping depositional areas. Water Resour. Res. 39(12).
// Step k on the working DEM W (the DEM, smoothed once per step):
//   slope s (percent, Horn) on interior cells;
//   percentile p = share of the (2r+1)^2 window, r = min(3 2^k, R) with
//     R = min(rows, cols) / 4, that lies strictly below the cell (NaN
//     skipped; counted by the moving-window driver's window_ranks);
//   F = 1 / ((s / t_k)^shape + 1), t_k = t0 / divisor^k;
//   VF = min(F, 1 - p), RF = min(F, p); where VF > 0.5 the index becomes
//     max(MRVBF, VF + k + 0.5), likewise MRRTF with RF.
// W is then smoothed: every interior cell becomes the mean of the non-NaN
// cells of its 3x3 window, formed as z5 + sum(x - z5) / n so that a constant
// window keeps its value exactly (a plain mean of nine 0.7s is not 0.7);
// a NaN centre takes the plain mean of its valid neighbours.
// Cost per step: a 3x3 pass, a (2r+1)^2 window scan per cell and a 3x3
// smoothing pass, rows in parallel.
// Edges and missing cells: border cells have no slope and keep 0; NaN
// cells get nothing at step 0 and may be filled by the smoothing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>

#include "algorithms/terrain/landform.hpp"
#include "algorithms/terrain/terrain.hpp"
#include "core/moving_window.hpp"
#include "core/parallel.hpp"

namespace olv::terrain {

namespace {

// One 3x3 smoothing pass of the interior; the border keeps its values.
RasterF64 smooth3(const RasterF64& w) {
    RasterF64 out = w;
    const std::size_t rows = w.rows(), cols = w.cols();
    if (rows < 3 || cols < 3) return out;
    double* o = out.mutable_data();
    parallel_rows(rows - 2, cols * 9, [&](std::size_t a, std::size_t b) {
        for (std::size_t r = a + 1; r < b + 1; ++r) {
            for (std::size_t c = 1; c + 1 < cols; ++c) {
                const double z5 = w(r, c);
                const bool centre = !std::isnan(z5);
                double s = 0.0, n = 0.0;
                for (std::size_t rr = r - 1; rr <= r + 1; ++rr) {
                    const double* row = w.row(rr);
                    for (std::size_t cc = c - 1; cc <= c + 1; ++cc) {
                        const double x = row[cc];
                        if (std::isnan(x)) continue;
                        s += centre ? x - z5 : x;
                        n += 1.0;
                    }
                }
                if (n > 0.0) o[r * cols + c] = centre ? z5 + s / n : s / n;
            }
        }
    });
    return out;
}

}  // namespace

Result<std::pair<RasterF64, RasterF64>> mrvbf(const RasterF64& dem, const MrvbfParams& p) {
    if (p.steps == 0) return Error::algorithm("Steps must be > 0");
    const std::size_t rows = dem.rows(), cols = dem.cols();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    RasterF64 vbf = dem.with_same_meta<double>(rows, cols), rtf = dem.with_same_meta<double>(rows, cols);
    vbf.set_nodata(nan);
    rtf.set_nodata(nan);
    const std::size_t R = std::min(rows, cols) / 4;
    RasterF64 w = dem;
    w.set_nodata(std::nullopt);  // the working DEM marks missing cells by NaN only
    for (std::size_t k = 0; k < p.steps; ++k) {
        const double t = p.initial_slope_threshold / std::pow(p.threshold_divisor, static_cast<double>(k));
        OLV_TRY(slp, slope(w, SlopeUnits::Percent, 1.0));
        const std::size_t r = k >= 40 ? R : std::min<std::size_t>(std::size_t{3} << k, R);
        const RasterF64 pct = window_ranks(w, WindowShape::square(r),
                                           [&](std::uint32_t below, std::uint32_t valid, std::size_t row,
                                               std::size_t col) {
                                               if (std::isnan(w(row, col)) || valid == 0) return nan;
                                               return static_cast<double>(below) / static_cast<double>(valid);
                                           });
        double *mv = vbf.mutable_data(), *mr = rtf.mutable_data();
        const double step = static_cast<double>(k) + 0.5;
        parallel_rows(rows, cols * 4, [&](std::size_t r0, std::size_t r1) {
            for (std::size_t i = r0 * cols; i < r1 * cols; ++i) {
                const double s = slp.at_flat(i), q = pct.at_flat(i);
                if (std::isnan(s) || std::isnan(q)) continue;
                const double F = 1.0 / (std::pow(s / t, p.shape) + 1.0);
                const double vf = std::min(F, 1.0 - q), rf = std::min(F, q);
                if (vf > 0.5) mv[i] = std::max(mv[i], vf + step);
                if (rf > 0.5) mr[i] = std::max(mr[i], rf + step);
            }
        });
        if (k + 1 < p.steps) w = smooth3(w);
    }
    return std::make_pair(std::move(vbf), std::move(rtf));
}

}  // namespace olv::terrain
