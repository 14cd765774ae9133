// Focal statistics: mean, standard deviation, min, max, range, sum, count,
// median, percentile and majority of the values in a square or circular
// window around every cell.
//
// Box statistics go through the moving-window driver: sums and counts with
// the van Herk / Gil-Werman block scheme (no running subtraction, so the
// rounding is that of a direct sum), the standard deviation from pairwise
// merged counts, means and squared deviations (Chan et al. 1983: no sum of
// squares is subtracted, so no cancellation on high, flat ground),
// min/max/range exactly. Bands of rows without NaN take cheaper reductions
// (no missing-value tests; a square window's count is its clipped area). Cost O(1) per cell for squares, O(radius)
// for discs. Order statistics gather each window's valid values and select
// (median, percentile: O(window) per cell) or sort (majority).
// Edges and missing cells: every cell is computed, the border from the part
// of the window inside the grid; NaN values are skipped (nodata is not
// consulted); a window without valid values gives NaN.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "algorithms/statistics/focal.hpp"
#include "core/moving_window.hpp"

namespace olv::statistics {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Median of nine values by the 19-exchange network of Paeth (1990), "Median
// finding on a 3x3 grid", Graphics Gems: exact, branch-free.
double median9(const double* in) {
    double p[9];
    for (int i = 0; i < 9; ++i) p[i] = in[i];
    auto sort2 = [&](int a, int b) {
        const double lo = p[b] < p[a] ? p[b] : p[a];
        const double hi = p[b] < p[a] ? p[a] : p[b];
        p[a] = lo;
        p[b] = hi;
    };
    sort2(1, 2), sort2(4, 5), sort2(7, 8), sort2(0, 1), sort2(3, 4), sort2(6, 7);
    sort2(1, 2), sort2(4, 5), sort2(7, 8), sort2(0, 3), sort2(5, 8), sort2(4, 7);
    sort2(3, 6), sort2(1, 4), sort2(2, 5), sort2(4, 7), sort2(4, 2), sort2(6, 4);
    sort2(4, 2);
    return p[4];
}

// Median of v[0..n), n > 0; reorders v.
double median_of(double* v, std::size_t n) {
    if (n == 9) return median9(v);
    const std::size_t mid = n / 2;
    std::nth_element(v, v + mid, v + n);
    const double upper = v[mid];
    if (n % 2 == 1) return upper;
    const double lower = *std::max_element(v, v + mid);
    return (lower + upper) * 0.5;
}

// Sorted value at index round((n - 1) p / 100), halves away from zero.
double percentile_of(double* v, std::size_t n, double p) {
    const double k = std::round(static_cast<double>(n - 1) * (p / 100.0));
    const std::size_t idx = std::min(static_cast<std::size_t>(k), n - 1);
    std::nth_element(v, v + idx, v + n);
    return v[idx];
}

// First value of the longest run of the sorted values, a run going on while
// a value is within 1e-9 of the run's first value; ties go to the smallest.
double majority_of(double* v, std::size_t n) {
    std::sort(v, v + n);
    double best = v[0];
    std::size_t best_len = 0;
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && std::fabs(v[j] - v[i]) < 1e-9) ++j;
        if (j - i > best_len) {
            best_len = j - i;
            best = v[i];
        }
        i = j;
    }
    return best;
}

}  // namespace

Result<RasterF64> focal_statistics(const RasterF64& grid, const FocalParams& params) {
    using K = FocalStatistic::Kind;
    const K kind = params.statistic.kind;
    if (params.radius == 0) return Error::algorithm("Focal radius must be > 0");
    const double p = params.statistic.p;
    if (kind == K::Percentile && !(p >= 0.0 && p <= 100.0))
        return Error::algorithm("Percentile must be between 0 and 100");

    const WindowShape shape = WindowShape::focal(params.radius, params.circular, grid.rows(), grid.cols());
    // Where a band of windows holds no NaN, the reductions need no
    // missing-value tests and a square window's count is its clipped area.
    const std::size_t R = grid.rows(), C = grid.cols();
    const std::size_t rv = shape.vertical_radius(), rh = shape.horizontal_radius();
    // Rows and columns of the clipped window, per row and column: their
    // product is the count, so both reductions divide by the same number and
    // the result does not depend on which one a band of rows took.
    std::vector<double> rows_in(R), cols_in(C);
    for (std::size_t r = 0; r < R; ++r)
        rows_in[r] = static_cast<double>(std::min(r, rv) + std::min(R - 1 - r, rv) + 1);
    for (std::size_t c = 0; c < C; ++c)
        cols_in[c] = static_cast<double>(std::min(c, rh) + std::min(C - 1 - c, rh) + 1);
    auto same = [](double v, std::size_t, std::size_t) { return v; };
    auto mean = [](const SumCount::T& t, std::size_t, std::size_t) { return t.n > 0 ? t.s / t.n : kNan; };
    auto sum = [](const SumCount::T& t, std::size_t, std::size_t) { return t.n > 0 ? t.s : kNan; };
    auto range = [](const auto& t, std::size_t, std::size_t) { return t.hi - t.lo; };
    switch (kind) {
        case K::Mean:
            if (!shape.is_square()) return window_reduce(grid, shape, SumCount{}, mean);
            return window_reduce(grid, shape, Sum{}, [&](double s, std::size_t r, std::size_t c) {
                return s / (rows_in[r] * cols_in[c]);
            }, SumCount{}, mean);
        case K::Sum:
            if (!shape.is_square()) return window_reduce(grid, shape, SumCount{}, sum);
            return window_reduce(grid, shape, Sum{}, same, SumCount{}, sum);
        case K::Count:
            return window_reduce(grid, shape, SumCount{}, [](const SumCount::T& t, std::size_t, std::size_t) {
                return t.n > 0 ? t.n : kNan;
            });
        case K::StdDev:
            return window_reduce(grid, shape, Spread{central_value(grid)},
                                 [](const Spread::T& t, std::size_t, std::size_t) {
                                     return t.n > 0 ? std::sqrt(t.m2 / t.n) : kNan;
                                 });
        case K::Min:
            return window_reduce(grid, shape, Min{}, same, NanSkipMin{}, same);
        case K::Max:
            return window_reduce(grid, shape, Max{}, same, NanSkipMax{}, same);
        case K::Range:
            return window_reduce(grid, shape, PlainMinMax{}, range, MinMax{}, range);
        case K::Median:
            return window_values(grid, shape, [](double* v, std::size_t n, std::size_t, std::size_t) {
                return n > 0 ? median_of(v, n) : kNan;
            });
        case K::Percentile:
            return window_values(grid, shape, [p](double* v, std::size_t n, std::size_t, std::size_t) {
                return n > 0 ? percentile_of(v, n, p) : kNan;
            });
        case K::Majority:
            return window_values(grid, shape, [](double* v, std::size_t n, std::size_t, std::size_t) {
                return n > 0 ? majority_of(v, n) : kNan;
            });
    }
    return Error::algorithm("Unknown focal statistic");
}

}  // namespace olv::statistics
