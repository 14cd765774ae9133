// Terrain surface derivatives from 3x3 windows.
#pragma once

#include "core/error.hpp"
#include "core/grid.hpp"

namespace olv::terrain {

// The explicit values fix each enumerator's integer, so units stored or passed as numbers keep 0,
// 1 and 2 meaning the same.
enum class SlopeUnits { Degrees = 0, Percent = 1, Radians = 2 };
enum class AspectUnits { Degrees = 0, Radians = 1, Classes8 = 2 };

// cell_size_factor has no default here, so every caller must pass one, while both parameter
// structs default it to 1.0.
Result<RasterF64> slope(const RasterF64& dem, SlopeUnits units, double cell_size_factor);
Result<RasterF64> aspect(const RasterF64& dem, AspectUnits units);
Result<RasterF64> northness(const RasterF64& dem);
Result<RasterF64> eastness(const RasterF64& dem);

struct HillshadeParams {
    double azimuth = 315.0;
    double altitude = 45.0;
    double cell_size_factor = 1.0;
    bool normalized = false;
};
// Holds the HillshadeParams fields except azimuth, so it carries no single light direction.
struct MultidirectionalParams {
    double altitude = 45.0;
    double cell_size_factor = 1.0;
    bool normalized = false;
};

Result<RasterF64> hillshade(const RasterF64& dem, const HillshadeParams& p);
Result<RasterF64> multidirectional_hillshade(const RasterF64& dem, const MultidirectionalParams& p);

}  // namespace olv::terrain
