// The 8-bit RGBA image: construction with its size check, and the two blend
// operations of the relief composer.
//
// over: alpha compositing ("source over", Porter & Duff, 1984) with the
// source alpha scaled by the opacity. multiply: each colour channel is
// scaled by (src/255 * o + 1 - o), the source's alpha ignored.
// Cost: one pass over the pixels, rows in parallel; multiply reads a
// 256 x 256 table of results built once per call (the formula is the same
// for every pixel, so each (source, destination) byte pair is computed once).
// Size mismatch: Shape error, the image unchanged.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "colormap/colormap.hpp"
#include "core/parallel.hpp"

namespace olv::colormap {
namespace {

// Opacity clamped to [0, 1]; NaN counts as 0.
double clamp01(double o) { return o >= 1.0 ? 1.0 : (o > 0.0 ? o : 0.0); }

std::optional<EncodeError> size_check(const RgbaImage& self, const RgbaImage& other) {
    if (other.width != self.width || other.height != self.height)
        return EncodeError::shape(other.width, other.height, other.pixels.size(), self.width * self.height * 4);
    return std::nullopt;
}

// body(first byte, end byte) over bands of pixel rows.
template <class Body>
void for_pixel_rows(const RgbaImage& img, Body&& body) {
    const std::size_t row_bytes = img.width * 4;
    parallel_rows(img.height, img.width, [&](std::size_t r0, std::size_t r1) { body(r0 * row_bytes, r1 * row_bytes); });
}

}  // namespace

Result<RgbaImage, EncodeError> RgbaImage::create(std::size_t width, std::size_t height, Cells<std::uint8_t> pixels) {
    const std::size_t expected = width * height * 4;
    if (pixels.size() != expected) return EncodeError::shape(width, height, pixels.size(), expected);
    RgbaImage img;
    img.pixels = std::move(pixels);
    img.width = width;
    img.height = height;
    return img;
}

Result<bool, EncodeError> RgbaImage::over(const RgbaImage& other, double opacity) {
    if (auto e = size_check(*this, other)) return *e;
    const double o = clamp01(opacity);
    std::uint8_t* dst = pixels.data();
    const std::uint8_t* src = other.pixels.data();
    for_pixel_rows(*this, [&](std::size_t b0, std::size_t b1) {
        for (std::size_t i = b0; i < b1; i += 4) {
            const double a = static_cast<double>(src[i + 3]) / 255.0 * o;
            if (a <= 0.0) continue;
            for (std::size_t ch = 0; ch < 3; ++ch)
                dst[i + ch] = to_byte(static_cast<double>(dst[i + ch]) * (1.0 - a) + static_cast<double>(src[i + ch]) * a);
            dst[i + 3] = to_byte((a + (1.0 - a) * static_cast<double>(dst[i + 3]) / 255.0) * 255.0);
        }
    });
    return true;
}

Result<bool, EncodeError> RgbaImage::multiply(const RgbaImage& other, double opacity) {
    if (auto e = size_check(*this, other)) return *e;
    const double o = clamp01(opacity);
    std::vector<std::uint8_t> table(256 * 256);  // table[src * 256 + dst]
    for (int s = 0; s < 256; ++s) {
        const double m = (static_cast<double>(s) / 255.0) * o + (1.0 - o);
        for (int d = 0; d < 256; ++d)
            table[static_cast<std::size_t>(s * 256 + d)] = to_byte(m * (static_cast<double>(d) / 255.0) * 255.0);
    }
    std::uint8_t* dst = pixels.data();
    const std::uint8_t* src = other.pixels.data();
    for_pixel_rows(*this, [&](std::size_t b0, std::size_t b1) {
        for (std::size_t i = b0; i < b1; i += 4)
            for (std::size_t ch = 0; ch < 3; ++ch)
                dst[i + ch] = table[static_cast<std::size_t>(src[i + ch]) * 256 + dst[i + ch]];
    });
    return true;
}

}  // namespace olv::colormap
