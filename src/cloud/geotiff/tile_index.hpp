// Tile index: a map-coordinate bounding box -> the pixel window it covers on
// one image level and the tiles (row-major) that hold that window.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/grid.hpp"

namespace olv::cloud {

struct TileRef {
    std::uint64_t index = 0;  // tile row * tiles across + tile column
    std::uint64_t col = 0;
    std::uint64_t row = 0;
    bool operator==(const TileRef&) const = default;
};

struct TileWindow {
    std::vector<TileRef> tiles;
    std::uint64_t tiles_across = 0, tiles_down = 0;
    std::uint64_t col_off = 0, row_off = 0;  // first image column and row
    std::uint64_t col_end = 0, row_end = 0;  // one past the last
    std::uint64_t out_rows() const { return row_end - row_off; }
    std::uint64_t out_cols() const { return col_end - col_off; }
};

// (min x, min y, max x, max y)
using BBox = std::array<double, 4>;

// Box corners that fall within 1e-6 of a pixel edge (after the inverse
// transform) count as on it, so a box on pixel edges gives exactly those
// pixels; a box with minimum and maximum swapped gives the same window.
// The pixel window of `bbox` on an image of width x height pixels with the
// given geotransform, and its tiles; nothing when the box misses the image
// (or the transform is singular, or a tile size is 0).
std::optional<TileWindow> tiles_for_bbox(const BBox& bbox, const GeoTransform& t, std::uint32_t width,
                                         std::uint32_t height, std::uint32_t tile_width, std::uint32_t tile_height);

// The pixel window alone (no tile list): (col_off, row_off, col_end, row_end).
std::optional<std::array<std::uint64_t, 4>> pixel_window(const BBox& bbox, const GeoTransform& t,
                                                         std::uint32_t width, std::uint32_t height);

}  // namespace olv::cloud
