// Gaussian smoothing: separable, NaN-aware convolution with a truncated
// Gaussian kernel w[k] = exp(-(k - r)^2 / (2 s^2)), k = 0..2r, renormalised
// by the weights of the cells actually used.
//
// A horizontal pass then a vertical pass over its result; each output cell
// is sum(w[k] z) / sum(w[k]) over the kernel cells inside the grid and not
// NaN, summed in kernel order. The loops run kernel tap outermost and cells
// innermost so a whole row advances one tap at a time (the per-cell order of
// additions is the kernel order all the same).
// Cost: O(r) per cell and pass, rows in parallel.
// Edges and missing cells: the kernel is cut at the border and renormalised;
// a NaN cell stays NaN and is left out of its neighbours' sums.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "algorithms/filters/filters.hpp"
#include "core/parallel.hpp"

namespace olv::filters {
namespace {

constexpr std::size_t kLanes = 8;  // cells advanced together in the NaN-free fast path

bool has_nan(const double* p, std::size_t n) {
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) any |= p[i] != p[i];
    return any;
}

// One pass along rows (vertical = false) or columns of `src` into `dst`.
// Cells whose whole kernel lies inside the grid on NaN-free lines take the
// fast path: the same sums in the same order, with the weight total that
// every such cell shares.
void convolve_pass(const double* src, double* dst, std::size_t R, std::size_t C, bool vertical,
                   const std::vector<double>& w, const std::vector<char>& row_nan) {
    const std::size_t r = w.size() / 2, taps = w.size();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double full = 0.0;
    for (double wk : w) full += wk;
    parallel_rows(R, C * taps, [&](std::size_t r0, std::size_t r1) {
        std::vector<double> acc(C), tot(C);
        std::vector<const double*> rows(taps);
        for (std::size_t row = r0; row < r1; ++row) {
            const double* centre = src + row * C;
            double* o = dst + row * C;
            // Fast-path span [f0, f1) and its check.
            std::size_t f0 = 0, f1 = 0;
            if (vertical) {
                if (row >= r && row + r < R) {
                    bool clean = true;
                    for (std::size_t k = 0; k < taps; ++k) clean &= !row_nan[row - r + k];
                    if (clean) f0 = 0, f1 = C;
                }
            } else if (!row_nan[row] && C > 2 * r) {
                f0 = r, f1 = C - r;
            }
            if (f1 > f0) {
                for (std::size_t k = 0; k < taps; ++k)
                    rows[k] = vertical ? src + (row - r + k) * C : centre + k - r;
                std::size_t j = f0;
                for (; j + kLanes <= f1; j += kLanes) {
                    double a[kLanes] = {};
                    for (std::size_t k = 0; k < taps; ++k) {
                        const double wk = w[k];
                        const double* s = rows[k] + j;
                        for (std::size_t i = 0; i < kLanes; ++i) a[i] += wk * s[i];
                    }
                    for (std::size_t i = 0; i < kLanes; ++i) o[j + i] = a[i] / full;
                }
                for (; j < f1; ++j) {
                    double a = 0.0;
                    for (std::size_t k = 0; k < taps; ++k) a += w[k] * rows[k][j];
                    o[j] = a / full;
                }
                if (f0 == 0 && f1 == C) continue;
            }
            // General path: NaN skipped, kernel cut at the border.
            std::fill(acc.begin(), acc.end(), 0.0);
            std::fill(tot.begin(), tot.end(), 0.0);
            for (std::size_t k = 0; k < taps; ++k) {
                const double wk = w[k];
                if (vertical) {
                    if (row + k < r || row + k - r >= R) continue;
                    const double* s = src + (row + k - r) * C;
                    for (std::size_t j = 0; j < C; ++j) {
                        const double v = s[j];
                        const bool ok = v == v;
                        acc[j] += ok ? wk * v : 0.0;
                        tot[j] += ok ? wk : 0.0;
                    }
                } else {
                    if (k >= C + r) continue;
                    const std::size_t lo = k < r ? r - k : 0;
                    const std::size_t hi = std::min(C, C + r - k);
                    for (std::size_t j = lo; j < hi; ++j) {
                        const double v = centre[j + k - r];
                        const bool ok = v == v;
                        acc[j] += ok ? wk * v : 0.0;
                        tot[j] += ok ? wk : 0.0;
                    }
                }
            }
            for (std::size_t j = 0; j < C; ++j) {
                if (j == f0 && f1 > f0) {
                    j = f1 - 1;
                    continue;
                }
                o[j] = (std::isnan(centre[j]) || !(tot[j] > 0.0)) ? nan : acc[j] / tot[j];
            }
        }
    });
}

}  // namespace

Result<RasterF64> gaussian_smoothing(const RasterF64& dem, std::size_t radius, double sigma) {
    if (radius == 0) return Error::algorithm("Radius must be > 0");
    const std::size_t R = dem.rows(), C = dem.cols();
    // Taps further than the grid's extent never meet a cell: cutting them
    // leaves every weight and every sum as it was.
    const std::size_t r = std::min(radius, std::max(R, C));
    const double s = sigma > 0.0 ? sigma : 0.5 * static_cast<double>(radius);
    std::vector<double> w(2 * r + 1);
    for (std::size_t k = 0; k <= 2 * r; ++k) {
        const double d = static_cast<double>(k) - static_cast<double>(r);
        w[k] = std::exp(-(d * d) / (2.0 * s * s));
    }
    RasterF64 tmp = dem.with_same_meta_uninit<double>();
    RasterF64 out = dem.with_same_meta_uninit<double>();
    out.set_nodata(std::numeric_limits<double>::quiet_NaN());
    if (R == 0 || C == 0) return out;
    // NaN rows of the input are the NaN rows of the horizontal result.
    std::vector<char> row_nan(R);
    parallel_rows(R, C, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t row = r0; row < r1; ++row) row_nan[row] = has_nan(dem.row(row), C);
    });
    convolve_pass(dem.data(), tmp.mutable_data(), R, C, false, w, row_nan);
    convolve_pass(tmp.data(), out.mutable_data(), R, C, true, w, row_nan);
    return out;
}

}  // namespace olv::filters
