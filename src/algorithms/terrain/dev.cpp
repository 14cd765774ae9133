// Deviation from mean elevation: TPI standardised by the neighbours'
// standard deviation.
//
// Wilson, J.P. & Gallant, J.C. (2000) Terrain Analysis, ch. 3; De Reu et al.
// (2013) Application of the topographic position index. Geomorphology 186.
// With the usable neighbours' mean m = sum/n and population variance
// v = sum(x^2)/n - m^2: DEV = (z - m) / sqrt(v), 0 when v < 1e-20, NaN when
// n <= 1.
// Cost: O(rows * cols) whatever the radius: running window sums of x and x^2
// (core window_sums), minus the centre; windows holding infinite or huge
// values are summed directly in window order.
// Edges and missing cells: a border r cells wide stays NaN, as do missing
// centres; missing neighbours (NaN or nodata) are left out.
#include <cmath>

#include "algorithms/terrain/position.hpp"
#include "algorithms/terrain/position_window.hpp"
#include "core/window_sums.hpp"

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
    const Region inner = radius == 0 ? Region{} : inner_region(dem, radius);
    RasterF64 out = nan_outside(dem, inner);
    if (inner.empty()) return out;
    double* dst = out.mutable_data();
    const std::size_t cols = dem.cols();
    window_sums<2>(
        dem.rows(), cols, radius, inner.r0, inner.r1, inner.c0, inner.c1,
        [&](std::size_t i, std::size_t j, double* v) {
            const double x = dem(i, j);
            if (dem.is_missing_value(x)) return WindowCell::Skip;
            if (!fits_running_sum(x)) return WindowCell::Special;
            v[0] = x;
            v[1] = x * x;
            return WindowCell::Add;
        },
        [&](std::size_t i, std::size_t j, std::size_t n, std::size_t special, const double* s) {
            const double z = dem(i, j);
            double& o = dst[i * cols + j];
            if (dem.is_missing_value(z)) {
                o = std::nan("");
            } else if (special == 0) {
                // The centre is one of the n cells summed.
                o = deviation(z, s[0] - z, s[1] - z * z, n - 1);
            } else {
                double sum = 0.0, sum2 = 0.0;
                std::size_t m = 0;
                for_each_usable_neighbour(dem, i, j, radius, [&](double x) {
                    sum += x;
                    sum2 += x * x;
                    ++m;
                });
                o = deviation(z, sum, sum2, m);
            }
        });
    return out;
}

}  // namespace olv::terrain
