// Filled surface by relaxation in alternating raster passes.
//
// The surface W(c) = max(Z(c), min over neighbours n of W(n) + step(n)) is
// reached from above: every unresolved cell starts at kUnresolved and is
// lowered to max(Z, lowest offer of its neighbours) whenever a neighbour
// changes, until nothing changes (chaotic relaxation of a monotone map, as
// in Planchon & Darboux 2001, with the activity lists of Vincent's 1993
// hybrid reconstruction). Starting above every fixed point, the iteration
// stops at the greatest one, which is the surface the ordered growth builds:
// along the path that realises a cell's ordered value no fixed point can be
// higher. Each update takes one of the values the sweeps take
// (max(Z, W(n) + step) rounded once), so the results agree bit for bit.
//
// Cells wait as bits in an activity map; a pass walks the map in raster
// order (forward, then backward), and a cell lowered in a pass wakes its
// neighbours, which are handled in the same pass when they lie ahead. Work
// is one visit per woken cell, in memory order: on real DEMs about five
// visits per cell over a dozen passes, with no queue.
//
// Winding drainage can need many passes; the relaxation gives up after a
// budget of visits (returning false) and the caller takes the ordered growth.
// Missing cells (NaN in W) take no part: they neither offer nor change.
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "algorithms/hydrology/ordered_fill.hpp"

namespace olv::hydrology::detail {

bool relax_fill(double* w, const double* z, std::size_t rows, std::size_t cols, const double step[8],
                std::size_t budget) {
    if (rows == 0 || cols == 0) return true;
    const std::size_t n = rows * cols;
    // Missing cells become +inf while relaxing: their offers then lose every
    // comparison instead of spreading NaN through the minimum.
    for (std::size_t i = 0; i < n; ++i)
        if (std::isnan(w[i])) w[i] = HUGE_VAL;

    // One bit per cell, plus a word for patterns that run past the last one.
    const std::size_t words = n / 64 + 2;
    std::vector<std::uint64_t> active(words, 0);
    std::uint64_t* const a = active.data();
    auto wake = [a](std::size_t first, std::uint64_t pattern) {  // up to three cells from `first`
        const std::size_t word = first >> 6, shift = first & 63;
        a[word] |= pattern << shift;
        if (shift > 61) a[word + 1] |= pattern >> (64 - shift);
    };
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) {
            if (!(w[r * cols + c] < kUnresolved)) continue;  // outlets wake their neighbours
            for (int k = 0; k < 8; ++k) {
                const std::ptrdiff_t nr = static_cast<std::ptrdiff_t>(r) + kFillDr[k];
                const std::ptrdiff_t nc = static_cast<std::ptrdiff_t>(c) + kFillDc[k];
                if (nr < 0 || nc < 0 || nr >= static_cast<std::ptrdiff_t>(rows) ||
                    nc >= static_cast<std::ptrdiff_t>(cols))
                    continue;
                wake(static_cast<std::size_t>(nr) * cols + static_cast<std::size_t>(nc), 1);
            }
        }

    const double s0 = step[0], s1 = step[1], s2 = step[2], s3 = step[3];
    const double s4 = step[4], s5 = step[5], s6 = step[6], s7 = step[7];
    // A woken cell takes max(Z, lowest offer) when that is lower than its W.
    // Edge cells and missing cells stop at the first test (edge cells are
    // outlets, W = Z; missing cells have W = +inf, whatever their Z), so only
    // interior cells read their neighbours and only they can change.
    auto visit = [&](std::size_t i) {
        const double wi = w[i], zi = z[i];
        if (!(zi < wi) || !(wi <= kUnresolved)) return;
        const double* up = w + i - cols - 1;
        const double* dn = w + i + cols - 1;
        double b0 = up[0] + s0, b1 = up[1] + s1, b2 = up[2] + s2, b3 = w[i - 1] + s3;
        double b4 = w[i + 1] + s4, b5 = dn[0] + s5, b6 = dn[1] + s6, b7 = dn[2] + s7;
        b0 = b1 < b0 ? b1 : b0;
        b2 = b3 < b2 ? b3 : b2;
        b4 = b5 < b4 ? b5 : b4;
        b6 = b7 < b6 ? b7 : b6;
        b0 = b2 < b0 ? b2 : b0;
        b4 = b6 < b4 ? b6 : b4;
        b0 = b4 < b0 ? b4 : b0;
        const double v = b0 > zi ? b0 : zi;
        if (v < wi) {
            w[i] = v;
            wake(i - cols - 1, 7);
            wake(i - 1, 5);
            wake(i + cols - 1, 7);
        }
    };

    std::size_t work = 0;
    bool converged = true;
    for (bool forward = true;; forward = !forward) {
        bool any = false;
        for (std::size_t k = 0; k < words; ++k) {
            const std::size_t j = forward ? k : words - 1 - k;
            std::uint64_t bits;
            // Cells woken in this word while it is handled are taken too.
            while ((bits = a[j]) != 0) {
                a[j] = 0;
                any = true;
                work += static_cast<std::size_t>(std::popcount(bits));
                const std::size_t base = j << 6;
                if (forward) {
                    for (; bits; bits &= bits - 1) visit(base + static_cast<std::size_t>(std::countr_zero(bits)));
                } else {
                    for (; bits;) {
                        const int b = 63 - std::countl_zero(bits);
                        visit(base + static_cast<std::size_t>(b));
                        bits ^= std::uint64_t{1} << b;
                    }
                }
            }
        }
        if (!any) break;
        work += words;
        if (work > budget) {
            converged = false;
            break;
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        if (w[i] == HUGE_VAL) w[i] = std::numeric_limits<double>::quiet_NaN();
    return converged;
}

}  // namespace olv::hydrology::detail
