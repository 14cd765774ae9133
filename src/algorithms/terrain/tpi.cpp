// Topographic position index: a cell's elevation minus the mean of its
// neighbours in a square window of radius r.
//
// Weiss, A. (2001) Topographic position and landforms analysis. ESRI User
// Conference. TPI = z - (sum of usable neighbours) / n, NaN when n = 0.
// Cost: O(rows * cols) whatever the radius: running window sums (core
// window_sums) of the usable cells, minus the centre; windows holding
// infinite or huge values are summed directly in window order.
// Edges and missing cells: a border r cells wide stays NaN, as do missing
// centres; missing neighbours (NaN or nodata) are left out of the mean.
#include <cmath>

#include "algorithms/terrain/position.hpp"
#include "algorithms/terrain/position_window.hpp"
#include "core/window_sums.hpp"

namespace olv::terrain {

Result<RasterF64> tpi(const RasterF64& dem, std::size_t radius) {
    const Region inner = radius == 0 ? Region{} : inner_region(dem, radius);
    RasterF64 out = nan_outside(dem, inner);
    if (inner.empty()) return out;
    double* dst = out.mutable_data();
    const std::size_t cols = dem.cols();
    window_sums<1>(
        dem.rows(), cols, radius, inner.r0, inner.r1, inner.c0, inner.c1,
        [&](std::size_t i, std::size_t j, double* v) {
            const double x = dem(i, j);
            if (dem.is_missing_value(x)) return WindowCell::Skip;
            if (!fits_running_sum(x)) return WindowCell::Special;
            v[0] = x;
            return WindowCell::Add;
        },
        [&](std::size_t i, std::size_t j, std::size_t n, std::size_t special, const double* s) {
            const double z = dem(i, j);
            double& o = dst[i * cols + j];
            if (dem.is_missing_value(z)) {
                o = std::nan("");
            } else if (special == 0) {
                // The centre is one of the n cells summed.
                o = n > 1 ? z - (s[0] - z) / static_cast<double>(n - 1) : std::nan("");
            } else {
                double sum = 0.0;
                std::size_t m = 0;
                for_each_usable_neighbour(dem, i, j, radius, [&](double x) {
                    sum += x;
                    ++m;
                });
                o = m > 0 ? z - sum / static_cast<double>(m) : std::nan("");
            }
        });
    return out;
}

}  // namespace olv::terrain
