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
#include <cmath>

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
    for (int k = 1; k <= 8; ++k) {
        dist[k] = kD8[k].weight * cs;
        off[k] = kD8[k].dr * static_cast<std::ptrdiff_t>(cols) + kD8[k].dc;
    }
    const bool has_nodata = dem.nodata().has_value();
    parallel_rows(rows, cols * 8, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
            const bool inner_row = r > 0 && r + 1 < rows;
            for (std::size_t c = 0; c < cols; ++c) {
                const std::size_t i = r * cols + c;
                const double zc = z[i];
                std::uint8_t code = 0;
                if (!dem.is_missing_value(zc)) {
                    double best = 0.0;
                    if (inner_row && c > 0 && c + 1 < cols && !has_nodata) {
                        // NaN neighbours give a NaN slope, which never wins.
                        for (int k = 1; k <= 8; ++k) {
                            const double s = (zc - z[static_cast<std::ptrdiff_t>(i) + off[k]]) / dist[k];
                            if (s > best) {
                                best = s;
                                code = static_cast<std::uint8_t>(k);
                            }
                        }
                    } else {
                        for (int k = 1; k <= 8; ++k) {
                            const std::ptrdiff_t nr = static_cast<std::ptrdiff_t>(r) + kD8[k].dr;
                            const std::ptrdiff_t nc = static_cast<std::ptrdiff_t>(c) + kD8[k].dc;
                            if (nr < 0 || nc < 0 || nr >= static_cast<std::ptrdiff_t>(rows) ||
                                nc >= static_cast<std::ptrdiff_t>(cols))
                                continue;
                            const double zn = z[static_cast<std::size_t>(nr) * cols + static_cast<std::size_t>(nc)];
                            if (dem.is_missing_value(zn)) continue;
                            const double s = (zc - zn) / dist[k];
                            if (s > best) {
                                best = s;
                                code = static_cast<std::uint8_t>(k);
                            }
                        }
                    }
                }
                dst[i] = code;
            }
        }
    });
    return out;
}

}  // namespace olv::hydrology
