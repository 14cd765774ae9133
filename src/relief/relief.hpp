// Relief rendering: ray-traced sun shading and the composition of a colour
// base with shading layers into one RGBA image.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "colormap/colormap.hpp"
#include "core/error.hpp"
#include "core/grid.hpp"

namespace olv::relief {

class ReliefError {
public:
    enum class Kind { Algorithm, Encode, ShapeMismatch, InvalidParameter };
    static ReliefError algorithm(const Error& e) { return ReliefError(Kind::Algorithm, "algorithm: " + e.message()); }
    static ReliefError encode(const colormap::EncodeError& e) {
        return ReliefError(Kind::Encode, "encode: " + e.message());
    }
    static ReliefError shape_mismatch(const std::string& text) {
        return ReliefError(Kind::ShapeMismatch, "shape mismatch: " + text);
    }
    static ReliefError invalid_parameter(const std::string& text) {
        return ReliefError(Kind::InvalidParameter, "invalid parameter: " + text);
    }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }

private:
    ReliefError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
    Kind kind_;
    std::string message_;
};

// ---- ray-traced shading ----------------------------------------------------

// A sun position in degrees: azimuth clockwise from north (north towards
// row 0), altitude up from the horizontal.
struct SunSample {
    double azimuth;
    double altitude;
};

struct RayShadeParams {
    std::vector<SunSample> suns;
    std::size_t max_steps = 0;  // one-cell steps per ray at most
};

// Largest tangent of the elevation angle to a higher cell along the ray of
// `azimuth` (radians); 0 when nothing on the ray is higher; NaN on NaN cells.
RasterF64 horizon_tan_map(const RasterF64& dem, std::size_t max_steps, double azimuth);

// 1.0 where the sun at (azimuth, altitude), in radians, reaches the cell and
// 0.0 where a cell on the ray rises strictly above the sun ray; NaN on NaN cells.
RasterF64 cast_shadow_ray_mask(const RasterF64& dem, std::size_t max_steps, double azimuth, double altitude);

// Share of the sun samples that light each cell, in [0, 1]; NaN on NaN cells.
Result<RasterF64, ReliefError> ray_shade(const RasterF64& dem, const RayShadeParams& params);

// ---- composition -----------------------------------------------------------

enum class BlendMode { Multiply, Over };

struct Layer {
    colormap::RgbaImage image;
    double opacity;  // NaN means 0.5
    BlendMode mode;
};

// Stacks shading layers on a colour base of a DEM (which must outlive the
// builder) and flattens them. Operations take the builder by value so calls
// chain: ReliefBuilder(dem).base_colormap(s).add_intensity(std::move(hs), 0.6).render().
class ReliefBuilder {
public:
    explicit ReliefBuilder(const RasterF64& dem) : dem_(&dem) {}

    ReliefBuilder base_colormap(colormap::ColorScheme scheme) &&;
    ReliefBuilder add_intensity(RasterF64 intensity, double opacity) &&;
    ReliefBuilder add_layer(Layer layer) &&;
    Result<colormap::RgbaImage, ReliefError> render() &&;

private:
    const RasterF64* dem_;
    std::vector<Layer> layers_;
    std::optional<colormap::RgbaImage> base_;
};

struct ReliefOptions {
    colormap::ColorScheme scheme = colormap::ColorScheme::Terrain;
    double sun_azimuth = 315.0;
    double sun_altitude = 45.0;
    bool shadows = true;
    bool ambient = false;
};

// The eleven soft-shadow suns: one azimuth, altitudes lo + k*(hi - lo)/10 for
// k = 0..10 with lo = max(alt - 5, 0.5) and hi = min(alt + 5, 89).
std::vector<SunSample> soft_shadow_suns(double azimuth, double altitude);

// Shaded relief of a DEM: the scheme's colours, times the hillshade
// (opacity 0.6), times the soft-shadow lit fraction (0.7) when `shadows`,
// times the fast sky view factor (radius 30, 16 directions; opacity 0.3)
// when `ambient`.
Result<colormap::RgbaImage, ReliefError> shaded_relief(const RasterF64& dem, const ReliefOptions& options);

}  // namespace olv::relief
