// Topographic position index: a cell's elevation minus the mean of its
// neighbours in a square window of radius r.
//
// Weiss, A. (2001) Topographic position and landforms analysis. ESRI User
// Conference. TPI = z - (sum of usable neighbours) / n, NaN when n = 0.
// Cost: O(rows * cols) whatever the radius: window sums of the usable cells
// from the moving-window driver (core/moving_window.hpp), minus the centre;
// windows holding infinite or huge values are summed directly in window
// order.
// Edges and missing cells: a border r cells wide stays NaN, as do missing
// centres; missing neighbours (NaN or nodata) are left out of the mean.
#include <cmath>

#include "algorithms/terrain/position.hpp"
#include "algorithms/terrain/position_window.hpp"

namespace olv::terrain {

Result<RasterF64> tpi(const RasterF64& dem, std::size_t radius) {
    return position_window<false>(
        dem, radius,
        [](const auto& t, double z) {
            // The centre is one of the cells summed.
            const double n = t.n - 1.0;
            return n > 0.0 ? z - (t.s - z) / n : std::nan("");
        },
        [&](std::size_t i, std::size_t j, double z) {
            double sum = 0.0;
            std::size_t m = 0;
            for_each_usable_neighbour(dem, i, j, radius, [&](double x) {
                sum += x;
                ++m;
            });
            return m > 0 ? z - sum / static_cast<double>(m) : std::nan("");
        });
}

}  // namespace olv::terrain
