// Colour layer of the relief renderer: named colour schemes, the 8-bit RGBA
// image with its two blend operations, and the colouring of a whole grid.
//
// Every channel value is rounded to the nearest integer (halves away from
// zero) and clamped to [0, 255] before it is stored.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/grid.hpp"

namespace olv::colormap {

enum class ColorScheme { Terrain, Divergent, Grayscale, Ndvi, Bwr, Geomorphons, Water, Accumulation };

struct ColorStop {
    double position;
    std::uint8_t r, g, b;
};

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Case-insensitive (ASCII) lookup; unknown names, the empty one included,
// give Terrain.
ColorScheme scheme_from_name(std::string_view name);

// Piecewise-linear ramp over two or more stops with strictly increasing
// positions from 0 to 1.
Rgb multi_stop(std::span<const ColorStop> stops, double t);

// Colour of a normalised value t under a scheme.
Rgb evaluate(ColorScheme scheme, double t);

// round(v) with halves away from zero, clamped to [0, 255] (NaN gives 0).
inline std::uint8_t to_byte(double v) {
    const double r = std::round(v);
    return r >= 255.0 ? 255 : (r > 0.0 ? static_cast<std::uint8_t>(r) : 0);
}

class EncodeError {
public:
    enum class Kind { Png, Shape, Io };
    static EncodeError png(const std::string& what) { return EncodeError(Kind::Png, "png encode: " + what); }
    static EncodeError shape(std::size_t width, std::size_t height, std::size_t got, std::size_t expected) {
        return EncodeError(Kind::Shape, "shape mismatch: pixels.len()=" + std::to_string(got) +
                                            ", expected=" + std::to_string(expected) + " (" +
                                            std::to_string(width) + "x" + std::to_string(height) + "x4)");
    }
    static EncodeError io(const std::string& what) { return EncodeError(Kind::Io, "io: " + what); }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }

private:
    EncodeError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
    Kind kind_;
    std::string message_;
};

// An owned 8-bit RGBA image: rows top to bottom, pixels left to right,
// bytes R, G, B, A (straight alpha). Pixel (r, c) starts at (r*width + c)*4.
struct RgbaImage {
    Cells<std::uint8_t> pixels;
    std::size_t width = 0;
    std::size_t height = 0;

    // Fails with Shape when pixels does not hold width*height*4 bytes.
    static Result<RgbaImage, EncodeError> create(std::size_t width, std::size_t height, Cells<std::uint8_t> pixels);
    // Grey image of an intensity grid in [0, 1] (clamped); NaN is transparent black.
    static RgbaImage from_intensity(const RasterF64& grid);

    // Alpha-composite `other` onto this image with opacity in [0, 1].
    Result<bool, EncodeError> over(const RgbaImage& other, double opacity);
    // Multiply-blend the colour of `other` into this image; alpha is kept.
    Result<bool, EncodeError> multiply(const RgbaImage& other, double opacity);
};

// Min-max normalised colouring of a grid; NaN, infinite and nodata cells
// become transparent black.
Result<RgbaImage, EncodeError> raster_to_rgba(const RasterF64& grid, ColorScheme scheme);

}  // namespace olv::colormap
