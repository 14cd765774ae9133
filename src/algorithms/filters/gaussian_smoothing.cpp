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

// One pass along rows (step 1) or columns (step C) of `src` into `dst`.
void convolve_pass(const double* src, double* dst, std::size_t R, std::size_t C, bool vertical,
                   const std::vector<double>& w) {
    const std::size_t r = w.size() / 2;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::size_t cost = C * w.size();
    parallel_rows(R, cost, [&](std::size_t r0, std::size_t r1) {
        std::vector<double> acc(C), tot(C);
        for (std::size_t row = r0; row < r1; ++row) {
            std::fill(acc.begin(), acc.end(), 0.0);
            std::fill(tot.begin(), tot.end(), 0.0);
            for (std::size_t k = 0; k < w.size(); ++k) {
                const double wk = w[k];
                if (vertical) {
                    // input row row - r + k
                    if (row + k < r || row + k - r >= R) continue;
                    const double* s = src + (row + k - r) * C;
                    for (std::size_t j = 0; j < C; ++j) {
                        const double v = s[j];
                        const bool ok = v == v;
                        acc[j] += ok ? wk * v : 0.0;
                        tot[j] += ok ? wk : 0.0;
                    }
                } else {
                    // column j - r + k for j in [lo, hi)
                    if (k >= C + r) continue;
                    const std::size_t lo = k < r ? r - k : 0;
                    const std::size_t hi = std::min(C, C + r - k);
                    const double* s = src + row * C;
                    for (std::size_t j = lo; j < hi; ++j) {
                        const double v = s[j + k - r];
                        const bool ok = v == v;
                        acc[j] += ok ? wk * v : 0.0;
                        tot[j] += ok ? wk : 0.0;
                    }
                }
            }
            const double* centre = src + row * C;
            double* o = dst + row * C;
            for (std::size_t j = 0; j < C; ++j)
                o[j] = (std::isnan(centre[j]) || !(tot[j] > 0.0)) ? nan : acc[j] / tot[j];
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
    convolve_pass(dem.data(), tmp.mutable_data(), R, C, false, w);
    convolve_pass(tmp.data(), out.mutable_data(), R, C, true, w);
    return out;
}

}  // namespace olv::filters
