// Horizon scanning: horizon angles, openness and sky view factor from rays
// walked outwards from every DEM cell.
#pragma once

#include <cstddef>

#include "core/error.hpp"
#include "core/grid.hpp"

namespace olv::terrain {

// Largest elevation angle (radians, >= 0) along one azimuth `direction`
// (radians clockwise from north, north towards row 0), over `max_distance`
// one-cell steps. Fails with "Radius must be > 0" when max_distance is 0.
Result<RasterF64> horizon_angle_map(const RasterF64& dem, std::size_t max_distance, double direction);

// Positive (or negative) openness in degrees, [0, 90]: the mean over
// `directions` azimuths of 90 degrees minus the steepest angle above (below)
// the cell within `radius` steps.
Result<RasterF64> compute_openness(const RasterF64& dem, std::size_t radius, std::size_t directions, bool positive);

// Visible share of the sky hemisphere, [0, 1]: 1 - mean(sin^2 horizon).
Result<RasterF64> sky_view_factor(const RasterF64& dem, std::size_t radius, std::size_t directions);

// The same measure from integer offsets tabled once per call (no
// trigonometry per sample); used by the relief renderer.
Result<RasterF64> sky_view_factor_fast(const RasterF64& dem, std::size_t radius, std::size_t directions);

}  // namespace olv::terrain
