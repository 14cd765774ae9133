// Lee adaptive speckle filter for SAR backscatter.
//
// Lee, J.-S. (1980) Digital image enhancement and noise filtering by use of
// local statistics. IEEE Trans. PAMI 2(2). Over a window clipped at the grid
// edges, the valid cells give their count n, mean m and mean square; with the
// local coefficient of variation Ci^2 = variance / m^2 and the speckle's
// Cu^2 = 1 / looks, the cell becomes m + (u - m) W, W = 1 - Cu^2 / Ci^2 where
// the window is more varied than speckle alone (Ci^2 > Cu^2), 0 elsewhere.
// A window with fewer than two valid cells or a zero mean gives the mean.
// Cost: O(rows * cols * window_size): per output row the window's column
// sums are added up row by row and then across, in a fixed order, so the
// result does not depend on how rows are shared among threads.
// Missing cells: NaN or exactly the nodata value; they give NaN and are left
// out of every window.
#include <algorithm>
#include <vector>

#include "algorithms/imagery/band_math.hpp"
#include "algorithms/imagery/imagery.hpp"
#include "algorithms/imagery/sar_invalid.hpp"

namespace olv::imagery {

Result<RasterF64> lee_filter(const RasterF64& image, std::size_t window_size, double looks) {
    if (window_size < 3 || window_size % 2 == 0) return Error::other("window_size must be an odd number >= 3");
    if (!(looks > 0.0)) return Error::other("looks (ENL) must be positive");
    const std::size_t rows = image.rows(), cols = image.cols();
    // A half-width beyond the grid's extent clips to the same window; capping
    // it keeps r + h and the padded buffers below from overflowing.
    const std::size_t h = std::min(window_size / 2, std::max(rows, cols));
    const std::size_t span = 2 * h + 1;
    const double cu2 = 1.0 / looks;
    const double nd = sar_nodata(image);

    RasterF64 out = image.with_same_meta_uninit<double>();
    out.set_nodata(kNan);
    double* dst = out.mutable_data();
    parallel_rows(rows, cols * span * 2, [&](std::size_t r0, std::size_t r1) {
        // Column sums of the window rows (count, sum, sum of squares), padded
        // with h zero columns on each side so that every horizontal window
        // has `span` entries; then the window sums themselves.
        const std::size_t width = cols + 2 * h;
        std::vector<double> col_n(width, 0.0), col_s(width, 0.0), col_q(width, 0.0);
        std::vector<double> win_n(cols), win_s(cols), win_q(cols);
        double* __restrict cn = col_n.data() + h;
        double* __restrict cs = col_s.data() + h;
        double* __restrict cq = col_q.data() + h;
        double* __restrict wn = win_n.data();
        double* __restrict ws = win_s.data();
        double* __restrict wq = win_q.data();
        for (std::size_t r = r0; r < r1; ++r) {
            const std::size_t top = r >= h ? r - h : 0;
            const std::size_t bottom = std::min(rows - 1, r + h);
            std::fill_n(cn, cols, 0.0);
            std::fill_n(cs, cols, 0.0);
            std::fill_n(cq, cols, 0.0);
            for (std::size_t k = top; k <= bottom; ++k) {
                const double* __restrict src = image.row(k);
                for (std::size_t c = 0; c < cols; ++c) {
                    const double v = src[c];
                    const bool ok = !sar_invalid(v, nd);
                    const double x = ok ? v : 0.0;
                    cn[c] += ok ? 1.0 : 0.0;
                    cs[c] += x;
                    cq[c] += x * x;
                }
            }
            const double* pn = col_n.data();
            const double* ps = col_s.data();
            const double* pq = col_q.data();
            std::copy_n(pn, cols, wn);
            std::copy_n(ps, cols, ws);
            std::copy_n(pq, cols, wq);
            for (std::size_t d = 1; d < span; ++d) {
                for (std::size_t c = 0; c < cols; ++c) {
                    wn[c] += pn[c + d];
                    ws[c] += ps[c + d];
                    wq[c] += pq[c + d];
                }
            }
            const double* __restrict u_row = image.row(r);
            double* __restrict o = dst + r * cols;
            for (std::size_t c = 0; c < cols; ++c) {
                const double u = u_row[c];
                const double n = wn[c];
                const double m = ws[c] / n;
                // Branch-free so that the loop vectorises: the weighted value is
                // formed everywhere and kept where n >= 2 and m != 0.
                const double m2 = m * m;
                const double variance = std::max(wq[c] / n - m2, 0.0);
                const double ci2 = variance / m2;
                const double w = cu2 >= ci2 ? 0.0 : 1.0 - cu2 / ci2;
                const double filtered = m + (u - m) * w;
                const double result = (n >= 2.0) & (m != 0.0) ? filtered : m;
                o[c] = sar_invalid(u, nd) ? kNan : result;
            }
        }
    });
    return out;
}

}  // namespace olv::imagery
