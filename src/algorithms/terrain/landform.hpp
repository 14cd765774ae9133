// Visibility, radiation and landform: viewsheds, clear-sky solar radiation,
// wind exposure, landform classes and geomorphons, valley-bottom flatness,
// valley depth, excess topography, accumulation zones, contours and cost
// distance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/grid.hpp"

namespace olv::terrain {

// ---- viewshed ----------------------------------------------------------------

struct ViewshedParams {
    std::size_t observer_row = 0, observer_col = 0;
    double observer_height = 1.8;  // added to the DEM at the observer
    double target_height = 0.0;    // added to every target cell
    std::size_t max_radius = 0;    // cells; 0: no limit
};

// The ray method refuses radii above this many times the larger grid side.
inline constexpr std::size_t kViewshedRadiusFactor = 16;

// 1 visible, 0 hidden; the observer is always 1.
Result<RasterU8> viewshed(const RasterF64& dem, const ViewshedParams& params);
Result<RasterU8> viewshed_xdraw(const RasterF64& dem, const ViewshedParams& params);

// ---- solar radiation ---------------------------------------------------------

struct SolarParams {
    double latitude = 45.0;  // degrees, north positive
    double transmittance = 0.7;
    double diffuse_fraction = 0.3;
    double solar_constant = 1367.0;  // W/m^2
    double time_step_hours = 0.5;
    double albedo = 0.2;
    std::uint32_t day = 172;
};

// Daily sums in Wh/m^2.
struct SolarRadiationResult {
    RasterF64 beam, diffuse, reflected, total;
};

// From slope and aspect in radians (aspect clockwise from north).
Result<SolarRadiationResult> solar_radiation(const RasterF64& slope, const RasterF64& aspect,
                                             const SolarParams& params);

// ---- wind exposure -----------------------------------------------------------

struct WindExposureParams {
    std::size_t max_distance = 30;  // one-cell steps
    std::size_t directions = 8;
};

// Topex: the sum over directions of the steepest elevation angle (degrees).
Result<RasterF64> wind_exposure(const RasterF64& dem, const WindExposureParams& params);

// ---- landforms ---------------------------------------------------------------

struct LandformParams {
    std::size_t small_radius = 3, large_radius = 10;
    double tpi_threshold = 1.0;    // standard deviations
    double slope_threshold = 6.0;  // degrees
};

// Weiss (2001) classes 1..11; NaN where a TPI or the slope is NaN.
Result<RasterF64> landform_classification(const RasterF64& dem, const LandformParams& params);

// Geomorphon codes 1..10 (0 on NaN cells); `flatness` in degrees.
Result<RasterU8> geomorphons(const RasterF64& dem, std::size_t radius, double flatness);

// Ternary pattern values as bytes: 1 (+1), 255 (-1), 0.
// Maximal runs of `value` in the pattern read as a ring of eight.
std::size_t count_segments(const std::uint8_t (&pattern)[8], std::uint8_t value);
// The geomorphon code of a pattern.
std::uint8_t geomorphon_code(const std::uint8_t (&pattern)[8]);

// ---- valley-bottom flatness --------------------------------------------------

struct MrvbfParams {
    double initial_slope_threshold = 16.0;  // percent
    double threshold_divisor = 2.0;
    std::size_t steps = 3;
    double shape = 4.0;
};

// (MRVBF, MRRTF).
Result<std::pair<RasterF64, RasterF64>> mrvbf(const RasterF64& dem, const MrvbfParams& params);

// ---- valley depth, excess topography, accumulation zones ---------------------

Result<RasterF64> valley_depth(const RasterF64& dem);

struct ExcessTopographyParams {
    double threshold_degrees = 30.0;
    std::size_t max_iterations = 200;
    double tolerance = 1.0e-4;
};
Result<RasterF64> excess_topography(const RasterF64& dem, const ExcessTopographyParams& params);

// Codes 1..4 from the signs of plan and profile curvature.
Result<RasterF64> accumulation_zones(const RasterF64& dem);

// ---- contours and cost distance ----------------------------------------------

Result<RasterF64> contour_lines(const RasterF64& dem, double interval, double base);

struct CellIndex {
    std::size_t row, col;
};
// Least accumulated cost from the sources; +inf where nothing reaches.
Result<RasterF64> cost_distance(const RasterF64& cost, const std::vector<CellIndex>& sources);

}  // namespace olv::terrain
