// Grids to images: min-max normalised colouring of a raster under a scheme,
// and the grey image of an intensity grid.
// Cost: one pass to find the range, one to colour; rows in parallel.
// Missing cells: NaN, infinite and nodata cells (|v - nodata| < 2.22e-14)
// become transparent black (0, 0, 0, 0) and are left out of the range.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "colormap/colormap.hpp"
#include "core/parallel.hpp"

namespace olv::colormap {

RgbaImage RgbaImage::from_intensity(const RasterF64& grid) {
    const std::size_t rows = grid.rows(), cols = grid.cols();
    Cells<std::uint8_t> px(rows * cols * 4);
    const double* v = grid.data();
    std::uint8_t* p = px.data();
    parallel_rows(rows, cols, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t i = r0 * cols; i < r1 * cols; ++i) {
            std::uint8_t* q = p + i * 4;
            if (std::isnan(v[i])) {
                q[0] = q[1] = q[2] = q[3] = 0;
            } else {
                const std::uint8_t g = to_byte(std::clamp(v[i], 0.0, 1.0) * 255.0);
                q[0] = q[1] = q[2] = g;
                q[3] = 255;
            }
        }
    });
    RgbaImage img;
    img.pixels = std::move(px);
    img.width = cols;
    img.height = rows;
    return img;
}

Result<RgbaImage, EncodeError> raster_to_rgba(const RasterF64& grid, ColorScheme scheme) {
    const std::size_t rows = grid.rows(), cols = grid.cols(), n = rows * cols;
    const auto& nodata = grid.nodata();
    auto valid = [&](double v) {
        return std::isfinite(v) && !(nodata && std::fabs(v - *nodata) < 2.220446049250313e-14);
    };
    const double* v = grid.data();
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::size_t i = 0; i < n; ++i) {
        if (valid(v[i])) {
            lo = std::min(lo, v[i]);
            hi = std::max(hi, v[i]);
        }
    }
    if (lo > hi) {  // no valid cell
        lo = 0.0;
        hi = 1.0;
    } else if (hi - lo < 2.220446049250313e-16) {
        hi = lo + 1.0;
    }
    const double range = hi - lo;
    Cells<std::uint8_t> px(n * 4);
    std::uint8_t* p = px.data();
    parallel_rows(rows, cols * 8, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t i = r0 * cols; i < r1 * cols; ++i) {
            std::uint8_t* q = p + i * 4;
            if (valid(v[i])) {
                const Rgb c = evaluate(scheme, (v[i] - lo) / range);
                q[0] = c.r;
                q[1] = c.g;
                q[2] = c.b;
                q[3] = 255;
            } else {
                q[0] = q[1] = q[2] = q[3] = 0;
            }
        }
    });
    auto img = RgbaImage::create(cols, rows, std::move(px));
    if (!img.ok()) throw std::logic_error("raster_to_rgba sized rows*cols*4 by construction");
    return img;
}

}  // namespace olv::colormap
