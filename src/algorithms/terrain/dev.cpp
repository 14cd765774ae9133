// Deviation from mean elevation: TPI standardised by the neighbours'
// standard deviation.
//
// Wilson, J.P. & Gallant, J.C. (2000) Terrain Analysis, ch. 3; De Reu et al.
// (2013) Application of the topographic position index. Geomorphology 186.
// With the usable neighbours' mean m = sum/n and population variance
// v = sum(x^2)/n - m^2: DEV = (z - m) / sqrt(v), 0 when v < 1e-20, NaN when
// n <= 1.
// Cost: O(rows * cols) whatever the radius: window sums of x and x^2 from
// the moving-window driver (core/moving_window.hpp), minus the centre;
// windows holding infinite or huge values are summed directly in window
// order.
// Edges and missing cells: a border r cells wide stays NaN, as do missing
// centres; missing neighbours (NaN or nodata) are left out.
#include <cmath>

#include "algorithms/terrain/position.hpp"
#include "algorithms/terrain/position_window.hpp"

namespace olv::terrain {
namespace {

inline double deviation(double z, double sum, double sum2, std::size_t n) {
    if (n <= 1) return std::nan("");
    const double dn = static_cast<double>(n);
    const double m = sum / dn;
    const double v = sum2 / dn - m * m;
    return v < 1e-20 ? 0.0 : (z - m) / std::sqrt(v);
}

}  // namespace

Result<RasterF64> dev(const RasterF64& dem, std::size_t radius) {
    return position_window<true>(
        dem, radius,
        [](const auto& t, double z) {
            // The centre is one of the cells summed.
            return deviation(z, t.s - z, t.s2 - z * z, static_cast<std::size_t>(t.n) - 1);
        },
        [&](std::size_t i, std::size_t j, double z) {
            double sum = 0.0, sum2 = 0.0;
            std::size_t m = 0;
            for_each_usable_neighbour(dem, i, j, radius, [&](double x) {
                sum += x;
                sum2 += x * x;
                ++m;
            });
            return deviation(z, sum, sum2, m);
        });
}

}  // namespace olv::terrain
