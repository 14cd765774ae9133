// Lee adaptive speckle filter for SAR backscatter.
//
// Lee, J.-S. (1980) Digital image enhancement and noise filtering by use of
// local statistics. IEEE Trans. PAMI 2(2). Over a window clipped at the grid
// edges, the valid cells give their count n, mean m and mean square; with the
// local coefficient of variation Ci^2 = variance / m^2 and the speckle's
// Cu^2 = 1 / looks, the cell becomes m + (u - m) W, W = 1 - Cu^2 / Ci^2 where
// the window is more varied than speckle alone (Ci^2 > Cu^2), 0 elsewhere.
// A window with fewer than two valid cells or a zero mean gives the mean.
// Cost: O(rows * cols) whatever the window size: the window sums come from
// the shared moving-window driver, which adds only values of the window
// itself (no running subtraction), so a bright scatterer leaves no rounding
// residue in the sums of the dark windows next to it.
// Missing cells: NaN or exactly the nodata value; they give NaN and are left
// out of every window.
#include <algorithm>

#include "algorithms/imagery/band_math.hpp"
#include "algorithms/imagery/imagery.hpp"
#include "algorithms/imagery/sar_invalid.hpp"
#include "core/moving_window.hpp"

namespace olv::imagery {
namespace {

// Count, sum and sum of squares of the valid cells of a window.
struct LeeSums {
    struct T {
        double n, s, q;
    };
    double nodata;
    T identity() const { return {0.0, 0.0, 0.0}; }
    T lift(double x) const { return sar_invalid(x, nodata) ? identity() : T{1.0, x, x * x}; }
    T combine(T a, T b) const { return {a.n + b.n, a.s + b.s, a.q + b.q}; }
};

}  // namespace

Result<RasterF64> lee_filter(const RasterF64& image, std::size_t window_size, double looks) {
    if (window_size < 3 || window_size % 2 == 0) return Error::other("window_size must be an odd number >= 3");
    if (!(looks > 0.0)) return Error::other("looks (ENL) must be positive");
    // A half-width beyond the grid's extent clips to the same window; capping
    // it keeps the window length from overflowing.
    const std::size_t h = std::min(window_size / 2, std::max(image.rows(), image.cols()));
    const double cu2 = 1.0 / looks;
    const double nd = sar_nodata(image);
    const double* src = image.data();
    const std::size_t cols = image.cols();
    return window_reduce(image, WindowShape::square(h), LeeSums{nd},
                         [=](const LeeSums::T& w, std::size_t r, std::size_t c) {
                             const double u = src[r * cols + c];
                             const double m = w.s / w.n;
                             const double m2 = m * m;
                             const double variance = std::max(w.q / w.n - m2, 0.0);
                             const double ci2 = variance / m2;
                             const double weight = cu2 >= ci2 ? 0.0 : 1.0 - cu2 / ci2;
                             const double filtered = m + (u - m) * weight;
                             const double result = (w.n >= 2.0) & (m != 0.0) ? filtered : m;
                             return sar_invalid(u, nd) ? kNan : result;
                         });
}

}  // namespace olv::imagery
