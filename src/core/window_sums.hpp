// Running sums over square moving windows.
//
// window_sums<K>() visits every output cell of a row/column range with the
// count and the K channel sums of the cells of its (2r+1) x (2r+1) window,
// clipped to the grid. Instead of re-adding the whole window at each cell it
// keeps one sum per column over the window's rows and slides a second sum
// along the row: O(K) work per cell whatever the radius.
//
// Rounding: a running sum that adds the entering and subtracts the leaving
// values drifts slowly. The column sums restart from scratch every strip of
// rows and the row sums every block of columns, so drift stays within a few
// hundred additions; strips and blocks are fixed by the grid and the radius,
// never by the thread count, so results do not depend on it.
//
// The per-cell callback value(i, j, v) classifies a cell and fills v[0..K):
//   Skip     - the cell is not part of any window sum (missing);
//   Add      - counted and its K values summed;
//   Special  - counted apart (e.g. infinite or huge values that would spoil
//              a running sum); the consumer recomputes such windows directly.
// emit(i, j, n, special, s) receives the count of Add cells, the count of
// Special cells and the K sums.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/parallel.hpp"

namespace olv {

enum class WindowCell : std::uint8_t { Skip, Add, Special };

template <std::size_t K, class Value, class Emit>
void window_sums(std::size_t rows, std::size_t cols, std::size_t radius, std::size_t r0, std::size_t r1,
                 std::size_t c0, std::size_t c1, Value&& value, Emit&& emit) {
    if (r0 >= r1 || c0 >= c1 || rows == 0 || cols == 0) return;
    // A window wider than the grid sees the whole grid; clamping keeps every
    // index below size_t overflow.
    const std::size_t r = std::min(radius, std::max(rows, cols));
    const std::size_t span = 2 * r + 1;
    const std::size_t strip = std::max<std::size_t>(32, span);
    const std::size_t block = std::max<std::size_t>(256, span);
    const std::size_t strips = (r1 - r0 + strip - 1) / strip;
    const std::size_t lo_col = c0 > r ? c0 - r : 0;
    const std::size_t hi_col = std::min(cols, c1 + r);

    parallel_rows(strips, strip * (c1 - c0) * (K + 1), [&](std::size_t s0, std::size_t s1) {
        // Column sums for the columns any window of the range touches.
        std::vector<double> col_sum(cols * K);
        std::vector<std::uint32_t> col_n(cols), col_x(cols);
        std::array<double, K> v{};
        auto update = [&](std::size_t i, bool add) {
            for (std::size_t j = lo_col; j < hi_col; ++j) {
                const WindowCell kind = value(i, j, v.data());
                if (kind == WindowCell::Skip) continue;
                if (kind == WindowCell::Special) {
                    col_x[j] += add ? 1u : std::uint32_t(-1);
                    continue;
                }
                col_n[j] += add ? 1u : std::uint32_t(-1);
                double* cs = &col_sum[j * K];
                if (add) {
                    for (std::size_t k = 0; k < K; ++k) cs[k] += v[k];
                } else {
                    for (std::size_t k = 0; k < K; ++k) cs[k] -= v[k];
                }
            }
        };
        for (std::size_t s = s0; s < s1; ++s) {
            const std::size_t a = r0 + s * strip, b = std::min(r1, a + strip);
            std::fill(col_sum.begin() + lo_col * K, col_sum.begin() + hi_col * K, 0.0);
            std::fill(col_n.begin() + lo_col, col_n.begin() + hi_col, 0u);
            std::fill(col_x.begin() + lo_col, col_x.begin() + hi_col, 0u);
            for (std::size_t i = a > r ? a - r : 0, e = std::min(rows, a + r + 1); i < e; ++i) update(i, true);
            for (std::size_t i = a; i < b; ++i) {
                if (i > a) {
                    if (i + r < rows) update(i + r, true);
                    if (i > r) update(i - r - 1, false);
                }
                for (std::size_t j0 = c0; j0 < c1; j0 += block) {
                    const std::size_t j1 = std::min(c1, j0 + block);
                    std::array<double, K> sum{};
                    std::size_t n = 0, x = 0;
                    for (std::size_t j = j0 > r ? j0 - r : 0, e = std::min(cols, j0 + r + 1); j < e; ++j) {
                        n += col_n[j];
                        x += col_x[j];
                        for (std::size_t k = 0; k < K; ++k) sum[k] += col_sum[j * K + k];
                    }
                    for (std::size_t j = j0; j < j1; ++j) {
                        if (j > j0) {
                            if (j + r < cols) {
                                n += col_n[j + r];
                                x += col_x[j + r];
                                for (std::size_t k = 0; k < K; ++k) sum[k] += col_sum[(j + r) * K + k];
                            }
                            if (j > r) {
                                n -= col_n[j - r - 1];
                                x -= col_x[j - r - 1];
                                for (std::size_t k = 0; k < K; ++k) sum[k] -= col_sum[(j - r - 1) * K + k];
                            }
                        }
                        emit(i, j, n, x, sum.data());
                    }
                }
            }
        }
    });
}

}  // namespace olv
