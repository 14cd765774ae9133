// hand: height above nearest drainage.
//
// Renno, C.D. et al. (2008) HAND, a new terrain descriptor using SRTM-DEM.
// Remote Sensing of Environment 112, 3469-3481.
//
// Stream cells (accumulation >= threshold) drain to themselves; every other
// cell with a valid height walks down its D8 path to the first cell whose
// drainage height is known and hands that height to every cell it passed.
// A walk that leaves the grid, reaches a cell without outflow, or comes back
// to a cell of its own path (a malformed, cyclic grid) gives up; the cells it
// passed are remembered as failed, so later walks that reach them stop at
// once (they would fail the same way). HAND = max(z - drainage height, 0);
// NaN where no drainage was reached or the DEM is NaN.
// Cost: every cell is walked over at most once; one byte and one double per
// cell besides the output.
#include <cmath>
#include <limits>
#include <vector>

#include "algorithms/hydrology/routing.hpp"

namespace olv::hydrology {

Result<RasterF64> hand(const RasterF64& dem, const RasterU8& fdir, const RasterF64& acc, double threshold) {
    const std::size_t rows = dem.rows(), cols = dem.cols(), n = rows * cols;
    if (fdir.rows() != rows || fdir.cols() != cols) return Error::size_mismatch(rows, cols, fdir.rows(), fdir.cols());
    if (acc.rows() != rows || acc.cols() != cols) return Error::size_mismatch(rows, cols, acc.rows(), acc.cols());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    RasterF64 out = detail::nan_result_like(dem);
    double* o = out.mutable_data();
    const double* z = dem.data();
    const double* a = acc.data();

    enum : std::uint8_t { kUnknown = 0, kDrained = 1, kFailed = 2, kOnPath = 3 };
    std::vector<std::uint8_t> state(n, kUnknown);
    std::vector<double> drain(n, nan);
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] >= threshold) {
            state[i] = kDrained;
            drain[i] = z[i];
        }
    }
    const std::vector<std::uint8_t> flows = d8_inner_codes(fdir);
    std::ptrdiff_t off[9];
    d8_offsets(cols, off);
    std::vector<std::size_t> path;
    for (std::size_t i = 0; i < n; ++i) {
        if (state[i] != kUnknown || dem.is_missing_value(z[i])) continue;
        path.clear();
        std::size_t s = i;
        std::uint8_t end = kFailed;
        double d = nan;
        while (true) {
            if (state[s] == kDrained) {
                end = kDrained;
                d = drain[s];
                break;
            }
            if (state[s] != kUnknown) break;  // failed before, or a cycle
            state[s] = kOnPath;
            path.push_back(s);
            if (!flows[s]) break;
            s = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(s) + off[flows[s]]);
        }
        for (const std::size_t p : path) {
            state[p] = end;
            drain[p] = d;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double h = z[i] - drain[i];
        o[i] = state[i] != kDrained || std::isnan(h) ? nan : (h > 0.0 ? h : 0.0);
    }
    return out;
}

}  // namespace olv::hydrology
