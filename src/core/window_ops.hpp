// Reductions of the moving-window driver (core/moving_window.hpp).
//
// An op reduces the cells of a window to one aggregate; the driver combines
// them in an order of its own, so the combine must be associative and
// commutative, and cells outside the grid contribute the identity.
//
// Op concept:
//     using T = ...;                 // aggregate type
//     T identity() const;            // neutral element
//     T lift(double x) const;        // a cell value as an aggregate
//     (or T lift_at(row, col) const; // a cell's aggregate from its position,
//                                    // for quantities other than its value)
//     T combine(T a, T b) const;     // associative and commutative
// Ready-made ops: SumCount (sums and counts, NaN skipped), Sum, Min, Max and
// PlainMinMax (for NaN-free stretches), Spread (count, mean and squared
// deviations, for variances), Moments (count, sum and sum of squares in
// double-double), NanSkipMin/Max and MinMax (NaN skipped, identity NaN), and
// NanStopMin/Max (any NaN in the window gives NaN, identity +-inf).
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

#include "core/grid.hpp"

namespace olv {

// ---- double-double arithmetic (Dekker 1971, Knuth TAOCP 4.2.2) ---------------

struct DD {
    double hi = 0.0, lo = 0.0;
};
inline DD two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}
inline DD fast_two_sum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}
inline DD two_prod(double a, double b) {
    constexpr double kSplit = 134217729.0;  // 2^27 + 1
    const double ta = kSplit * a, tb = kSplit * b;
    const double ah = ta - (ta - a), al = a - ah;
    const double bh = tb - (tb - b), bl = b - bh;
    const double p = a * b;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}
inline DD dd_add(DD a, DD b) {
    const DD s = two_sum(a.hi, b.hi);
    const DD t = two_sum(a.lo, b.lo);
    DD u = fast_two_sum(s.hi, s.lo + t.hi);
    return fast_two_sum(u.hi, u.lo + t.lo);
}
// Double-double sum without the second renormalisation: error ~eps^2 of
// |a| + |b|, enough for sums whose terms mostly share a sign (sums of squares,
// sums of elevations) and cheaper by half.
inline DD dd_add_sloppy(DD a, DD b) {
    const DD s = two_sum(a.hi, b.hi);
    return fast_two_sum(s.hi, s.lo + (a.lo + b.lo));
}
inline DD dd_mul(DD a, DD b) {
    DD p = two_prod(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return fast_two_sum(p.hi, p.lo);
}
inline DD dd_div(DD a, double b) {
    const double q1 = a.hi / b;
    const DD p = two_prod(q1, b);
    const double r = ((a.hi - p.hi) - p.lo) + a.lo;
    return fast_two_sum(q1, r / b);
}

// Sum and count of the non-NaN values. The sum starts from -0.0 so that a
// window of negative zeros sums to -0.0.
struct SumCount {
    struct T {
        double s, n;
    };
    T identity() const { return {-0.0, 0.0}; }
    T lift(double x) const { return std::isnan(x) ? identity() : T{x, 1.0}; }
    T combine(T a, T b) const { return {a.s + b.s, a.n + b.n}; }
};

// Plain sum, minimum and maximum, for grids known to hold no NaN.
struct Sum {
    using T = double;
    T identity() const { return -0.0; }
    T lift(double x) const { return x; }
    T combine(T a, T b) const { return a + b; }
};
struct Min {
    using T = double;
    T identity() const { return std::numeric_limits<double>::infinity(); }
    T lift(double x) const { return x; }
    T combine(T a, T b) const { return b < a ? b : a; }
};
struct Max {
    using T = double;
    T identity() const { return -std::numeric_limits<double>::infinity(); }
    T lift(double x) const { return x; }
    T combine(T a, T b) const { return b > a ? b : a; }
};
struct PlainMinMax {
    struct T {
        double lo, hi;
    };
    T identity() const { return {Min{}.identity(), Max{}.identity()}; }
    T lift(double x) const { return {x, x}; }
    T combine(T a, T b) const { return {Min{}.combine(a.lo, b.lo), Max{}.combine(a.hi, b.hi)}; }
};

// Count, mean and sum of squared deviations m2 of the non-NaN values, merged
// with the pairwise update of Chan, Golub & LeVeque (1983): no sum of
// squares is ever subtracted, so the variance m2 / n keeps its digits on
// high, flat ground. Means are held relative to a shift c near the data,
// which bounds the rounding of a merged mean by eps times the data's spread
// around c rather than its magnitude.
// Chan, T.F., Golub, G.H. & LeVeque, R.J. (1983) Algorithms for computing
// the sample variance. Am. Stat. 37(3).
struct Spread {
    double c = 0.0;
    struct T {
        double n, m, m2;
    };
    T identity() const { return {0.0, 0.0, 0.0}; }
    T lift(double x) const { return std::isnan(x) ? identity() : T{1.0, x - c, 0.0}; }
    T combine(T a, T b) const {
        const double n = a.n + b.n;
        const double f = b.n / (n > 1.0 ? n : 1.0);  // b's share; 0 when both are empty
        const double d = b.m - a.m;
        return {n, a.m + d * f, (a.m2 + b.m2) + d * d * a.n * f};
    }
};

// Count, sum and sum of squares of the non-NaN values, the sums in
// double-double so that the variance n*S2 - S1^2 keeps its digits where the
// mean is large against the spread (elevations of a flat plateau). The sums
// use the short double-double addition: where a sum of mixed signs cancels,
// the mean is small and the variance needs no extra digits.
struct Moments {
    struct T {
        double n;
        DD s1, s2;
    };
    T identity() const { return {0.0, {}, {}}; }
    T lift(double x) const { return std::isnan(x) ? identity() : T{1.0, {x, 0.0}, two_prod(x, x)}; }
    T combine(T a, T b) const { return {a.n + b.n, dd_add_sloppy(a.s1, b.s1), dd_add_sloppy(a.s2, b.s2)}; }

    // Population variance sum((x - mean)^2) / n; exactly 0 for a window of
    // equal values and 0 where it is below the double-double rounding.
    static double variance(const T& t) {
        const DD mean = dd_div(t.s1, t.n);
        const DD q = dd_mul(t.s1, mean);
        const DD d = dd_add(t.s2, {-q.hi, -q.lo});
        const double nv = d.hi + d.lo;
        if (!(nv > 16.0 * 1.232595164407831e-32 * std::fabs(t.s2.hi))) return nv != nv ? nv : 0.0;
        return nv / t.n;
    }
    static double mean(const T& t) { return (t.s1.hi + t.s1.lo) / t.n; }
};

// Minimum / maximum of the non-NaN values; NaN when there are none.
struct NanSkipMin {
    using T = double;
    T identity() const { return std::numeric_limits<double>::quiet_NaN(); }
    T lift(double x) const { return x; }
    T combine(T a, T b) const { return (b < a || a != a) ? b : a; }
};
struct NanSkipMax {
    using T = double;
    T identity() const { return std::numeric_limits<double>::quiet_NaN(); }
    T lift(double x) const { return x; }
    T combine(T a, T b) const { return (b > a || a != a) ? b : a; }
};
struct MinMax {
    struct T {
        double lo, hi;
    };
    T identity() const { return {NanSkipMin{}.identity(), NanSkipMax{}.identity()}; }
    T lift(double x) const { return {x, x}; }
    T combine(T a, T b) const { return {NanSkipMin{}.combine(a.lo, b.lo), NanSkipMax{}.combine(a.hi, b.hi)}; }
};

// Minimum / maximum where any NaN in the window gives NaN; an empty window
// gives +inf (min) or -inf (max).
struct NanStopMin {
    using T = double;
    T identity() const { return std::numeric_limits<double>::infinity(); }
    T lift(double x) const { return x; }
    T combine(T a, T b) const { return (b < a || b != b) ? b : a; }
};
struct NanStopMax {
    using T = double;
    T identity() const { return -std::numeric_limits<double>::infinity(); }
    T lift(double x) const { return x; }
    T combine(T a, T b) const { return (b > a || b != b) ? b : a; }
};

// A finite value of the grid near its middle (0 when there is none): a
// shift that keeps window means small.
inline double central_value(const RasterF64& in) {
    const std::size_t n = in.size();
    for (std::size_t k = 0; k < n; ++k) {
        const double x = in.at_flat((n / 2 + k) % n);
        if (std::isfinite(x)) return x;
    }
    return 0.0;
}

}  // namespace olv
