// The fill engine's shared steps: seeding and the choice of engine.
//
// seed_fill writes the entry state (missing cells NaN, outlets at their own
// height, every other cell kUnresolved) in one row-parallel pass that also
// finds the largest |Z|. fill_fixed_point decides between the engines: when
// every step raises every height that can occur the fixed point is unique,
// so the raster-pass relaxation (fill_relaxation.cpp) and the ordered growth
// (ordered_fill.cpp) reach the same surface bit for bit; the relaxation runs
// first and hands over to the ordered growth past its budget of visits.
// Otherwise neither applies and the fill runs its published form.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "algorithms/hydrology/fill_engine.hpp"
#include "core/parallel.hpp"

namespace olv::hydrology::detail {

double seed_fill(const RasterF64& dem, double* w, bool missing_neighbours_drain) {
    const std::size_t rows = dem.rows(), cols = dem.cols();
    const double* z = dem.data();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const bool has_nodata = dem.nodata().has_value();
    std::vector<double> row_max(rows, 0.0);
    parallel_rows(rows, cols * 4, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
            const bool edge_row = r == 0 || r + 1 == rows;
            double m = 0.0;
            for (std::size_t c = 0; c < cols; ++c) {
                const std::size_t i = r * cols + c;
                if (dem.is_missing_value(z[i])) {
                    w[i] = nan;
                    continue;
                }
                m = std::max(m, std::fabs(z[i]));
                if (edge_row || c == 0 || c + 1 == cols) {
                    w[i] = z[i];
                } else if (!missing_neighbours_drain) {
                    w[i] = kUnresolved;
                } else {
                    const double* a = z + i - cols;
                    const double* b = z + i + cols;
                    bool near_missing = std::isnan(a[-1]) | std::isnan(a[0]) | std::isnan(a[1]) |
                                        std::isnan(z[i - 1]) | std::isnan(z[i + 1]) | std::isnan(b[-1]) |
                                        std::isnan(b[0]) | std::isnan(b[1]);
                    if (has_nodata && !near_missing)
                        for (int k = 0; k < 8 && !near_missing; ++k)
                            near_missing = dem.is_missing(r + kFillDr[k], c + kFillDc[k]);
                    w[i] = near_missing ? z[i] : kUnresolved;
                }
            }
            row_max[r] = m;
        }
    });
    double max_abs = 0.0;
    for (const double m : row_max) max_abs = std::max(max_abs, m);
    return max_abs;
}

bool ordered_fill_applies(double max_abs, double min_step, double max_rise) {
    if (!(min_step >= 0.0) || !std::isfinite(min_step) || !std::isfinite(max_rise)) return false;
    if (!std::isfinite(max_abs)) return false;
    const double bound = max_abs + max_rise;
    if (!(bound < 1e300)) return false;
    if (min_step == 0.0) return true;  // no additions: the plain spill-height fill
    return min_step >= std::nextafter(bound, std::numeric_limits<double>::infinity()) - bound;
}

bool fill_fixed_point(const RasterF64& dem, double* w, double max_abs, bool missing_neighbours_drain,
                      const double step[8], double max_rise) {
    const double min_step = *std::min_element(step, step + 8);
    if (!ordered_fill_applies(max_abs, min_step, max_rise)) return false;
    if (relax_fill(w, dem.data(), dem.rows(), dem.cols(), step, relax_budget(dem.size()))) return true;
    seed_fill(dem, w, missing_neighbours_drain);
    ordered_fill(w, dem.data(), dem.rows(), dem.cols(), step);
    return true;
}

}  // namespace olv::hydrology::detail
