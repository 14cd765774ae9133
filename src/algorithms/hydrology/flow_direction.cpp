// flow_direction: D8 steepest-descent direction of each cell.
//
// O'Callaghan, J.F. & Mark, D.M. (1984) The extraction of drainage networks
// from digital elevation data. CVGIP 28, 323-344.
//
// For each valid cell the drop to each valid in-grid neighbour is divided by
// its distance (cell size, or sqrt 2 times it on the diagonals); the
// neighbour with the strictly largest positive slope wins, visiting codes 1
// to 8 so that the lowest code wins ties. No lower neighbour: code 0 (pits,
// flats, and edge cells whose in-grid neighbours are all as high or higher).
// Cost: one pass, rows in parallel. Missing cells get 0 and are never chosen.
#include <algorithm>
#include <cmath>
#include <vector>

#include "algorithms/hydrology/hydrology.hpp"
#include "core/parallel.hpp"

namespace olv::hydrology {

RasterU8 flow_direction(const RasterF64& dem) {
    const std::size_t rows = dem.rows(), cols = dem.cols();
    RasterU8 out = dem.with_same_meta_uninit<std::uint8_t>();
    std::uint8_t* dst = out.mutable_data();
    const double* z = dem.data();
    const double cs = dem.cell_size();
    double dist[9];
    std::ptrdiff_t off[9];
    d8_offsets(cols, off);
    for (int k = 1; k <= 8; ++k) dist[k] = kD8[k].weight * cs;
    const bool has_nodata = dem.nodata().has_value();
    // One cell with all the tests: grid edges and grids with a nodata value.
    auto cell = [&](std::size_t r, std::size_t c) -> std::uint8_t {
        const double zc = z[r * cols + c];
        if (dem.is_missing_value(zc)) return 0;
        double best = 0.0;
        std::uint8_t code = 0;
        for_each_d8_neighbour(r, c, rows, cols, [&](std::size_t m, int k) {
            const double zn = z[m];
            if (dem.is_missing_value(zn)) return;
            const double s = (zc - zn) / dist[k];
            if (s > best) {
                best = s;
                code = static_cast<std::uint8_t>(k);
            }
        });
        return code;
    };
    parallel_rows(rows, cols * 8, [&](std::size_t r0, std::size_t r1) {
        // Interior of a row without nodata, neighbour by neighbour over the
        // whole row so the compiler can vectorise it. A NaN centre or
        // neighbour gives a NaN slope, which never wins, so missing cells
        // need no test and get 0.
        std::vector<double> best(cols), code(cols);
        for (std::size_t r = r0; r < r1; ++r) {
            std::uint8_t* o = dst + r * cols;
            if (has_nodata || r == 0 || r + 1 == rows || cols < 3) {
                for (std::size_t c = 0; c < cols; ++c) o[c] = cell(r, c);
                continue;
            }
            const double* zc = z + r * cols;
            const std::size_t m = cols - 2;  // interior cells 1..cols-2
            std::fill_n(best.data(), m, 0.0);
            std::fill_n(code.data(), m, 0.0);
            for (int k = 1; k <= 8; ++k) {
                const double* zn = zc + off[k];
                const double dk = dist[k], kk = k;
                double* b = best.data();
                double* cd = code.data();
                for (std::size_t j = 0; j < m; ++j) {
                    const double sl = (zc[j + 1] - zn[j + 1]) / dk;
                    const bool take = sl > b[j];
                    b[j] = take ? sl : b[j];
                    cd[j] = take ? kk : cd[j];
                }
            }
            o[0] = cell(r, 0);
            for (std::size_t j = 0; j < m; ++j) o[j + 1] = static_cast<std::uint8_t>(code[j]);
            o[cols - 1] = cell(r, cols - 1);
        }
    });
    return out;
}

}  // namespace olv::hydrology
