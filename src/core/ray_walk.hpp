// The one ray walker: straight rays over a DEM, shared by the horizon
// measures (horizon angles, openness, sky view factor), wind exposure,
// viewsheds, geomorphons and the relief renderer's sun rays.
//
// The walkers differ only in where a step lands and when a ray stops, and
// each family's rules are kept exactly:
//
//   walker            position of step k                 cell         ends at
//   scan (fans)       k * (dr, dc), real unit step       round        edge, NaN
//   walk_segment      k * (dr, dc) / n, integers         round        edge, NaN
//   over_rays (sun)   sum of k exact float steps         truncate     edge (NaN skipped)
//
// "round" is to the nearest integer, halves away from zero, and the bounds
// test is made on the rounded cell, never on the real point (a due-east
// step has a row component of about -6e-17, which rounds to the ray's own
// row). The horizon measures start their running maximum at 0 (level), wind
// exposure at -inf; both skip a sample whose distance is ~0 (zero cell size).
// The sun rays keep truncated positions advanced by repeated addition and
// step over NaN cells, as shaded relief has always drawn its shadows.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/grid.hpp"
#include "core/parallel.hpp"

namespace olv::ray {

// ---- shared sampling rules ---------------------------------------------------

// The largest number of directions the fan walkers accept: far past any
// angular resolution a ray of a grid can show, and small enough that the
// direction tables stay a few megabytes.
inline constexpr std::size_t kMaxDirections = 65536;
inline Error too_many_directions(std::size_t directions) {
    return Error::invalid_parameter("directions", std::to_string(directions),
                                    "must be at most " + std::to_string(kMaxDirections));
}

// Round half away from zero, as a signed index.
inline std::int64_t round_index(double x) { return static_cast<std::int64_t>(std::round(x)); }

// The cell at the rounded point (pr, pc), or nothing when the rounded cell
// lies off a rows x cols grid (or a coordinate is NaN).
inline std::optional<std::size_t> rounded_cell(double pr, double pc, std::size_t rows, std::size_t cols) {
    if (!(std::fabs(pr) < 9.0e18) || !(std::fabs(pc) < 9.0e18)) return std::nullopt;
    const std::int64_t r = round_index(pr), c = round_index(pc);
    if (r < 0 || c < 0 || r >= static_cast<std::int64_t>(rows) || c >= static_cast<std::int64_t>(cols))
        return std::nullopt;
    return static_cast<std::size_t>(r) * cols + static_cast<std::size_t>(c);
}

inline bool near_half(double x) {
    double f = std::fabs(x);
    f -= std::floor(f);
    return std::fabs(f - 0.5) < 1e-4;
}

// Rays longer than this have left any grid of the given size: every unit step
// moves at least 1/sqrt(2) cells along a row or column.
inline std::size_t useful_steps(std::size_t steps, std::size_t rows, std::size_t cols) {
    const std::size_t cap = 2 * (std::max(rows, cols) + 2);
    return std::min(steps, cap);
}

// 1 / (k * L) for k = 1..steps. With `skip_tiny`, a distance below
// 2.220446049250313e-16 (a zero cell size) gives NaN, and a tangent times NaN
// never beats a running maximum: the sample is skipped.
inline std::vector<double> reciprocal_distances(std::size_t steps, double cell_size, bool skip_tiny) {
    std::vector<double> inv(steps);
    for (std::size_t k = 1; k <= steps; ++k) {
        const double d = static_cast<double>(k) * cell_size;
        inv[k - 1] = skip_tiny && d < 2.220446049250313e-16 ? std::numeric_limits<double>::quiet_NaN() : 1.0 / d;
    }
    return inv;
}


// ---- segments: the viewshed's rays -------------------------------------------

// Walks from (r0, c0) towards the target (r0 + dr, c0 + dc) in
// n = max(|dr|, |dc|) steps: step k = 1..n visits the cell at
// round(r0 + k * dr / n), round(c0 + k * dc / n), with k * dr formed exactly
// in integers and divided once. The walk ends at the first rounded cell off
// the grid, at the first NaN cell, or when visit(index, k, n, z) returns
// false. Targets may lie off the grid; offsets are signed.
template <class Visit>
void walk_segment(const RasterF64& dem, std::int64_t r0, std::int64_t c0, std::int64_t dr, std::int64_t dc,
                  Visit&& visit) {
    const std::int64_t n = std::max(dr < 0 ? -dr : dr, dc < 0 ? -dc : dc);
    const double* z = dem.data();
    if (n != 0 && dr % n == 0 && dc % n == 0) {
        // Compass and diagonal lines: every step lands on a whole cell, so
        // the positions are exact integers and need no rounding.
        const std::int64_t sr = dr / n, sc = dc / n;
        const auto rows = static_cast<std::int64_t>(dem.rows()), cols = static_cast<std::int64_t>(dem.cols());
        std::int64_t r = r0, c = c0;
        for (std::int64_t k = 1; k <= n; ++k) {
            r += sr;
            c += sc;
            if (r < 0 || c < 0 || r >= rows || c >= cols) return;
            const auto cell = static_cast<std::size_t>(r * cols + c);
            if (std::isnan(z[cell]) || !visit(cell, k, n, z[cell])) return;
        }
        return;
    }
    const double fn = static_cast<double>(n), fr = static_cast<double>(r0), fc = static_cast<double>(c0);
    for (std::int64_t k = 1; k <= n; ++k) {
        const auto cell = rounded_cell(fr + static_cast<double>(k * dr) / fn, fc + static_cast<double>(k * dc) / fn,
                                       dem.rows(), dem.cols());
        if (!cell || std::isnan(z[*cell])) return;
        if (!visit(*cell, k, n, z[*cell])) return;
    }
}

// ---- fans: horizon measures and wind exposure --------------------------------

struct Step {
    std::int64_t dr = 0, dc = 0;  // integer offsets (valid when fixed)
    double xr = 0.0, xc = 0.0;    // real offsets k*dr, k*dc (near-tie steps)
    bool row_fixed = true, col_fixed = true;
};

struct Table {
    std::size_t directions = 0, steps = 0;
    std::vector<Step> step;   // direction-major: step[d * steps + k - 1]
    std::vector<double> inv;  // 1 / (k * L) for k = 1..steps; NaN where k * L is ~0 (sample skipped)
};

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
    t.inv = reciprocal_distances(t.steps, dem.cell_size(), true);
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
    t.inv = reciprocal_distances(t.steps, dem.cell_size(), true);
    return t;
}

// sin^2 of the angle whose tangent is t >= 0, without trigonometry.
inline double sin_squared_of_tan(double t) {
    const double t2 = t * t;
    return std::isinf(t2) ? 1.0 : t2 / (1.0 + t2);
}

// Walks the table from every cell. `fold(acc, best)` folds one direction's
// largest tangent into the cell's accumulator (starting at 0, directions in
// table order); `best` starts at `init` (0 for the horizon measures, whose
// running maximum starts level; -inf where a direction without samples must
// be told apart). `finish(acc)` gives the output value. NaN cells stay NaN.
// Up: tangents of (z - z0); otherwise of (z0 - z).
template <bool Up, class Fold, class Finish>
RasterF64 scan(const RasterF64& dem, const Table& t, Fold fold, Finish finish, double init = 0.0) {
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
                    std::fill_n(best, n, init);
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


// ---- sun rays: the relief renderer's shadows ---------------------------------

// For every cell, an upper bound of the DEM over all cells that a ray of
// direction (dr, dc) can still sample from there: rows and columns only move
// one way along such a ray (truncation keeps them monotone), so the rest of
// the ray lies in the quadrant of cells on its side of the current one. The
// quadrant maxima are kept as floats rounded upwards (half the memory; a
// bound only needs to be no lower than the truth). NaN cells count as -inf.
// Rays stop as soon as this bound shows that the rest of the ray cannot
// change their result.
class Reach {
public:
    Reach(const RasterF64& dem, double dr, double dc) : q_(dem.size()) {
        const std::size_t rows = dem.rows(), cols = dem.cols();
        const bool west = dc < 0.0, north = dr < 0.0;
        parallel_rows(rows, cols, [&](std::size_t r0, std::size_t r1) {
            for (std::size_t r = r0; r < r1; ++r) {
                const double* z = dem.row(r);
                float* q = q_.data() + r * cols;
                float m = -std::numeric_limits<float>::infinity();
                for (std::size_t j = 0; j < cols; ++j) {
                    const std::size_t c = west ? j : cols - 1 - j;
                    m = std::max(m, upper(z[c]));
                    q[c] = m;
                }
            }
        });
        for (std::size_t j = 1; j < rows; ++j) {
            const std::size_t r = north ? j : rows - 1 - j;
            const float* prev = q_.data() + (north ? r - 1 : r + 1) * cols;
            float* q = q_.data() + r * cols;
            for (std::size_t c = 0; c < cols; ++c) q[c] = std::max(q[c], prev[c]);
        }
    }
    const float* data() const { return q_.data(); }

private:
    static float upper(double v) {
        if (std::isnan(v)) return -std::numeric_limits<float>::infinity();
        float f = static_cast<float>(v);
        if (static_cast<double>(f) < v) f = std::nextafter(f, std::numeric_limits<float>::infinity());
        return f;
    }
    std::vector<float> q_;
};

// Walks the ray of every non-NaN cell with a kernel that keeps one small
// state per cell:
//   State start(double z0);                      // before the first step
//   bool visit(State&, std::size_t k, double z, double reach);
//       // step k (0-based) sampled z; `reach` bounds z and every later sample;
//       // false ends the ray
//   double finish(const State&);                 // the cell's value once its ray has ended
// NaN cells give NaN without a walk. The output has the DEM's shape and
// transform, no CRS and NaN as nodata.
//
// A row task advances all rays of its row together, one step at a time,
// over a list of the rays still running: the steps of different cells are
// independent, so they overlap in the processor instead of waiting on one
// ray's chain of additions, and step k of neighbouring cells reads
// neighbouring cells of one DEM row.
template <class Kernel>
RasterF64 over_rays(const RasterF64& dem, std::size_t max_steps, double azimuth, const Kernel& kernel) {
    using State = typename Kernel::State;
    RasterF64 out = dem.with_same_meta_uninit<double>();
    out.set_crs(std::nullopt);
    out.set_nodata(std::numeric_limits<double>::quiet_NaN());
    const std::size_t rows = dem.rows(), cols = dem.cols();
    const std::size_t steps = useful_steps(max_steps, rows, cols);
    const double dr = -std::cos(azimuth), dc = std::sin(azimuth);
    const Reach reach(dem, dr, dc);
    const double frows = static_cast<double>(rows), fcols = static_cast<double>(cols);
    const double* data = dem.data();
    double* dst = out.mutable_data();
    const float* bound = reach.data();
    parallel_rows(rows, cols * std::min<std::size_t>(steps, 64) + 1, [&](std::size_t r0, std::size_t r1) {
        const Kernel kern = kernel;  // locals, so the loop keeps them in registers
        std::vector<double> pos_store(cols);
        std::vector<State> state_store(cols);
        std::vector<std::uint32_t> running_store(cols);
        double* pos = pos_store.data();
        State* state = state_store.data();
        std::uint32_t* running = running_store.data();
        for (std::size_t r = r0; r < r1; ++r) {
            const double* z = data + r * cols;
            double* o = dst + r * cols;
            std::size_t live = 0;
            for (std::size_t c = 0; c < cols; ++c) {
                if (std::isnan(z[c])) {
                    o[c] = std::numeric_limits<double>::quiet_NaN();
                    continue;
                }
                pos[c] = static_cast<double>(c);
                state[c] = kern.start(z[c]);
                running[live++] = static_cast<std::uint32_t>(c);
            }
            double rp = static_cast<double>(r);
            for (std::size_t k = 0; k < steps && live != 0; ++k) {
                rp += dr;
                if (!(rp >= 0.0) || !(rp < frows)) break;  // every ray of the row leaves here
                const std::size_t line = static_cast<std::size_t>(rp) * cols;
                std::size_t kept = 0;
                for (std::size_t j = 0; j < live; ++j) {
                    const std::uint32_t c = running[j];
                    const double cp = pos[c] + dc;
                    if (!(cp >= 0.0) || !(cp < fcols)) {
                        o[c] = kern.finish(state[c]);
                        continue;
                    }
                    const std::size_t i = line + static_cast<std::size_t>(cp);
                    if (!kern.visit(state[c], k, data[i], static_cast<double>(bound[i]))) {
                        o[c] = kern.finish(state[c]);
                        continue;
                    }
                    pos[c] = cp;
                    running[kept++] = c;
                }
                live = kept;
            }
            for (std::size_t j = 0; j < live; ++j) o[running[j]] = kern.finish(state[running[j]]);
        }
    });
    return out;
}

}  // namespace olv::ray
