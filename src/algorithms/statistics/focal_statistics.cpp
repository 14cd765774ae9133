// Focal statistics: mean, standard deviation, min, max, range, sum, count,
// median, percentile and majority of the values in a square or circular
// window around every cell.
//
// Box statistics go through the moving-window driver: sums and counts with
// the van Herk / Gil-Werman block scheme (no running subtraction, so the
// rounding is that of a direct sum), the standard deviation from count, sum
// and sum of squares kept in double-double (no cancellation on high, flat
// ground), min/max/range exactly. Cost O(1) per cell for squares, O(radius)
// for discs. Order statistics gather each window's valid values and select
// (median, percentile: O(window) per cell) or sort (majority).
// Edges and missing cells: every cell is computed, the border from the part
// of the window inside the grid; NaN values are skipped (nodata is not
// consulted); a window without valid values gives NaN.
#include <algorithm>
#include <cmath>
#include <limits>

#include "algorithms/statistics/focal.hpp"
#include "core/moving_window.hpp"

namespace olv::statistics {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Median of v[0..n), n > 0; reorders v.
double median_of(double* v, std::size_t n) {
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
    switch (kind) {
        case K::Mean:
            return window_reduce(grid, shape, SumCount{}, [](const SumCount::T& t, std::size_t, std::size_t) {
                return t.n > 0 ? t.s / t.n : kNan;
            });
        case K::Sum:
            return window_reduce(grid, shape, SumCount{}, [](const SumCount::T& t, std::size_t, std::size_t) {
                return t.n > 0 ? t.s : kNan;
            });
        case K::Count:
            return window_reduce(grid, shape, SumCount{}, [](const SumCount::T& t, std::size_t, std::size_t) {
                return t.n > 0 ? t.n : kNan;
            });
        case K::StdDev:
            return window_reduce(grid, shape, Moments{}, [](const Moments::T& t, std::size_t, std::size_t) {
                return t.n > 0 ? std::sqrt(Moments::variance(t)) : kNan;
            });
        case K::Min:
            return window_reduce(grid, shape, NanSkipMin{}, [](double v, std::size_t, std::size_t) { return v; });
        case K::Max:
            return window_reduce(grid, shape, NanSkipMax{}, [](double v, std::size_t, std::size_t) { return v; });
        case K::Range:
            return window_reduce(grid, shape, MinMax{}, [](const MinMax::T& t, std::size_t, std::size_t) {
                return t.hi - t.lo;
            });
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
