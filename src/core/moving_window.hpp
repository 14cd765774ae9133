// The one moving-window driver: a statistic of every cell's window in time
// that does not grow with the window's size.
//
// The window is a WindowShape (core/window_shape.hpp) and the statistic an
// op (core/window_ops.hpp): an associative, commutative reduction with an
// identity. Cells of the window that fall outside the grid contribute the
// identity, so the border is computed from the clipped window. This is the
// header users include; it brings in the shapes and ops.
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
// valid (non-NaN) values of each window in row-major window order;
// window_ranks() counts, per cell, the valid window values below the cell's.
//
// van Herk, M. (1992) A fast algorithm for local minimum and maximum filters
// on rectangular and octagonal kernels. Pattern Recognit. Lett. 13(7).
// Gil, J. & Werman, M. (1993) Computing 2-D min, median and max filters.
// IEEE TPAMI 15(5).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/grid.hpp"
#include "core/parallel.hpp"
#include "core/window_ops.hpp"
#include "core/window_shape.hpp"

namespace olv {

namespace window_detail {

// Block count and padded length of a line of n cells under a window of
// length len: positions u in [0, n + len - 1) cut into blocks of len.
inline std::size_t line_blocks(std::size_t n, std::size_t len) { return (n + 2 * len - 2) / len; }

// emit(j, agg) for j in [0, n), agg the combine of xp[j .. j + len - 1].
// `xp` holds line_blocks(n, len) * len values (identity in the padding); h
// and g are scratch of the same length. Window j is the suffix of its block
// from j combined with the prefix of the next block up to j + len - 1. The
// prefix and suffix chains of four blocks advance in lockstep so that they
// overlap in the processor instead of waiting on one another.
template <class Op, class Emit>
void reduce_padded(const Op& op, const typename Op::T* xp, std::size_t n, std::size_t len, typename Op::T* h,
                   typename Op::T* g, Emit&& emit) {
    if (len == 1) {
        for (std::size_t j = 0; j < n; ++j) emit(j, xp[j]);
        return;
    }
    const std::size_t nb = line_blocks(n, len);
    std::size_t b = 0;
    for (; b + 4 <= nb; b += 4) {
        auto* g0 = g + b * len;
        auto* h0 = h + b * len;
        const auto* x0 = xp + b * len;
        for (std::size_t i = 0; i < 4; ++i) {
            g0[i * len] = x0[i * len];
            h0[i * len + len - 1] = x0[i * len + len - 1];
        }
        for (std::size_t t = 1; t < len; ++t) {
            const std::size_t d = len - 1 - t;
            for (std::size_t i = 0; i < 4; ++i) {
                const std::size_t o = i * len;
                g0[o + t] = op.combine(g0[o + t - 1], x0[o + t]);
                h0[o + d] = op.combine(x0[o + d], h0[o + d + 1]);
            }
        }
    }
    for (; b < nb; ++b) {
        auto* g0 = g + b * len;
        auto* h0 = h + b * len;
        const auto* x0 = xp + b * len;
        g0[0] = x0[0];
        h0[len - 1] = x0[len - 1];
        for (std::size_t t = 1; t < len; ++t) {
            g0[t] = op.combine(g0[t - 1], x0[t]);
            const std::size_t d = len - 1 - t;
            h0[d] = op.combine(x0[d], h0[d + 1]);
        }
    }
    for (std::size_t j0 = 0; j0 < n; j0 += len) {
        emit(j0, h[j0]);
        const std::size_t e = std::min(j0 + len, n);
        for (std::size_t j = j0 + 1; j < e; ++j) emit(j, op.combine(h[j], g[j + len - 1]));
    }
}

// out[j] = combine of x[q] for q in [j + c0, j + c1] (x outside [0, n) is the
// identity), for j in [0, n). `buf` is scratch.
template <class Op>
void reduce_line(const Op& op, const typename Op::T* x, std::size_t n, std::ptrdiff_t c0, std::ptrdiff_t c1,
                 typename Op::T* out, std::vector<typename Op::T>& buf) {
    using T = typename Op::T;
    const T id = op.identity();
    const std::size_t len = static_cast<std::size_t>(c1 - c0 + 1);
    const std::size_t total = line_blocks(n, len) * len;
    if (buf.size() < 3 * total) buf.resize(3 * total);
    T* xp = buf.data();
    // xp[u] = x[u + c0] inside the line, identity outside.
    const auto sn = static_cast<std::ptrdiff_t>(n);
    const std::ptrdiff_t u_lo = std::clamp<std::ptrdiff_t>(-c0, 0, static_cast<std::ptrdiff_t>(total));
    const std::ptrdiff_t u_hi = std::clamp<std::ptrdiff_t>(sn - c0, u_lo, static_cast<std::ptrdiff_t>(total));
    std::fill(xp, xp + u_lo, id);
    std::copy(x + (u_lo + c0), x + (u_hi + c0), xp + u_lo);
    std::fill(xp + u_hi, xp + total, id);
    reduce_padded(op, xp, n, len, xp + total, xp + 2 * total, [out](std::size_t j, const T& v) { out[j] = v; });
}

// The aggregate of cell (row, j), whose value is src[j]: op.lift_at(row, j)
// when the op lifts by position (a surface normal from the cell's 3x3
// window, a value tested against the grid's nodata), op.lift(value) otherwise.
template <class Op>
inline typename Op::T lift_cell(const Op& op, const double* src, std::size_t row, std::size_t j) {
    if constexpr (requires { op.lift_at(row, j); })
        return op.lift_at(row, j);
    else
        return op.lift(src[j]);
}

// Whether rows [lo, hi) of the grid (clipped) hold no NaN. An infinity also
// answers no (x * 0 is NaN for both), which only sends a band to the general
// reduction.
inline bool rows_clean(const RasterF64& in, std::ptrdiff_t lo, std::ptrdiff_t hi) {
    lo = std::max<std::ptrdiff_t>(lo, 0);
    hi = std::min<std::ptrdiff_t>(hi, static_cast<std::ptrdiff_t>(in.rows()));
    if (lo >= hi) return true;
    const double* p = in.row(static_cast<std::size_t>(lo));
    const std::size_t n = static_cast<std::size_t>(hi - lo) * in.cols();
    double a[4] = {0.0, 0.0, 0.0, 0.0};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (std::size_t k = 0; k < 4; ++k) a[k] += p[i + k] * 0.0;
    for (; i < n; ++i) a[0] += p[i] * 0.0;
    return (a[0] + a[1]) + (a[2] + a[3]) == 0.0;
}

// Output rows [r0, r1) of a window made of runs.
template <class Op, class Finish>
void reduce_runs(const RasterF64& in, const std::vector<WindowRun>& runs, const Op& op, Finish& finish,
                 std::size_t r0, std::size_t r1, double* dst) {
    using T = typename Op::T;
    const std::size_t R = in.rows(), C = in.cols();
    const T id = op.identity();
    std::vector<T> lifted(C), line(C), acc(C), buf;
    for (std::size_t row = r0; row < r1; ++row) {
        std::fill(acc.begin(), acc.end(), id);
        std::ptrdiff_t lifted_row = -1;
        for (const WindowRun& run : runs) {
            const std::ptrdiff_t ir = static_cast<std::ptrdiff_t>(row) + run.dr;
            if (ir < 0 || ir >= static_cast<std::ptrdiff_t>(R)) continue;
            if (ir != lifted_row) {
                const auto lr = static_cast<std::size_t>(ir);
                const double* src = in.row(lr);
                for (std::size_t j = 0; j < C; ++j) lifted[j] = lift_cell(op, src, lr, j);
                lifted_row = ir;
            }
            reduce_line(op, lifted.data(), C, run.c0, run.c1, line.data(), buf);
            for (std::size_t j = 0; j < C; ++j) acc[j] = op.combine(acc[j], line[j]);
        }
        double* o = dst + row * C;
        for (std::size_t j = 0; j < C; ++j) o[j] = finish(acc[j], row, j);
    }
}

// Blocks [k0, k1) of a square window of radii rv (rows) and rh (columns).
//
// A vertical block pass gives one row of column aggregates, the horizontal
// line pass finishes it. Blocks of w padded rows; padded row p is input row
// p - rv, and output row a's window is padded rows [a, a + w - 1]: the
// suffix of block a / w from a, combined (unless a starts its block) with the
// prefix of the next block up to a + w - 1. Row buffers carry rh identity
// cells on the left and enough on the right for the line pass, which then
// reads them in place.
template <class T>
struct SquareBuffers {
    std::vector<T> suffix, prefix, v, h, g;
};

template <class Op, class Finish>
void reduce_square(const RasterF64& in, std::size_t rv, std::size_t rh, const Op& op, Finish& finish,
                   std::size_t k0, std::size_t k1, double* dst, SquareBuffers<typename Op::T>& b) {
    using T = typename Op::T;
    const std::size_t R = in.rows(), C = in.cols();
    const T id = op.identity();
    const std::size_t w = 2 * rv + 1, len = 2 * rh + 1;
    const std::size_t P = line_blocks(C, len) * len;  // padded row length
    auto inside = [&](std::size_t p) { return p >= rv && p - rv < R; };
    if (b.suffix.empty()) {
        b.suffix.assign(w * P, id);
        b.v.assign(P, id);
        b.prefix.resize(C);
        b.h.resize(P);
        b.g.resize(P);
    }
    auto& suffix = b.suffix;
    auto& prefix = b.prefix;
    auto& v = b.v;
    auto& h = b.h;
    auto& g = b.g;
    for (std::size_t k = k0; k < k1; ++k) {
        const std::size_t a0 = k * w, a1 = std::min(a0 + w, R);
        // Suffixes of this block, padded rows a0 + w - 1 down to a0.
        for (std::size_t t = w; t-- > 0;) {
            T* s = suffix.data() + t * P + rh;
            const std::size_t p = a0 + t;
            if (t + 1 == w) {
                if (inside(p)) {
                    const double* src = in.row(p - rv);
                    for (std::size_t j = 0; j < C; ++j) s[j] = lift_cell(op, src, p - rv, j);
                } else {
                    std::fill_n(s, C, id);
                }
            } else if (inside(p)) {
                const double* src = in.row(p - rv);
                const T* s1 = s + P;
                for (std::size_t j = 0; j < C; ++j) s[j] = op.combine(lift_cell(op, src, p - rv, j), s1[j]);
            } else {
                std::copy_n(s + P, C, s);
            }
        }
        for (std::size_t a = a0; a < a1; ++a) {
            const T* s = suffix.data() + (a - a0) * P;
            const T* vrow = s;
            if (a != a0) {
                // Prefix of the next block up to padded row a + w - 1.
                const std::size_t p = a + w - 1;
                const bool first = a == a0 + 1;
                if (inside(p)) {
                    const double* src = in.row(p - rv);
                    if (first) {
                        for (std::size_t j = 0; j < C; ++j) prefix[j] = lift_cell(op, src, p - rv, j);
                    } else {
                        for (std::size_t j = 0; j < C; ++j)
                            prefix[j] = op.combine(prefix[j], lift_cell(op, src, p - rv, j));
                    }
                } else if (first) {
                    std::fill(prefix.begin(), prefix.end(), id);
                }
                T* vm = v.data() + rh;
                const T* sm = s + rh;
                for (std::size_t j = 0; j < C; ++j) vm[j] = op.combine(sm[j], prefix[j]);
                vrow = v.data();
            }
            double* o = dst + a * C;
            reduce_padded(op, vrow, C, len, h.data(), g.data(),
                          [&](std::size_t j, const T& agg) { o[j] = finish(agg, a, j); });
        }
    }
}

// Runs `fast` (an op and its finish) on the parts of the grid whose windows
// hold no NaN and `general` elsewhere; each task scans the input rows it is
// about to read, so the scan costs no extra trip through memory.
template <class FastOp, class FastFinish, class Op, class Finish>
RasterF64 reduce_split(const RasterF64& in, const WindowShape& shape, const FastOp* fast_op,
                       FastFinish& fast_finish, const Op& op, Finish& finish) {
    RasterF64 out = in.with_same_meta_uninit<double>();
    out.set_nodata(std::numeric_limits<double>::quiet_NaN());
    const std::size_t R = in.rows(), C = in.cols();
    if (R == 0 || C == 0) return out;
    double* dst = out.mutable_data();
    const auto rv = static_cast<std::ptrdiff_t>(shape.vertical_radius());
    if (!shape.is_square()) {
        const auto& runs = shape.runs();
        parallel_rows(R, C * (runs.size() + 1), [&](std::size_t r0, std::size_t r1) {
            if (fast_op && rows_clean(in, static_cast<std::ptrdiff_t>(r0) - rv, static_cast<std::ptrdiff_t>(r1) + rv))
                reduce_runs(in, runs, *fast_op, fast_finish, r0, r1, dst);
            else
                reduce_runs(in, runs, op, finish, r0, r1, dst);
        });
        return out;
    }
    const std::size_t w = 2 * shape.vertical_radius() + 1;
    const std::size_t nblocks = (R + w - 1) / w;
    // Blocks are scanned and reduced a few at a time, so the rows are still
    // in cache when the reduction reads them.
    const std::size_t chunk = std::max<std::size_t>(1, 65536 / (w * C + 1));
    parallel_rows(nblocks, w * C * 3, [&](std::size_t k0, std::size_t k1) {
        SquareBuffers<typename FastOp::T> fb;
        SquareBuffers<typename Op::T> gb;
        for (std::size_t c0 = k0; c0 < k1; c0 += chunk) {
            const std::size_t c1 = std::min(c0 + chunk, k1);
            const auto lo = static_cast<std::ptrdiff_t>(c0 * w) - rv;
            const auto hi = static_cast<std::ptrdiff_t>(std::min(c1 * w, R)) + rv;
            if (fast_op && rows_clean(in, lo, hi))
                reduce_square(in, shape.vertical_radius(), shape.horizontal_radius(), *fast_op, fast_finish, c0, c1,
                              dst, fb);
            else
                reduce_square(in, shape.vertical_radius(), shape.horizontal_radius(), op, finish, c0, c1, dst, gb);
        }
    });
    return out;
}

}  // namespace window_detail

// out(row, col) = finish(agg, row, col), agg the reduction of lift(in) over
// the window of (row, col) clipped to the grid. Rows run in parallel; the
// output has the input's transform and CRS and nodata NaN.
template <class Op, class Finish>
RasterF64 window_reduce(const RasterF64& in, const WindowShape& shape, const Op& op, Finish&& finish) {
    return window_detail::reduce_split(in, shape, static_cast<const Op*>(nullptr), finish, op, finish);
}

// The same with a cheaper reduction for NaN-free stretches: where no window
// of a band of rows holds a NaN, fast_finish(fast_op result) is used
// instead. Both must give bit-identical values on NaN-free windows, since
// how rows are banded depends on the scheduling.
template <class FastOp, class FastFinish, class Op, class Finish>
RasterF64 window_reduce(const RasterF64& in, const WindowShape& shape, const FastOp& fast_op,
                        FastFinish&& fast_finish, const Op& op, Finish&& finish) {
    return window_detail::reduce_split(in, shape, &fast_op, fast_finish, op, finish);
}

namespace window_detail {

// The window as horizontal runs, a square's rows spelled out.
inline std::vector<WindowRun> all_runs(const WindowShape& shape) {
    std::vector<WindowRun> runs = shape.runs();
    if (shape.is_square()) {
        const auto rv = static_cast<std::ptrdiff_t>(shape.vertical_radius());
        const auto rh = static_cast<std::ptrdiff_t>(shape.horizontal_radius());
        for (std::ptrdiff_t dr = -rv; dr <= rv; ++dr) runs.push_back({dr, -rh, rh});
    }
    return runs;
}

}  // namespace window_detail

// out(row, col) = body(values, n, row, col) where values[0..n) are the
// non-NaN cells of the window of (row, col) clipped to the grid, in
// row-major window order. `values` is scratch the body may reorder.
template <class Body>
RasterF64 window_values(const RasterF64& in, const WindowShape& shape, Body&& body) {
    RasterF64 out = in.with_same_meta_uninit<double>();
    out.set_nodata(std::numeric_limits<double>::quiet_NaN());
    const std::size_t R = in.rows(), C = in.cols();
    if (R == 0 || C == 0) return out;
    const std::vector<WindowRun> runs = window_detail::all_runs(shape);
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

// out(row, col) = body(below, valid, row, col): `valid` is the number of
// non-NaN cells in the window of (row, col) clipped to the grid and `below`
// how many of them are strictly below the cell's own value (0 when that is
// NaN). The rank companion of window_values, for percentiles: a row task
// compares the cell row with whole shifted rows of the window (padded with
// NaN past the grid edge), so nothing is copied per cell and the comparisons
// vectorise; the cost per cell is still the window's size.
template <class Body>
RasterF64 window_ranks(const RasterF64& in, const WindowShape& shape, Body&& body) {
    RasterF64 out = in.with_same_meta_uninit<double>();
    out.set_nodata(std::numeric_limits<double>::quiet_NaN());
    const std::size_t R = in.rows(), C = in.cols();
    if (R == 0 || C == 0) return out;
    const std::vector<WindowRun> runs = window_detail::all_runs(shape);
    const auto iC = static_cast<std::ptrdiff_t>(C);
    std::ptrdiff_t pad = 0;
    std::size_t cost = 1;
    for (const auto& run : runs) {
        pad = std::max({pad, std::min(-run.c0, iC), std::min(run.c1, iC)});
        cost += static_cast<std::size_t>(std::min(run.c1, iC) - std::max(run.c0, -iC) + 1);
    }
    double* dst = out.mutable_data();
    parallel_rows(R, C * cost, [&](std::size_t r0, std::size_t r1) {
        std::vector<double> padded(C + 2 * static_cast<std::size_t>(pad), std::numeric_limits<double>::quiet_NaN());
        std::vector<std::uint32_t> below(C), valid(C);
        for (std::size_t row = r0; row < r1; ++row) {
            const double* z = in.row(row);
            std::fill(below.begin(), below.end(), 0u);
            std::fill(valid.begin(), valid.end(), 0u);
            for (const WindowRun& run : runs) {
                const std::ptrdiff_t ir = static_cast<std::ptrdiff_t>(row) + run.dr;
                if (ir < 0 || ir >= static_cast<std::ptrdiff_t>(R)) continue;
                std::copy_n(in.row(static_cast<std::size_t>(ir)), C, padded.begin() + pad);
                const std::ptrdiff_t lo = std::max(run.c0, -pad), hi = std::min(run.c1, pad);
                for (std::ptrdiff_t dc = lo; dc <= hi; ++dc) {
                    const double* s = padded.data() + pad + dc;
                    std::uint32_t* b = below.data();
                    std::uint32_t* v = valid.data();
                    for (std::size_t j = 0; j < C; ++j) {
                        b[j] += s[j] < z[j] ? 1u : 0u;
                        v[j] += s[j] == s[j] ? 1u : 0u;
                    }
                }
            }
            for (std::size_t j = 0; j < C; ++j) dst[row * C + j] = body(below[j], valid[j], row, j);
        }
    });
    return out;
}

}  // namespace olv
