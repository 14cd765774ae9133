// Slope: steepness of the surface from the Horn (1981) gradient.
//
// Horn, B.K.P. (1981) Hill shading and the reflectance map. Proc. IEEE 69(1).
// With Gx, Gy the undivided Horn sums and D = 8 L f (L the cell size, f the
// cell-size factor): p = Gx/D, q = Gy/D, slope = atan(sqrt(p^2 + q^2)).
// Cost: one pass, O(rows * cols), rows in parallel.
// Edges and missing cells: the 3x3 window rule, fill value NaN.
#include <cmath>

#include "algorithms/terrain/terrain.hpp"
#include "core/fastmath.hpp"
#include "core/window3.hpp"

namespace olv::terrain {

Result<RasterF64> slope(const RasterF64& dem, SlopeUnits units, double cell_size_factor) {
    const double d = 8.0 * dem.cell_size() * cell_size_factor;
    const double nan = std::nan("");
    switch (units) {
        case SlopeUnits::Percent:
            // tan(atan(g)) * 100 == g * 100 up to rounding.
            return window3x3(dem, nan, [d](const Window3& w) {
                const auto g = horn_gradient(w);
                const double p = g.gx / d, q = g.gy / d;
                return std::sqrt(p * p + q * q) * 100.0;
            });
        case SlopeUnits::Radians:
            return window3x3(dem, nan, [d](const Window3& w) {
                const auto g = horn_gradient(w);
                const double p = g.gx / d, q = g.gy / d;
                return fastmath::atan(std::sqrt(p * p + q * q));
            });
        case SlopeUnits::Degrees:
        default:
            return window3x3(dem, nan, [d](const Window3& w) {
                const auto g = horn_gradient(w);
                const double p = g.gx / d, q = g.gy / d;
                return fastmath::atan(std::sqrt(p * p + q * q)) * 57.29577951308232;
            });
    }
}

}  // namespace olv::terrain
