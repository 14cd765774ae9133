// The ray walk shared by the sun-shading casters.
//
// From cell (r, c) a ray steps dr = -cos(a) rows and dc = sin(a) columns per
// step (azimuth a clockwise from north, north towards row 0). The position
// starts at (r, c) and each step adds dr, then dc, exactly in floating point;
// the ray ends when the row position is below 0 or at least `rows`, or the
// column position below 0 or at least `cols` (a NaN position ends it too).
// Step k samples the cell at the truncated position; its horizontal distance
// is k * L.
//
// All cells of a row share their row positions, so a row task computes the
// row index of each step once and every cell walks only its column position.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/grid.hpp"
#include "core/parallel.hpp"

namespace olv::relief::walk {

// A ray of more steps has left any grid of this size (a unit step moves at
// least 1/sqrt(2) cells along a row or column).
inline std::size_t useful_steps(std::size_t max_steps, std::size_t rows, std::size_t cols) {
    return std::min(max_steps, 2 * (std::max(rows, cols) + 2));
}

// 1 / (k * L) for k = 1..steps.
inline std::vector<double> reciprocal_distances(std::size_t steps, double cell_size) {
    std::vector<double> inv(steps);
    for (std::size_t k = 1; k <= steps; ++k) inv[k - 1] = 1.0 / (static_cast<double>(k) * cell_size);
    return inv;
}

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

}  // namespace olv::relief::walk
