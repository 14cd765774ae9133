// Bounding box -> pixel window -> covering tiles, through the inverse of the
// affine geotransform. Cost: O(number of tiles in the window).
#include "cloud/geotiff/tile_index.hpp"

#include <cmath>
#include <limits>

namespace olv::cloud {

namespace {

// Minimum / maximum where a NaN loses to a number.
double nan_min(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
double nan_max(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

// Saturating conversion to a non-negative integer (NaN -> 0).
std::uint64_t to_index(double v) {
    if (std::isnan(v) || v <= 0.0) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// A position within kEdgeTolerance of a whole pixel is that pixel edge: the
// inverse transform of a box drawn on pixel edges lands a rounding error off
// them, which floor and ceil must not turn into an extra row or column.
constexpr double kEdgeTolerance = 1e-6;
double snap_to_edge(double v) {
    const double r = std::round(v);
    return std::fabs(v - r) <= kEdgeTolerance ? r : v;
}

}  // namespace

std::optional<std::array<std::uint64_t, 4>> pixel_window(const BBox& bbox, const GeoTransform& t,
                                                         std::uint32_t width, std::uint32_t height) {
    const double det = t.pixel_width * t.pixel_height - t.row_rotation * t.col_rotation;
    const bool singular = std::fabs(det) < 1e-10;
    auto to_pixel = [&](double x, double y, double& c, double& r) {
        if (singular) {
            c = r = std::nan("");
            return;
        }
        const double dx = x - t.origin_x, dy = y - t.origin_y;
        c = snap_to_edge((t.pixel_height * dx - t.row_rotation * dy) / det);
        r = snap_to_edge((t.pixel_width * dy - t.col_rotation * dx) / det);
    };
    double ca, ra, cb, rb;
    to_pixel(bbox[0], bbox[3], ca, ra);  // (min x, max y)
    to_pixel(bbox[2], bbox[1], cb, rb);  // (max x, min y)
    const std::uint64_t c0 = to_index(std::floor(nan_min(ca, cb)));
    const std::uint64_t c1 = std::min<std::uint64_t>(to_index(std::ceil(nan_max(ca, cb))), width);
    const std::uint64_t r0 = to_index(std::floor(nan_min(ra, rb)));
    const std::uint64_t r1 = std::min<std::uint64_t>(to_index(std::ceil(nan_max(ra, rb))), height);
    if (c0 >= c1 || r0 >= r1) return std::nullopt;
    return std::array<std::uint64_t, 4>{c0, r0, c1, r1};
}

std::optional<TileWindow> tiles_for_bbox(const BBox& bbox, const GeoTransform& t, std::uint32_t width,
                                         std::uint32_t height, std::uint32_t tile_width, std::uint32_t tile_height) {
    if (tile_width == 0 || tile_height == 0) return std::nullopt;
    const auto w = pixel_window(bbox, t, width, height);
    if (!w) return std::nullopt;
    TileWindow win;
    win.col_off = (*w)[0];
    win.row_off = (*w)[1];
    win.col_end = (*w)[2];
    win.row_end = (*w)[3];
    const std::uint64_t tw = tile_width, th = tile_height;
    win.tiles_across = (std::uint64_t(width) + tw - 1) / tw;
    win.tiles_down = (std::uint64_t(height) + th - 1) / th;
    const std::uint64_t tc0 = win.col_off / tw, tr0 = win.row_off / th;
    const std::uint64_t tc1 = std::min(win.tiles_across, (win.col_end + tw - 1) / tw);
    const std::uint64_t tr1 = std::min(win.tiles_down, (win.row_end + th - 1) / th);
    if (tc1 > tc0 && tr1 > tr0) win.tiles.reserve((tc1 - tc0) * (tr1 - tr0));
    for (std::uint64_t r = tr0; r < tr1; ++r)
        for (std::uint64_t c = tc0; c < tc1; ++c) win.tiles.push_back({r * win.tiles_across + c, c, r});
    return win;
}

}  // namespace olv::cloud
