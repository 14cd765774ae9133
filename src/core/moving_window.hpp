// The one moving-window driver: a statistic of every cell's window in time
// that does not grow with the window's size.
//
// A window is a set of (dr, dc) offsets around a cell, kept as horizontal
// runs (one or more per row offset dr). A reduction is an associative,
// commutative operation with an identity (an `Op`, see below); cells of the
// window that fall outside the grid contribute the identity, so the border is
// computed from the clipped window.
//
// Square windows are separable: a vertical pass then a horizontal pass, each
// with the van Herk (1992) / Gil & Werman (1993) block scheme: the line is cut
// into blocks of the window length w, prefix and suffix reductions are taken
// inside every block, and each window is the suffix of one block combined
// with the prefix of the next. That is three combines per cell and pass
// whatever w is, and for sums it adds only values of the window itself (no
// running subtraction), so rounding stays that of a direct sum. Other shapes
// (discs, crosses, masks) reduce each run with the same 1-D scheme and
// combine the runs: O(number of runs) per cell.
//
// window_values() is the companion for order statistics: it hands a body the
// valid (non-NaN) values of each window in row-major window order.
//
// Op concept:
//     using T = ...;                 // aggregate type
//     T identity() const;            // neutral element
//     T lift(double x) const;        // a cell value as an aggregate
//     T combine(T a, T b) const;     // associative and commutative
// Ready-made ops: SumCount (sums and counts, NaN skipped), Moments (count,
// sum and sum of squares in double-double, for variances), NanSkipMin/Max and
// MinMax (NaN skipped, identity NaN), and NanStopMin/Max (any NaN in the
// window gives NaN, identity +-inf).
//
// van Herk, M. (1992) A fast algorithm for local minimum and maximum filters
// on rectangular and octagonal kernels. Pattern Recognit. Lett. 13(7).
// Gil, J. & Werman, M. (1993) Computing 2-D min, median and max filters.
// IEEE TPAMI 15(5).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "core/grid.hpp"
#include "core/parallel.hpp"

namespace olv {

// ---- window shapes -----------------------------------------------------------

struct WindowRun {
    std::ptrdiff_t dr, c0, c1;  // columns c0..c1 (inclusive) at row offset dr
};

class WindowShape {
public:
    using Offsets = std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>>;

    // Square of half-size r: all |dr|, |dc| <= r.
    static WindowShape square(std::size_t r) {
        WindowShape s;
        s.square_ = true;
        s.rv_ = s.rh_ = r;
        return s;
    }
    // Disc of radius r: dr^2 + dc^2 <= r^2, compared in integers.
    static WindowShape disc(std::size_t r) {
        WindowShape s;
        const auto e = static_cast<std::ptrdiff_t>(r);
        for (std::ptrdiff_t dr = -e; dr <= e; ++dr) {
            const auto rem = static_cast<std::ptrdiff_t>(r * r) - dr * dr;
            auto h = static_cast<std::ptrdiff_t>(std::sqrt(static_cast<double>(rem)));
            while (h * h > rem) --h;
            while ((h + 1) * (h + 1) <= rem) ++h;
            s.runs_.push_back({dr, -h, h});
        }
        s.rv_ = s.rh_ = r;
        return s;
    }
    // Any offset list; offsets are grouped into maximal horizontal runs.
    static WindowShape from_offsets(Offsets offs) {
        WindowShape s;
        std::sort(offs.begin(), offs.end());
        offs.erase(std::unique(offs.begin(), offs.end()), offs.end());
        for (std::size_t i = 0; i < offs.size();) {
            std::size_t j = i;
            while (j + 1 < offs.size() && offs[j + 1].first == offs[i].first &&
                   offs[j + 1].second == offs[j].second + 1)
                ++j;
            s.runs_.push_back({offs[i].first, offs[i].second, offs[j].second});
            s.rv_ = std::max<std::size_t>(s.rv_, static_cast<std::size_t>(std::abs(offs[i].first)));
            s.rh_ = std::max<std::size_t>(s.rh_, static_cast<std::size_t>(std::max(std::abs(offs[i].second),
                                                                                 std::abs(offs[j].second))));
            i = j + 1;
        }
        return s;
    }

    // The focal window of radius r on a rows x cols grid. A radius beyond the
    // grid is cut to the grid: windows that already cover every cell from
    // every position stay the same, so no work or memory grows with it.
    static WindowShape focal(std::size_t r, bool circular, std::size_t rows, std::size_t cols) {
        const std::size_t big = std::max(rows, cols);
        if (!circular) {
            WindowShape s = square(std::min(r, big));
            s.rv_ = std::min(r, rows);
            s.rh_ = std::min(r, cols);
            return s;
        }
        // A disc of radius >= rows + cols covers the whole grid from every cell.
        if (r >= rows + cols) return focal(big, false, rows, cols);
        return disc(r);
    }

    bool is_square() const { return square_; }
    std::size_t vertical_radius() const { return rv_; }
    std::size_t horizontal_radius() const { return rh_; }
    const std::vector<WindowRun>& runs() const { return runs_; }

private:
    bool square_ = false;
    std::size_t rv_ = 0, rh_ = 0;
    std::vector<WindowRun> runs_;  // empty for squares
};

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

// ---- reductions ---------------------------------------------------------------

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

// ---- the drivers --------------------------------------------------------------

namespace window_detail {

// out[j] = combine of x[q] for q in [j + c0, j + c1] (x outside [0, n) is the
// identity), for j in [0, n). `buf` is scratch.
//
// Positions u = q - c0 are cut into blocks of the window length; window j
// covers u in [j, j + len - 1], the suffix of its block from j combined with
// the prefix of the next block up to j + len - 1. The prefix and suffix
// chains of four blocks advance in lockstep so that they overlap in the
// processor instead of waiting on one another.
template <class Op>
void reduce_line(const Op& op, const typename Op::T* x, std::size_t n, std::ptrdiff_t c0, std::ptrdiff_t c1,
                 typename Op::T* out, std::vector<typename Op::T>& buf) {
    using T = typename Op::T;
    const T id = op.identity();
    const std::size_t len = static_cast<std::size_t>(c1 - c0 + 1);
    const auto sn = static_cast<std::ptrdiff_t>(n);
    if (len == 1) {
        for (std::size_t j = 0; j < n; ++j) {
            const std::ptrdiff_t q = static_cast<std::ptrdiff_t>(j) + c0;
            out[j] = (q >= 0 && q < sn) ? x[q] : id;
        }
        return;
    }
    const std::size_t nb = (n + 2 * len - 2) / len;  // blocks covering u in [0, n + len - 1)
    const std::size_t total = nb * len;
    if (buf.size() < 3 * total) buf.resize(3 * total);
    T* xp = buf.data();
    T* h = xp + total;
    T* g = h + total;
    // xp[u] = x[u + c0] inside the line, identity outside.
    const std::ptrdiff_t u_lo = std::clamp<std::ptrdiff_t>(-c0, 0, static_cast<std::ptrdiff_t>(total));
    const std::ptrdiff_t u_hi = std::clamp<std::ptrdiff_t>(sn - c0, u_lo, static_cast<std::ptrdiff_t>(total));
    std::fill(xp, xp + u_lo, id);
    std::copy(x + (u_lo + c0), x + (u_hi + c0), xp + u_lo);
    std::fill(xp + u_hi, xp + total, id);

    std::size_t b = 0;
    for (; b + 4 <= nb; b += 4) {
        T* g0 = g + b * len;
        T* h0 = h + b * len;
        const T* x0 = xp + b * len;
        for (std::size_t i = 0; i < 4; ++i) {
            g0[i * len] = x0[i * len];
            h0[i * len + len - 1] = x0[i * len + len - 1];
        }
        for (std::size_t t = 1; t < len; ++t) {
            for (std::size_t i = 0; i < 4; ++i) {
                const std::size_t o = i * len;
                g0[o + t] = op.combine(g0[o + t - 1], x0[o + t]);
                const std::size_t d = len - 1 - t;
                h0[o + d] = op.combine(x0[o + d], h0[o + d + 1]);
            }
        }
    }
    for (; b < nb; ++b) {
        T* g0 = g + b * len;
        T* h0 = h + b * len;
        const T* x0 = xp + b * len;
        g0[0] = x0[0];
        h0[len - 1] = x0[len - 1];
        for (std::size_t t = 1; t < len; ++t) {
            g0[t] = op.combine(g0[t - 1], x0[t]);
            const std::size_t d = len - 1 - t;
            h0[d] = op.combine(x0[d], h0[d + 1]);
        }
    }
    for (std::size_t j0 = 0; j0 < n; j0 += len) {
        out[j0] = h[j0];
        const std::size_t e = std::min(j0 + len, n);
        for (std::size_t j = j0 + 1; j < e; ++j) out[j] = op.combine(h[j], g[j + len - 1]);
    }
}

}  // namespace window_detail

// out(row, col) = finish(agg, row, col), agg the reduction of lift(in) over
// the window of (row, col) clipped to the grid. Rows run in parallel; the
// output has the input's transform and CRS and nodata NaN.
template <class Op, class Finish>
RasterF64 window_reduce(const RasterF64& in, const WindowShape& shape, const Op& op, Finish&& finish) {
    using T = typename Op::T;
    RasterF64 out = in.with_same_meta_uninit<double>();
    out.set_nodata(std::numeric_limits<double>::quiet_NaN());
    const std::size_t R = in.rows(), C = in.cols();
    if (R == 0 || C == 0) return out;
    double* dst = out.mutable_data();
    const T id = op.identity();

    if (!shape.is_square()) {
        const auto& runs = shape.runs();
        parallel_rows(R, C * (runs.size() + 1), [&](std::size_t r0, std::size_t r1) {
            std::vector<T> lifted(C), line(C), acc(C), buf;
            for (std::size_t row = r0; row < r1; ++row) {
                std::fill(acc.begin(), acc.end(), id);
                std::ptrdiff_t lifted_row = -1;
                for (const WindowRun& run : runs) {
                    const std::ptrdiff_t ir = static_cast<std::ptrdiff_t>(row) + run.dr;
                    if (ir < 0 || ir >= static_cast<std::ptrdiff_t>(R)) continue;
                    if (ir != lifted_row) {
                        const double* src = in.row(static_cast<std::size_t>(ir));
                        for (std::size_t j = 0; j < C; ++j) lifted[j] = op.lift(src[j]);
                        lifted_row = ir;
                    }
                    window_detail::reduce_line(op, lifted.data(), C, run.c0, run.c1, line.data(), buf);
                    for (std::size_t j = 0; j < C; ++j) acc[j] = op.combine(acc[j], line[j]);
                }
                double* o = dst + row * C;
                for (std::size_t j = 0; j < C; ++j) o[j] = finish(acc[j], row, j);
            }
        });
        return out;
    }

    // Square: a vertical block pass gives one row of column aggregates, the
    // horizontal line pass finishes it. Blocks of w padded rows; padded row p
    // is input row p - rv, and output row a's window is padded rows
    // [a, a + w - 1]: the suffix of block a / w from a, combined (unless a
    // starts its block) with the prefix of the next block up to a + w - 1.
    const std::size_t rv = shape.vertical_radius(), rh = shape.horizontal_radius();
    const std::size_t w = 2 * rv + 1;
    const std::size_t nblocks = (R + w - 1) / w;
    const auto ch = static_cast<std::ptrdiff_t>(rh);
    auto inside = [&](std::size_t p) { return p >= rv && p - rv < R; };
    parallel_rows(nblocks, w * C * 3, [&](std::size_t k0, std::size_t k1) {
        std::vector<T> suffix(w * C), prefix(C), v(C), line(C), buf;
        for (std::size_t k = k0; k < k1; ++k) {
            const std::size_t a0 = k * w, a1 = std::min(a0 + w, R);
            // Suffixes of this block, padded rows a0 + w - 1 down to a0.
            for (std::size_t t = w; t-- > 0;) {
                T* s = suffix.data() + t * C;
                const std::size_t p = a0 + t;
                if (t + 1 == w) {
                    if (inside(p)) {
                        const double* src = in.row(p - rv);
                        for (std::size_t j = 0; j < C; ++j) s[j] = op.lift(src[j]);
                    } else {
                        std::fill_n(s, C, id);
                    }
                } else if (inside(p)) {
                    const double* src = in.row(p - rv);
                    const T* s1 = s + C;
                    for (std::size_t j = 0; j < C; ++j) s[j] = op.combine(op.lift(src[j]), s1[j]);
                } else {
                    std::copy_n(s + C, C, s);
                }
            }
            for (std::size_t a = a0; a < a1; ++a) {
                const T* s = suffix.data() + (a - a0) * C;
                const T* vrow = s;
                if (a != a0) {
                    // Prefix of the next block up to padded row a + w - 1.
                    const std::size_t p = a + w - 1;
                    const bool first = a == a0 + 1;
                    if (inside(p)) {
                        const double* src = in.row(p - rv);
                        if (first) {
                            for (std::size_t j = 0; j < C; ++j) prefix[j] = op.lift(src[j]);
                        } else {
                            for (std::size_t j = 0; j < C; ++j) prefix[j] = op.combine(prefix[j], op.lift(src[j]));
                        }
                    } else if (first) {
                        std::fill(prefix.begin(), prefix.end(), id);
                    }
                    for (std::size_t j = 0; j < C; ++j) v[j] = op.combine(s[j], prefix[j]);
                    vrow = v.data();
                }
                window_detail::reduce_line(op, vrow, C, -ch, ch, line.data(), buf);
                double* o = dst + a * C;
                for (std::size_t j = 0; j < C; ++j) o[j] = finish(line[j], a, j);
            }
        }
    });
    return out;
}

// out(row, col) = body(values, n, row, col) where values[0..n) are the
// non-NaN cells of the window of (row, col) clipped to the grid, in
// row-major window order. `values` is scratch the body may reorder.
template <class Body>
RasterF64 window_values(const RasterF64& in, const WindowShape& shape, Body&& body) {
    RasterF64 out = in.with_same_meta_uninit<double>();
    out.set_nodata(std::numeric_limits<double>::quiet_NaN());
    const std::size_t R = in.rows(), C = in.cols();
    if (R == 0 || C == 0) return out;
    std::vector<WindowRun> runs = shape.runs();
    if (shape.is_square()) {
        const auto rv = static_cast<std::ptrdiff_t>(shape.vertical_radius());
        const auto rh = static_cast<std::ptrdiff_t>(shape.horizontal_radius());
        for (std::ptrdiff_t dr = -rv; dr <= rv; ++dr) runs.push_back({dr, -rh, rh});
    }
    std::size_t cap = 0;
    for (const auto& run : runs)
        cap += std::min<std::size_t>(static_cast<std::size_t>(run.c1 - run.c0 + 1), C);
    double* dst = out.mutable_data();
    parallel_rows(R, C * std::max<std::size_t>(cap, 1), [&](std::size_t r0, std::size_t r1) {
        std::vector<double> buf(cap);
        for (std::size_t row = r0; row < r1; ++row) {
            for (std::size_t col = 0; col < C; ++col) {
                std::size_t n = 0;
                for (const WindowRun& run : runs) {
                    const std::ptrdiff_t ir = static_cast<std::ptrdiff_t>(row) + run.dr;
                    if (ir < 0 || ir >= static_cast<std::ptrdiff_t>(R)) continue;
                    const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(col) + run.c0);
                    const std::ptrdiff_t hi =
                        std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(C) - 1,
                                                 static_cast<std::ptrdiff_t>(col) + run.c1);
                    const double* src = in.row(static_cast<std::size_t>(ir));
                    for (std::ptrdiff_t q = lo; q <= hi; ++q) {
                        const double x = src[q];
                        buf[n] = x;
                        n += !std::isnan(x);
                    }
                }
                dst[row * C + col] = body(buf.data(), n, row, col);
            }
        }
    });
    return out;
}

}  // namespace olv
