// fill_sinks: depression filling with a minimum gradient towards the outlets.
//
// Planchon, O. & Darboux, F. (2001) A fast, simple and versatile algorithm to
// fill the depressions of digital elevation models. Catena 46, 159-176.
//
// The filled surface W is the fixed point
//     W(c) = max(Z(c), min over valid neighbours n of W(n) + w(n) d)
// with d = min_slope * cell size, w = 1 for edge and sqrt 2 for corner
// neighbours, and W = Z fixed on the outlets: grid-edge cells and interior
// cells that touch a missing cell. The published method reaches it by
// alternating raster sweeps from W = +large over every cell; here the sweeps
// of fill_relaxation.cpp visit only the cells whose neighbours changed, and
// on inputs where those passes would run long, the ordered growth of
// ordered_fill.cpp (outlets first, cells settled in increasing W) takes
// over. When every step w d raises every height that can occur (checked up
// front) the fixed point is unique, so all three agree bit for bit;
// otherwise (non-finite heights, a gradient below one unit in the last
// place) the sweeps run as published.
//
// Cost: a few visits per cell in memory order (bounded; then one visit per
// cell and queue work for the raised cells); published sweeps O(n) each.
// Memory: the output grid and one bit per cell.
// Missing cells (NaN, or within machine epsilon of nodata) come back NaN.
#include <cmath>
#include <limits>
#include <vector>

#include "algorithms/hydrology/hydrology.hpp"
#include "algorithms/hydrology/fill_engine.hpp"

namespace olv::hydrology {
namespace {

using detail::kUnresolved;
constexpr const int* kNbDr = detail::kFillDr;
constexpr const int* kNbDc = detail::kFillDc;
// Distance weights of the neighbours, in the same order.
constexpr double kNbW[8] = {kSqrt2, 1.0, kSqrt2, 1.0, 1.0, kSqrt2, 1.0, kSqrt2};

// W with missing cells NaN, outlets (grid edge, next to a missing cell) at
// their own height, every other cell unresolved, in the output grid (nodata
// NaN); `max_abs` receives the largest |Z| of the valid cells.
RasterF64 seeded(const RasterF64& dem, double* max_abs = nullptr) {
    RasterF64 out = dem.with_same_meta_uninit<double>();
    out.set_nodata(std::numeric_limits<double>::quiet_NaN());
    const double m = detail::seed_fill(dem, out.mutable_data(), true);
    if (max_abs) *max_abs = m;
    return out;
}

// One visit of the published sweep at interior cell i; true when W changed.
inline bool relax_sweep(double* w, const double* z, std::size_t i, const std::ptrdiff_t* off, const double* wd) {
    const double zi = z[i];
    if (std::isnan(w[i]) || !(zi < w[i])) return false;
    bool changed = false;
    for (int k = 0; k < 8; ++k) {
        const double wn = w[static_cast<std::ptrdiff_t>(i) + off[k]];
        if (std::isnan(wn) || wn >= kUnresolved) continue;
        const double h = wn + wd[k];
        if (zi >= h) {
            w[i] = zi;
            return true;
        }
        if (w[i] > h) {
            w[i] = h;
            changed = true;
        }
    }
    return changed;
}

void sweep_until_stable(RasterF64& out, const RasterF64& dem, double d) {
    const std::size_t rows = out.rows(), cols = out.cols();
    double* w = out.mutable_data();
    const double* z = dem.data();
    std::ptrdiff_t off[8];
    double wd[8];
    for (int k = 0; k < 8; ++k) {
        off[k] = kNbDr[k] * static_cast<std::ptrdiff_t>(cols) + kNbDc[k];
        wd[k] = kNbW[k] * d;
    }
    bool changed = true;
    while (changed) {
        changed = false;
        for (std::size_t r = 1; r + 1 < rows; ++r)
            for (std::size_t c = 1; c + 1 < cols; ++c) changed |= relax_sweep(w, z, r * cols + c, off, wd);
        for (std::size_t r = rows - 2; r >= 1; --r)
            for (std::size_t c = cols - 2; c >= 1; --c) changed |= relax_sweep(w, z, r * cols + c, off, wd);
    }
}

}  // namespace

RasterF64 fill_sinks_sweeping(const RasterF64& dem, double min_slope) {
    RasterF64 out = seeded(dem);
    if (dem.rows() <= 2 || dem.cols() <= 2) return out;
    sweep_until_stable(out, dem, min_slope * dem.cell_size());
    return out;
}

RasterF64 fill_sinks(const RasterF64& dem, double min_slope) {
    double max_abs = 0.0;
    RasterF64 out = seeded(dem, &max_abs);
    if (dem.rows() <= 2 || dem.cols() <= 2) return out;
    const double d = min_slope * dem.cell_size();
    double step[8];
    for (int k = 0; k < 8; ++k) step[k] = kNbW[k] * d;
    // No filled height exceeds the highest cell plus one diagonal step per cell.
    const double max_rise = static_cast<double>(dem.size()) * kSqrt2 * d;
    if (!(d > 0.0 && detail::fill_fixed_point(dem, out.mutable_data(), max_abs, true, step, max_rise)))
        sweep_until_stable(out, dem, d);
    return out;
}

}  // namespace olv::hydrology
