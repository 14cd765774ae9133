// Topographic wetness index from accumulation and slope.
#pragma once

#include "core/error.hpp"
#include "core/grid.hpp"

namespace olv::terrain {

// ln((a + 1) cs / tan(max(slope, 0.001))) per cell: a the accumulation in
// cells, slope in radians, cs the accumulation grid's cell size. NaN where
// either input is NaN. Fails when the shapes differ or the cell size is
// zero or not finite.
Result<RasterF64> twi(const RasterF64& acc, const RasterF64& slope_radians);

}  // namespace olv::terrain
