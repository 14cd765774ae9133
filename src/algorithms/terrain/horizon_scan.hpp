// The ray scanner shared by horizon angles, openness and sky view factor.
//
// From every cell (r, c), rays are walked outwards in a set of directions;
// step k samples one cell and contributes the tangent (z - z0) / (k * L) of
// its elevation angle (or (z0 - z) / (k * L) looking down). Per direction the
// scanner keeps the largest tangent, starting at 0; a ray ends at the first
// sample outside the grid or on a NaN cell. The caller folds the per-direction
// maxima into its result.
//
// Sample positions. The exact form samples round(r + k*dr), round(c + k*dc)
// (halves away from zero) for a real unit step (dr, dc); the fast form adds
// precomputed integer offsets. Away from rounding ties round(c + x) equals
// c + round(x) for every integer c of a grid, so each (direction, step)
// whose real offset is not within 1e-4 of a half-integer is marked `fixed`
// and its offset is added; the rare near-tie steps round the real position of
// every cell, exactly as written above. With fixed offsets a whole band of
// columns reads one contiguous run of a DEM row, which the compiler
// vectorises.
//
// Cost: rows x cols x directions x steps samples; rows in parallel.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/grid.hpp"
#include "core/parallel.hpp"

namespace olv::terrain::scan {

struct Step {
    std::int64_t dr = 0, dc = 0;  // integer offsets (valid when fixed)
    double xr = 0.0, xc = 0.0;    // real offsets k*dr, k*dc (near-tie steps)
    bool row_fixed = true, col_fixed = true;
};

struct Table {
    std::size_t directions = 0, steps = 0;
    std::vector<Step> step;   // direction-major: step[d * steps + k - 1]
    std::vector<double> inv;  // 1 / (k * L) for k = 1..steps; 0 where k * L is ~0 (sample skipped)
};

// Round half away from zero, as a signed index.
inline std::int64_t round_index(double x) { return static_cast<std::int64_t>(std::round(x)); }

inline bool near_half(double x) {
    double f = std::fabs(x);
    f -= std::floor(f);
    return std::fabs(f - 0.5) < 1e-4;
}

// The most directions a scan takes: 2^16 azimuths lie 0.0055 degrees apart,
// closer than a ray of 10,000 cells can tell apart, so no input needs more
// (a count in the billions would only cost hours and memory).
inline constexpr std::size_t kMaxDirections = 65536;

// What is wrong with a scan's radius and direction count, or null.
inline const char* count_error(std::size_t radius, std::size_t directions) {
    if (radius == 0 || directions == 0) return "Radius and directions must be > 0";
    if (directions > kMaxDirections) return "Directions must be at most 65536";
    return nullptr;
}

// Rays longer than this have left any grid of the given size: every unit step
// moves at least 1/sqrt(2) cells along a row or column.
inline std::size_t useful_steps(std::size_t steps, std::size_t rows, std::size_t cols) {
    const std::size_t cap = 2 * (std::max(rows, cols) + 2);
    return std::min(steps, cap);
}

inline std::vector<double> reciprocal_distances(std::size_t steps, double cell_size) {
    std::vector<double> inv(steps);
    for (std::size_t k = 1; k <= steps; ++k) {
        const double d = static_cast<double>(k) * cell_size;
        inv[k - 1] = d < 2.220446049250313e-16 ? 0.0 : 1.0 / d;
    }
    return inv;
}

// Exact form: unit steps (dr, dc) per direction; step k sits at k*(dr, dc).
struct UnitStep {
    double dr, dc;
};
inline Table ray_table(const std::vector<UnitStep>& dirs, std::size_t steps, const RasterF64& dem) {
    Table t;
    t.directions = dirs.size();
    t.steps = useful_steps(steps, dem.rows(), dem.cols());
    t.step.resize(t.directions * t.steps);
    for (std::size_t d = 0; d < t.directions; ++d) {
        for (std::size_t k = 1; k <= t.steps; ++k) {
            Step& s = t.step[d * t.steps + k - 1];
            s.xr = static_cast<double>(k) * dirs[d].dr;
            s.xc = static_cast<double>(k) * dirs[d].dc;
            s.row_fixed = !near_half(s.xr);
            s.col_fixed = !near_half(s.xc);
            s.dr = round_index(s.xr);
            s.dc = round_index(s.xc);
        }
    }
    t.inv = reciprocal_distances(t.steps, dem.cell_size());
    return t;
}

// The n azimuths theta_i = i * 2 pi / n as unit steps (cos, sin) in (row, column).
inline std::vector<UnitStep> compass_steps(std::size_t directions) {
    std::vector<UnitStep> dirs(directions);
    for (std::size_t i = 0; i < directions; ++i) {
        const double theta = static_cast<double>(i) * 6.283185307179586 / static_cast<double>(directions);
        dirs[i] = {std::cos(theta), std::sin(theta)};
    }
    return dirs;
}

// Fast form: the integer offsets are given.
struct Offset {
    std::int64_t dr, dc;
};
inline Table offset_table(const std::vector<std::vector<Offset>>& dirs, std::size_t steps, const RasterF64& dem) {
    Table t;
    t.directions = dirs.size();
    t.steps = steps;
    t.step.resize(t.directions * t.steps);
    for (std::size_t d = 0; d < t.directions; ++d)
        for (std::size_t k = 0; k < t.steps; ++k) {
            Step& s = t.step[d * t.steps + k];
            s.dr = dirs[d][k].dr;
            s.dc = dirs[d][k].dc;
        }
    t.inv = reciprocal_distances(t.steps, dem.cell_size());
    return t;
}

// sin^2 of the angle whose tangent is t >= 0, without trigonometry.
inline double sin_squared_of_tan(double t) {
    const double t2 = t * t;
    return std::isinf(t2) ? 1.0 : t2 / (1.0 + t2);
}

// Walks the table from every cell. `fold(acc, best)` folds one direction's
// largest tangent into the cell's accumulator (starting at 0, directions in
// table order); `finish(acc)` gives the output value. NaN cells stay NaN.
// Up: tangents of (z - z0); otherwise of (z0 - z).
template <bool Up, class Fold, class Finish>
RasterF64 scan(const RasterF64& dem, const Table& t, Fold fold, Finish finish) {
    RasterF64 out = dem.with_same_meta_uninit<double>();
    out.set_nodata(std::numeric_limits<double>::quiet_NaN());
    const std::size_t rows = dem.rows(), cols = dem.cols();
    const auto irows = static_cast<std::int64_t>(rows), icols = static_cast<std::int64_t>(cols);
    // A ray that has ended: its base is moved to infinity so no later tangent
    // can beat the maximum (it becomes -inf or NaN, and NaN never compares).
    constexpr double kDead = Up ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    double* dst = out.mutable_data();
    const std::size_t work = std::max<std::size_t>(1, t.directions * t.steps);
    parallel_rows(rows, cols * work, [&](std::size_t r0, std::size_t r1) {
        constexpr std::size_t B = 256;  // columns per band: the band's state stays in L1
        double base[B], best[B], acc[B];
        for (std::size_t r = r0; r < r1; ++r) {
            const auto ir = static_cast<std::int64_t>(r);
            for (std::size_t c0 = 0; c0 < cols; c0 += B) {
                check_interrupt();  // one block of a long row can take many milliseconds
                const std::size_t n = std::min(B, cols - c0);
                const auto ic0 = static_cast<std::int64_t>(c0), in = static_cast<std::int64_t>(n);
                const double* z0 = dem.row(r) + c0;
                std::fill_n(acc, n, 0.0);
                for (std::size_t d = 0; d < t.directions; ++d) {
                    std::copy_n(z0, n, base);
                    std::fill_n(best, n, 0.0);
                    const Step* steps = t.step.data() + d * t.steps;
                    for (std::size_t k = 0; k < t.steps; ++k) {
                        const Step& s = steps[k];
                        const std::int64_t ri = s.row_fixed ? ir + s.dr : round_index(static_cast<double>(r) + s.xr);
                        if (ri < 0 || ri >= irows) break;  // row positions are monotone: every ray here is done
                        const double* zr = dem.row(static_cast<std::size_t>(ri));
                        const double inv = t.inv[k];
                        auto sample = [&](std::size_t i, double z) {
                            base[i] = std::isnan(z) ? kDead : base[i];
                            const double v = Up ? (z - base[i]) * inv : (base[i] - z) * inv;
                            best[i] = v > best[i] ? v : best[i];
                        };
                        if (s.col_fixed) {
                            const std::int64_t lo = std::clamp<std::int64_t>(-s.dc - ic0, 0, in);
                            const std::int64_t hi = std::clamp<std::int64_t>(icols - s.dc - ic0, lo, in);
                            for (std::int64_t i = 0; i < lo; ++i) base[i] = kDead;
                            for (std::int64_t i = hi; i < in; ++i) base[i] = kDead;
                            const double* src = zr + (ic0 + s.dc);
                            for (std::int64_t i = lo; i < hi; ++i) sample(static_cast<std::size_t>(i), src[i]);
                        } else {
                            for (std::size_t i = 0; i < n; ++i) {
                                const std::int64_t ci = round_index(static_cast<double>(c0 + i) + s.xc);
                                if (ci < 0 || ci >= icols) {
                                    base[i] = kDead;
                                } else {
                                    sample(i, zr[ci]);
                                }
                            }
                        }
                    }
                    for (std::size_t i = 0; i < n; ++i) acc[i] = fold(acc[i], best[i]);
                }
                double* o = dst + r * cols + c0;
                for (std::size_t i = 0; i < n; ++i)
                    o[i] = std::isnan(z0[i]) ? std::numeric_limits<double>::quiet_NaN() : finish(acc[i]);
            }
        }
    });
    return out;
}

}  // namespace olv::terrain::scan
