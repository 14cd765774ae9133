// Relative-position and roughness indices: TPI, TRI, DEV, VRM, convergence
// index, surface area ratio and the sign-preserving log transform.
#pragma once

#include <cstddef>

#include "core/error.hpp"
#include "core/grid.hpp"

namespace olv::terrain {

// Square window of radius r (centre excluded); a border r cells wide stays NaN.
Result<RasterF64> tpi(const RasterF64& dem, std::size_t radius);
Result<RasterF64> tri(const RasterF64& dem, std::size_t radius);
Result<RasterF64> dev(const RasterF64& dem, std::size_t radius);

// Vector ruggedness measure; the output has no CRS.
Result<RasterF64> vrm(const RasterF64& dem, std::size_t radius);
Result<RasterF64> convergence_index(const RasterF64& dem, std::size_t radius);
Result<RasterF64> surface_area_ratio(const RasterF64& dem, std::size_t radius);
Result<RasterF64> log_transform(const RasterF64& grid);

}  // namespace olv::terrain
