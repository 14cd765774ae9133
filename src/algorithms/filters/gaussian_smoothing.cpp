// Gaussian smoothing: separable, NaN-aware convolution with a truncated
// Gaussian kernel w[k] = exp(-(k - r)^2 / (2 s^2)), k = 0..2r, renormalised
// by the weights of the cells actually used.
//
// A horizontal pass then a vertical pass over its result; each output cell
// is sum(w[k] z) / sum(w[k]) over the kernel cells inside the grid and not
// NaN, summed in kernel order. The loops run kernel tap outermost and cells
// innermost so a whole row advances one tap at a time (the per-cell order of
// additions is the kernel order all the same).
// Cost: O(r) per cell and pass, rows in parallel; each band of rows keeps
// the horizontal results it needs in a local buffer.
// Edges and missing cells: the kernel is cut at the border and renormalised;
// a NaN cell stays NaN and is left out of its neighbours' sums.
// Radius from a spread alone (`gaussian_radius`): three spreads rounded up,
// at least one cell, so the cut tails weigh under 0.3 % of the kernel.
#include <algorithm>
#include <cmath>
#include <cstring>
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

// o[j] = sum_k w[k] line_k[j] / total over the taps k whose line is given
// (line_k[j] not NaN), for j in [f0, f1), all taps present and NaN-free: the
// kernel-order sums with the shared weight total `full`.
void fast_span(const double* const* lines, const std::vector<double>& w, double full, std::size_t f0,
               std::size_t f1, double* o) {
    // Two-lane vectors, four of them: each lane is one cell's own sum in
    // kernel order, as in the scalar loop below.
    typedef double v2 __attribute__((vector_size(16)));
    const std::size_t taps = w.size();
    std::size_t j = f0;
    const v2 vfull = {full, full};
    for (; j + kLanes <= f1; j += kLanes) {
        v2 a0 = {0.0, 0.0}, a1 = a0, a2 = a0, a3 = a0;
        for (std::size_t k = 0; k < taps; ++k) {
            const v2 wk = {w[k], w[k]};
            const double* s = lines[k] + j;
            v2 x0, x1, x2, x3;
            std::memcpy(&x0, s, sizeof x0);
            std::memcpy(&x1, s + 2, sizeof x1);
            std::memcpy(&x2, s + 4, sizeof x2);
            std::memcpy(&x3, s + 6, sizeof x3);
            a0 += wk * x0;
            a1 += wk * x1;
            a2 += wk * x2;
            a3 += wk * x3;
        }
        a0 /= vfull;
        a1 /= vfull;
        a2 /= vfull;
        a3 /= vfull;
        std::memcpy(o + j, &a0, sizeof a0);
        std::memcpy(o + j + 2, &a1, sizeof a1);
        std::memcpy(o + j + 4, &a2, sizeof a2);
        std::memcpy(o + j + 6, &a3, sizeof a3);
    }
    for (; j < f1; ++j) {
        double a = 0.0;
        for (std::size_t k = 0; k < taps; ++k) a += w[k] * lines[k][j];
        o[j] = a / full;
    }
}

// Horizontal pass of one row x into o.
void horizontal_row(const double* x, double* o, std::size_t C, const std::vector<double>& w, double full,
                    bool clean, std::vector<double>& acc, std::vector<double>& tot,
                    std::vector<const double*>& lines) {
    const std::size_t r = w.size() / 2, taps = w.size();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::size_t f0 = 0, f1 = 0;
    if (clean && C > 2 * r) {
        f0 = r, f1 = C - r;
        for (std::size_t k = 0; k < taps; ++k) lines[k] = x + k - r;
        fast_span(lines.data(), w, full, f0, f1, o);
    }
    // General path for the rest: NaN skipped, kernel cut at the border.
    std::fill(acc.begin(), acc.end(), 0.0);
    std::fill(tot.begin(), tot.end(), 0.0);
    for (std::size_t k = 0; k < taps; ++k) {
        if (k >= C + r) continue;
        const double wk = w[k];
        const std::size_t lo = k < r ? r - k : 0;
        const std::size_t hi = std::min(C, C + r - k);
        auto add = [&](std::size_t j) {
            const double v = x[j + k - r];
            const bool ok = v == v;
            acc[j] += ok ? wk * v : 0.0;
            tot[j] += ok ? wk : 0.0;
        };
        if (f1 > f0) {
            for (std::size_t j = lo; j < std::min(hi, f0); ++j) add(j);
            for (std::size_t j = std::max(lo, f1); j < hi; ++j) add(j);
        } else {
            for (std::size_t j = lo; j < hi; ++j) add(j);
        }
    }
    for (std::size_t j = 0; j < C; ++j) {
        if (j == f0 && f1 > f0) {
            j = f1 - 1;
            continue;
        }
        o[j] = (std::isnan(x[j]) || !(tot[j] > 0.0)) ? nan : acc[j] / tot[j];
    }
}

// Vertical pass for one output row: lines[k] is the horizontal result of
// row row - r + k, or null outside the grid; `clean` when all are NaN-free.
void vertical_row(const double* const* lines, const double* centre, double* o, std::size_t C,
                  const std::vector<double>& w, double full, bool clean, std::vector<double>& acc,
                  std::vector<double>& tot) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (clean) {
        fast_span(lines, w, full, 0, C, o);
        return;
    }
    std::fill(acc.begin(), acc.end(), 0.0);
    std::fill(tot.begin(), tot.end(), 0.0);
    for (std::size_t k = 0; k < w.size(); ++k) {
        if (!lines[k]) continue;
        const double wk = w[k];
        const double* s = lines[k];
        for (std::size_t j = 0; j < C; ++j) {
            const double v = s[j];
            const bool ok = v == v;
            acc[j] += ok ? wk * v : 0.0;
            tot[j] += ok ? wk : 0.0;
        }
    }
    for (std::size_t j = 0; j < C; ++j) o[j] = (std::isnan(centre[j]) || !(tot[j] > 0.0)) ? nan : acc[j] / tot[j];
}

}  // namespace

std::size_t gaussian_radius(double sigma) {
    const double span = std::ceil(3.0 * sigma);
    if (span >= 18446744073709551616.0) return std::numeric_limits<std::size_t>::max();
    return span > 1.0 ? static_cast<std::size_t>(span) : 1;
}

Result<RasterF64> gaussian_smoothing(const RasterF64& dem, std::size_t radius, double sigma) {
    if (radius == 0) return Error::algorithm("Radius must be > 0");
    const std::size_t R = dem.rows(), C = dem.cols();
    // Taps further than the grid's extent never meet a cell: cutting them
    // leaves every weight and every sum as it was.
    const std::size_t r = std::min(radius, std::max(R, C));
    const double s = sigma > 0.0 ? sigma : 0.5 * static_cast<double>(radius);
    const std::size_t taps = 2 * r + 1;
    std::vector<double> w(taps);
    for (std::size_t k = 0; k < taps; ++k) {
        const double d = static_cast<double>(k) - static_cast<double>(r);
        w[k] = std::exp(-(d * d) / (2.0 * s * s));
    }
    double full = 0.0;
    for (double wk : w) full += wk;
    RasterF64 out = dem.with_same_meta_uninit<double>();
    out.set_nodata(std::numeric_limits<double>::quiet_NaN());
    if (R == 0 || C == 0) return out;
    double* dst = out.mutable_data();
    // Each band of output rows makes the horizontal pass of the rows it needs
    // (its own and r above and below) in a local buffer; a NaN row of the
    // input is a NaN row of the horizontal result.
    // Bands several kernels tall keep that overlap small.
    const std::size_t band = std::max<std::size_t>(64, 4 * taps);
    const std::size_t nbands = (R + band - 1) / band;
    parallel_rows(nbands, band * C * taps * 2, [&](std::size_t b0, std::size_t b1) {
        const std::size_t r0 = b0 * band, r1 = std::min(R, b1 * band);
        const std::size_t h0 = r0 >= r ? r0 - r : 0, h1 = std::min(R, r1 + r);
        std::vector<double> hbuf((h1 - h0) * C), acc(C), tot(C);
        std::vector<char> dirty(h1 - h0);
        std::vector<const double*> lines(taps);
        for (std::size_t row = h0; row < h1; ++row) {
            const double* x = dem.row(row);
            dirty[row - h0] = has_nan(x, C);
            horizontal_row(x, hbuf.data() + (row - h0) * C, C, w, full, !dirty[row - h0], acc, tot, lines);
        }
        for (std::size_t row = r0; row < r1; ++row) {
            bool clean = row >= r && row + r < R;
            for (std::size_t k = 0; k < taps; ++k) {
                const std::size_t src = row + k;  // row - r + k, offset by r
                if (src < r || src - r >= R) {
                    lines[k] = nullptr;
                    continue;
                }
                lines[k] = hbuf.data() + (src - r - h0) * C;
                clean = clean && !dirty[src - r - h0];
            }
            vertical_row(lines.data(), hbuf.data() + (row - h0) * C, dst + row * C, C, w, full, clean, acc, tot);
        }
    });
    return out;
}

}  // namespace olv::filters
