// Second-order terrain derivatives: curvature, the Florinsky curvature
// system, shape index and curvedness, and elevation-error propagation.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "core/grid.hpp"

namespace olv::terrain {

enum class CurvatureType { General = 0, Profile = 1, Plan = 2 };
enum class DerivativeMethod { EvansYoung = 0, ZevenbergenThorne = 1 };

struct CurvatureParams {
    double cell_size_factor = 1.0;
    CurvatureType ctype = CurvatureType::General;
    DerivativeMethod method = DerivativeMethod::EvansYoung;
    bool simplified = false;
};

// General (mean), profile or plan curvature in 1/length; NaN on the border
// and around missing cells.
Result<RasterF64> curvature(const RasterF64& dem, const CurvatureParams& params);

// "profile" -> Profile, "plan"/"tangential" -> Plan, anything else -> General.
CurvatureType curvature_type_from_name(std::string_view name);

enum class AdvancedCurvature : std::uint8_t {
    MeanH = 0,
    GaussianK = 1,
    UnsphericityM = 2,
    DifferenceE = 3,
    MinimalKmin = 4,
    MaximalKmax = 5,
    HorizontalKh = 6,
    VerticalKv = 7,
    HorizontalExcessKhe = 8,
    VerticalExcessKve = 9,
    AccumulationKa = 10,
    RingKr = 11,
    Rotor = 12,
    Laplacian = 13,
};

// One measure of the Florinsky (2016) system from Evans-Young derivatives.
Result<RasterF64> advanced_curvatures(const RasterF64& dem, AdvancedCurvature measure);

// Long names and short aliases ("mean_h"/"mean", ..., "rotor", "laplacian");
// nothing for any other text.
std::optional<AdvancedCurvature> advanced_curvature_from_name(std::string_view name);

// Koenderink & van Doorn (1992) shape index (+1 bowl, -1 dome, 0 saddle) and
// curvedness from the principal curvatures.
Result<RasterF64> shape_index(const RasterF64& dem);
Result<RasterF64> curvedness(const RasterF64& dem);

// First-order propagation of a vertical RMSE into local derivatives.
struct UncertaintyResult {
    RasterF64 slope_rmse;              // radians
    RasterF64 aspect_rmse;             // radians
    RasterF64 mean_curvature_rmse;     // of H
    RasterF64 profile_curvature_rmse;  // of kv
    RasterF64 plan_curvature_rmse;     // of kh
};
Result<UncertaintyResult> uncertainty(const RasterF64& dem, double dem_rmse);
// The slope map of uncertainty() alone, without computing the other four.
Result<RasterF64> uncertainty_slope_rmse(const RasterF64& dem, double dem_rmse);

}  // namespace olv::terrain
