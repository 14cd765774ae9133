// The engine both depression fills share: the surface
//     W(c) = max(Z(c), min over neighbours n of W(n) + step(n))
// with fixed outlet cells, reached by relaxation in raster passes
// (relax_fill, fill_relaxation.cpp) or grown in increasing W (ordered_fill,
// Dijkstra order, ordered_fill.cpp). fill_engine.cpp holds what both fills
// do around them: the seeding pass and the choice of engine
// (fill_fixed_point), so fill_sinks and priority_flood differ only in their
// outlets, their steps and the published form each falls back to.
#pragma once

#include <cstddef>
#include <limits>

#include "core/grid.hpp"

namespace olv::hydrology::detail {

// Height of a cell whose filled value is not yet known.
inline constexpr double kUnresolved = 8.988465674311579e307;

// The eight neighbours in the order the fills examine them.
inline constexpr int kFillDr[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
inline constexpr int kFillDc[8] = {-1, 0, 1, -1, 1, -1, 0, 1};

// Calls f(flat index, k) for each neighbour k (order above) of cell (r, c)
// that lies inside a rows x cols grid.
template <class F>
inline void for_each_fill_neighbour(std::size_t r, std::size_t c, std::size_t rows, std::size_t cols, F&& f) {
    for (int k = 0; k < 8; ++k) {
        const std::ptrdiff_t nr = static_cast<std::ptrdiff_t>(r) + kFillDr[k];
        const std::ptrdiff_t nc = static_cast<std::ptrdiff_t>(c) + kFillDc[k];
        if (nr < 0 || nc < 0 || nr >= static_cast<std::ptrdiff_t>(rows) || nc >= static_cast<std::ptrdiff_t>(cols))
            continue;
        f(static_cast<std::size_t>(nr) * cols + static_cast<std::size_t>(nc), k);
    }
}

// Writes the entry state of the engines into `w`: NaN on missing cells, Z on
// the outlets (valid grid-edge cells and, when `missing_neighbours_drain`,
// interior cells next to a missing cell), kUnresolved elsewhere. Rows in
// parallel. Returns the largest |Z| of the valid cells (infinite when one is
// infinite, 0 when none is valid).
double seed_fill(const RasterF64& dem, double* w, bool missing_neighbours_drain);

// Fills the seeded `w` (seed_fill, which returned `max_abs`) to the fixed
// point when the engines apply (ordered_fill_applies with the smallest step
// and `max_rise`, the most any filled height can rise above the highest
// cell): the relaxation first, and when it runs over its budget, a fresh
// seeding and the ordered growth. Returns false, `w` untouched, when the
// engines do not apply; the caller then runs its published form.
bool fill_fixed_point(const RasterF64& dem, double* w, double max_abs, bool missing_neighbours_drain,
                      const double step[8], double max_rise);

// True when every valid height is finite (`max_abs`, the largest |Z| of the
// valid cells, is finite) and adding `min_step` (> 0) to any height the fill
// can reach (at most `max_abs` plus `max_rise`) gives a larger number, or
// `min_step` is exactly 0. Then the fixed point is unique and `ordered_fill`
// computes it.
bool ordered_fill_applies(double max_abs, double min_step, double max_rise);

// Fills `w` in place by relaxation; the entry state is that of ordered_fill.
// Returns false, leaving `w` partly relaxed, when the passes cost more than
// `budget` cell visits; the caller then seeds again and takes ordered_fill.
// Rows are relaxed in `bands` bands side by side (0: two per worker).
bool relax_fill(double* w, const double* z, std::size_t rows, std::size_t cols, const double step[8],
                std::size_t budget, std::size_t bands = 0);

// Visits allowed to relax_fill for an n-cell grid: real DEMs need about
// five per cell.
inline std::size_t relax_budget(std::size_t n) { return 64 * n + (std::size_t{1} << 20); }

// Fills `w` in place. On entry: NaN on missing cells, Z on the outlets, every
// grid-edge valid cell must be an outlet, kUnresolved elsewhere. `step[k]` is
// the rise to the k-th neighbour (order above). On return every cell reached
// from an outlet holds its fixed-point value; the others keep kUnresolved.
void ordered_fill(double* w, const double* z, std::size_t rows, std::size_t cols, const double step[8]);

}  // namespace olv::hydrology::detail
