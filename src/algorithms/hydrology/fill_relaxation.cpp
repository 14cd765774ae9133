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
// neighbours, which are handled in the same pass when they lie ahead. Cells
// settled at their own height are final and are never woken again. Work is
// one visit per woken cell, in memory order: on real DEMs about four visits
// per cell over a dozen passes, with no queue. Memory: two bits per cell.
//
// Bands of rows relax side by side on the worker pool. A band reads its
// neighbours' edge rows while they change, which only ever hands it a value
// that is still an upper bound; a cell lowered on a band's edge row wakes the
// cells across through a list handed over after the round, and rounds repeat
// until no band wakes another. The fixed point does not depend on the order
// of the updates, so the result does not depend on the number of bands.
//
// Winding drainage can need many passes; the relaxation gives up after a
// budget of visits (returning false) and the caller takes the ordered growth.
// Missing cells (NaN in W) take no part: they neither offer nor change.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "algorithms/hydrology/fill_engine.hpp"
#include "core/parallel.hpp"

namespace olv::hydrology::detail {
namespace {

// Sets `pattern` (up to three bits) in bitmap `a` from bit `first` on,
// except where bitmap `keep_off` has its bit set.
inline void set_bits(std::uint64_t* a, const std::uint64_t* keep_off, std::size_t first, std::uint64_t pattern) {
    const std::size_t word = first >> 6, shift = first & 63;
    a[word] |= (pattern << shift) & ~keep_off[word];
    if (shift > 61) a[word + 1] |= (pattern >> (64 - shift)) & ~keep_off[word + 1];
}

// Rows [r0, r1) with one activity bit per cell (local index from `base`),
// and one bit per cell that can no longer change (settled at its own height,
// an outlet, missing): those are never woken.
struct Band {
    std::size_t r0, r1, base, end;
    std::vector<std::uint64_t> bits, settled;
    std::vector<std::pair<std::size_t, std::uint64_t>> outbox;  // wakes of other bands' cells
    std::size_t work = 0;
};

struct Relaxation {
    double* w;
    const double* z;
    std::size_t rows, cols;
    double s[8];
    std::size_t budget;
    std::atomic<bool> over_budget{false};

    // Cells of other bands' edge rows change under the reader: read and
    // write them as relaxed atomics (plain moves on x86).
    static double load_shared(const double* p) {
        return std::atomic_ref<double>(*const_cast<double*>(p)).load(std::memory_order_relaxed);
    }

    // Alternating raster passes over the band's activity map until it is empty.
    void relax(Band& b) {
        // Everything the visits read lives in locals: stores to the grid or
        // the map could otherwise alias members and force reloads.
        double* const wg = w;
        const double* const zg = z;
        const std::size_t nc = cols, base0 = b.base, end0 = b.end;
        const double s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3], s4 = s[4], s5 = s[5], s6 = s[6], s7 = s[7];
        const std::size_t words = b.bits.size();
        std::uint64_t* const a = b.bits.data();
        std::uint64_t* const fixed = b.settled.data();
        const std::size_t first_end = base0 + nc, last_begin = end0 - nc;
        auto wake = [&](std::size_t first, std::uint64_t pattern) {
            if (first >= base0 && first < end0)
                set_bits(a, fixed, first - base0, pattern);
            else
                b.outbox.emplace_back(first, pattern);
        };
        // A woken cell takes max(Z, lowest offer) when that is lower than its
        // W. Edge cells and missing cells stop at the first test (edge cells
        // are outlets, W = Z; missing cells have W = +inf, whatever their Z),
        // so only interior cells read their neighbours and only they change.
        // Cells on the band's first and last rows read and write the rows they
        // share with other bands as atomics and wake across through the outbox.
        auto visit = [&](std::size_t i, auto shared) {
            constexpr bool kShared = decltype(shared)::value;
            const double wi = wg[i], zi = zg[i];
            if (!(zi < wi) || !(wi <= kUnresolved)) return;
            const double* up = wg + i - nc - 1;
            const double* dn = wg + i + nc - 1;
            auto ld = [](const double* p) { return kShared ? load_shared(p) : *p; };
            double b0 = ld(up) + s0, b1 = ld(up + 1) + s1, b2 = ld(up + 2) + s2, b3 = wg[i - 1] + s3;
            double b4 = wg[i + 1] + s4, b5 = ld(dn) + s5, b6 = ld(dn + 1) + s6, b7 = ld(dn + 2) + s7;
            b0 = b1 < b0 ? b1 : b0;
            b2 = b3 < b2 ? b3 : b2;
            b4 = b5 < b4 ? b5 : b4;
            b6 = b7 < b6 ? b7 : b6;
            b0 = b2 < b0 ? b2 : b0;
            b4 = b6 < b4 ? b6 : b4;
            b0 = b4 < b0 ? b4 : b0;
            const double v = b0 > zi ? b0 : zi;
            if (v < wi) {
                fixed[(i - base0) >> 6] |= static_cast<std::uint64_t>(v == zi) << ((i - base0) & 63);
                if constexpr (kShared) {
                    std::atomic_ref<double>(wg[i]).store(v, std::memory_order_relaxed);
                    wake(i - nc - 1, 7);
                    wake(i - 1, 5);
                    wake(i + nc - 1, 7);
                } else {
                    wg[i] = v;
                    set_bits(a, fixed, i - nc - 1 - base0, 7);
                    set_bits(a, fixed, i - 1 - base0, 5);
                    set_bits(a, fixed, i + nc - 1 - base0, 7);
                }
            }
        };
        auto take = [&](std::size_t i) {
            if (i < first_end || i >= last_begin)
                visit(i, std::true_type{});
            else
                visit(i, std::false_type{});
        };
        std::size_t work = b.work;
        for (bool forward = true;; forward = !forward) {
            check_interrupt();
            bool any = false;
            for (std::size_t k = 0; k < words; ++k) {
                const std::size_t j = forward ? k : words - 1 - k;
                std::uint64_t bits;
                // Cells woken in this word while it is handled are taken too.
                while ((bits = a[j]) != 0) {
                    a[j] = 0;
                    any = true;
                    work += static_cast<std::size_t>(std::popcount(bits));
                    const std::size_t base = base0 + (j << 6);
                    if (forward) {
                        for (; bits; bits &= bits - 1) take(base + static_cast<std::size_t>(std::countr_zero(bits)));
                    } else {
                        for (; bits;) {
                            const int k2 = 63 - std::countl_zero(bits);
                            take(base + static_cast<std::size_t>(k2));
                            bits ^= std::uint64_t{1} << k2;
                        }
                    }
                }
            }
            b.work = work;
            if (!any) return;
            work += words;
            if (work > budget || over_budget.load(std::memory_order_relaxed)) {
                over_budget.store(true, std::memory_order_relaxed);
                return;
            }
        }
    }
};

}  // namespace

bool relax_fill(double* w, const double* z, std::size_t rows, std::size_t cols, const double step[8],
                std::size_t budget, std::size_t bands_wanted) {
    if (rows == 0 || cols == 0) return true;
    Relaxation rx{w, z, rows, cols, {}, budget};
    std::copy(step, step + 8, rx.s);

    // Bands of at least 32 rows, two per worker so that an uneven band
    // leaves the other workers something to do.
    const std::size_t nb = bands_wanted ? std::min(bands_wanted, rows)
                                        : std::max<std::size_t>(1, std::min(2 * worker_count(), rows / 32));
    std::vector<Band> bands(nb);
    std::vector<std::size_t> band_of_row(rows);
    for (std::size_t k = 0; k < nb; ++k) {
        Band& b = bands[k];
        b.r0 = rows * k / nb;
        b.r1 = rows * (k + 1) / nb;
        b.base = b.r0 * cols;
        b.end = b.r1 * cols;
        b.bits.assign((b.end - b.base) / 64 + 2, 0);
        b.settled.assign(b.bits.size(), 0);
        std::fill(band_of_row.begin() + static_cast<std::ptrdiff_t>(b.r0),
                  band_of_row.begin() + static_cast<std::ptrdiff_t>(b.r1), k);
    }

    // Missing cells become +inf while relaxing: their offers then lose every
    // comparison instead of spreading NaN through the minimum. Cells that
    // cannot change (outlets, missing cells) are marked settled; then every
    // cell next to an outlet (a cell with W already known) starts awake.
    parallel_tasks(nb, [&](std::size_t k) {
        Band& b = bands[k];
        for (std::size_t i = b.base; i < b.end; ++i) {
            if (std::isnan(w[i])) w[i] = HUGE_VAL;
            b.settled[(i - b.base) >> 6] |= static_cast<std::uint64_t>(!(z[i] < w[i]) || !(w[i] <= kUnresolved))
                                            << ((i - b.base) & 63);
        }
    });
    parallel_tasks(nb, [&](std::size_t k) {
        Band& b = bands[k];
        auto wake = [&](std::size_t first, std::uint64_t pattern) {
            if (first >= b.base && first < b.end)
                set_bits(b.bits.data(), b.settled.data(), first - b.base, pattern);
            else
                b.outbox.emplace_back(first, pattern);
        };
        for (std::size_t r = b.r0; r < b.r1; ++r) {
            const bool edge_row = r == 0 || r + 1 == rows;
            for (std::size_t c = 0; c < cols; ++c) {
                const std::size_t i = r * cols + c;
                if (!(w[i] < kUnresolved)) continue;
                if (!edge_row && c > 0 && c + 1 < cols) {
                    wake(i - cols - 1, 7);
                    wake(i - 1, 5);
                    wake(i + cols - 1, 7);
                    continue;
                }
                for_each_fill_neighbour(r, c, rows, cols, [&](std::size_t m, int) { wake(m, 1); });
            }
        }
    });
    auto hand_over = [&] {
        bool woke = false;
        for (Band& b : bands) {
            for (const auto& [first, pattern] : b.outbox) {
                Band& t = bands[band_of_row[first / cols]];
                set_bits(t.bits.data(), t.settled.data(), first - t.base, pattern);
                woke = true;
            }
            b.outbox.clear();
        }
        return woke;
    };
    hand_over();

    bool converged = true;
    for (;;) {
        parallel_tasks(nb, [&](std::size_t k) { rx.relax(bands[k]); });
        if (rx.over_budget.load()) {
            converged = false;
            break;
        }
        if (!hand_over()) break;
    }
    parallel_tasks(nb, [&](std::size_t k) {
        for (std::size_t i = bands[k].base; i < bands[k].end; ++i)
            if (w[i] == HUGE_VAL) w[i] = std::numeric_limits<double>::quiet_NaN();
    });
    return converged;
}

}  // namespace olv::hydrology::detail
