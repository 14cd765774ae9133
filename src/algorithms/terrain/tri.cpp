// Terrain ruggedness index: root mean squared elevation difference between
// a cell and its neighbours.
//
// Riley, S.J., DeGloria, S.D. & Elliot, R. (1999) A terrain ruggedness index
// that quantifies topographic heterogeneity. Intermountain Journal of
// Sciences 5. TRI = sqrt(sum (x_i - z)^2 / n) over the n usable neighbours of
// the square window of radius r (NaN when n = 0), summed in window order.
// Cost: O(rows * cols * r^2), rows in parallel; radius 1 runs on the 3x3
// window driver.
// Edges and missing cells: a border r cells wide stays NaN, as do missing
// centres; missing neighbours (NaN or nodata) are left out.
#include <cmath>

#include "algorithms/terrain/position.hpp"
#include "algorithms/terrain/position_window.hpp"
#include "core/window3.hpp"

namespace olv::terrain {

Result<RasterF64> tri(const RasterF64& dem, std::size_t radius) {
    const double nan = std::nan("");
    if (radius == 1) {
        // Neighbours reach the kernel as they are; it drops the missing ones.
        return window3x3(dem, nan, Window3Rule{CellTest::Missing, CellTest::None}, [&dem, nan](const Window3& w) {
            const double z = w.z5;
            double sum = 0.0;
            int n = 0;
            for (double x : {w.z1, w.z2, w.z3, w.z4, w.z6, w.z7, w.z8, w.z9}) {
                if (dem.is_missing_value(x)) continue;
                sum += (x - z) * (x - z);
                ++n;
            }
            return n > 0 ? std::sqrt(sum / n) : nan;
        });
    }
    const Region inner = radius == 0 ? Region{} : inner_region(dem, radius);
    RasterF64 out = nan_outside(dem, inner);
    if (inner.empty()) return out;
    double* dst = out.mutable_data();
    const std::size_t cols = dem.cols();
    const std::size_t span = 2 * radius + 1;
    parallel_rows(inner.r1 - inner.r0, (inner.c1 - inner.c0) * span * span, [&](std::size_t a, std::size_t b) {
        for (std::size_t i = inner.r0 + a; i < inner.r0 + b; ++i) {
            for (std::size_t j = inner.c0; j < inner.c1; ++j) {
                const double z = dem(i, j);
                double sum = 0.0;
                std::size_t n = 0;
                if (!dem.is_missing_value(z)) {
                    for_each_usable_neighbour(dem, i, j, radius, [&](double x) {
                        sum += (x - z) * (x - z);
                        ++n;
                    });
                }
                dst[i * cols + j] = n > 0 ? std::sqrt(sum / static_cast<double>(n)) : nan;
            }
        }
    });
    return out;
}

}  // namespace olv::terrain
