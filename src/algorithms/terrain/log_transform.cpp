// Sign-preserving log transform: f(x) = sign(x) * ln(1 + |x|), compressing
// heavy-tailed indices while keeping their sign (-0.0 maps to -0.0).
// ln(1 + |x|) is evaluated as log1p(|x|), exact for small |x| too.
// Cost: one pass, O(rows * cols), rows in parallel.
// Edges and missing cells: every cell, border included; missing cells (NaN,
// or within machine epsilon of nodata) give NaN.
#include <cmath>

#include "algorithms/terrain/position.hpp"
#include "core/parallel.hpp"

namespace olv::terrain {

Result<RasterF64> log_transform(const RasterF64& grid) {
    const double nan = std::nan("");
    return map_cells<RasterF64>(grid, nan, [&grid, nan](double x) {
        return grid.is_missing_value(x) ? nan : std::copysign(std::log1p(std::fabs(x)), x);
    });
}

}  // namespace olv::terrain
