// Tile index (bounding box -> pixel window -> tiles) and the LRU tile cache.
#include <cmath>
#include <limits>
#include <memory>

#include "check.hpp"
#include "cloud/geotiff/cache.hpp"
#include "cloud/geotiff/tile_index.hpp"

using namespace olv::cloud;
using olv::GeoTransform;

// Checks how a bounding box in map units becomes a pixel window and the list of tiles it touches,
// and how the tile cache evicts entries. tiles_for_bbox takes a box as min x, min y, max x, max y,
// a transform, the raster width and height, and the tile width and height; it returns nothing when
// no pixel is covered. Under the default transform the expected windows show x mapping to columns
// and -y to rows. The cache tests use TileCache keys of two numbers, where keys that differ only
// in the first number stay apart.
TEST(window_and_tiles_of_a_box) {
    // A 1000 x 800 raster in 256-pixel tiles is 4 tiles across and 4 down. Columns and rows 10-300
    // touch tile columns and rows 0 and 1, so four tiles are listed in row-major order. Each
    // TileRef holds the index (row * 4 + column), then the column, then the row.
    auto w = tiles_for_bbox({10, -300, 300, -10}, GeoTransform{}, 1000, 800, 256, 256);
    CHECK(w.has_value());
    CHECK_EQ(w->col_off, 10u);
    CHECK_EQ(w->col_end, 300u);
    CHECK_EQ(w->row_off, 10u);
    CHECK_EQ(w->row_end, 300u);
    CHECK_EQ(w->tiles_across, 4u);
    CHECK_EQ(w->tiles_down, 4u);
    CHECK_EQ(w->tiles.size(), 4u);
    CHECK((w->tiles[0] == TileRef{0, 0, 0}));
    CHECK((w->tiles[1] == TileRef{1, 1, 0}));
    CHECK((w->tiles[2] == TileRef{4, 0, 1}));
    CHECK((w->tiles[3] == TileRef{5, 1, 1}));
}

TEST(boxes_outside_or_larger) {
    // A box wholly left of the raster covers nothing.
    CHECK(!tiles_for_bbox({-50, -300, -10, -10}, GeoTransform{}, 1000, 800, 256, 256));
    // A box far larger than the raster is clamped to the full extent, all 4 x 4 = 16 tiles.
    auto all = tiles_for_bbox({-1e9, -1e9, 1e9, 1e9}, GeoTransform{}, 1000, 800, 256, 256);
    CHECK(all.has_value());
    CHECK_EQ(all->col_off, 0u);
    CHECK_EQ(all->col_end, 1000u);
    CHECK_EQ(all->row_end, 800u);
    CHECK_EQ(all->tiles.size(), 16u);
}

TEST(box_on_pixel_edges_up_to_rounding_gives_exactly_those_pixels) {
    // A 1-arc-second grid: the inverse transform of pixel edges lands a
    // rounding error off them; within 1e-6 of a pixel they count as edges.
    GeoTransform t;
    t.origin_x = 5.99986111111111;
    t.origin_y = 1.00013888888889;
    t.pixel_width = 1.0 / 3600;
    t.pixel_height = -1.0 / 3600;
    const double x0 = t.origin_x + 1024 * t.pixel_width, x1 = t.origin_x + 2048 * t.pixel_width;
    const double y0 = t.origin_y + 1024 * t.pixel_height, y1 = t.origin_y + 2048 * t.pixel_height;
    // Both corner orders give the same window, so the corners are put in order before use.
    for (const BBox& box : {BBox{x0, y1, x1, y0}, BBox{x1, y0, x0, y1}}) {  // ordered and swapped
        const auto w = pixel_window(box, t, 3600, 3600);
        CHECK(w.has_value());
        // In the returned array, element 2 is the column end.
        if (w) CHECK((*w == std::array<std::uint64_t, 4>{1024, 1024, 2048, 2048}));
    }
    // Farther than 1e-6 of a pixel from an edge: the partly covered pixel counts.
    const auto wider = pixel_window({x0, y1, x1 + 2e-6 * t.pixel_width, y0}, t, 3600, 3600);
    CHECK(wider && (*wider)[2] == 2049u);
}

TEST(singular_transform_gives_nothing) {
    GeoTransform t;
    // A zero pixel width cannot be inverted, so no window results.
    t.pixel_width = 0;
    CHECK(!tiles_for_bbox({0, -10, 10, 0}, t, 100, 100, 16, 16));
}

TEST(upper_bound_on_a_pixel_edge_excludes_next_pixel) {
    // An upper bound exactly on 256 is an exclusive end, so only tile 0 is listed.
    auto w = tiles_for_bbox({0, -256, 256, 0}, GeoTransform{}, 1000, 800, 256, 256);
    CHECK(w.has_value());
    CHECK_EQ(w->col_end, 256u);
    CHECK_EQ(w->row_end, 256u);
    CHECK_EQ(w->tiles.size(), 1u);
    // A zero-width box on a pixel edge covers nothing.
    CHECK(!tiles_for_bbox({5, -20, 5, -10}, GeoTransform{}, 1000, 800, 256, 256));
}

TEST(zero_tile_size_gives_nothing) {
    // A tile dimension of zero in either direction yields nothing.
    CHECK(!tiles_for_bbox({0, -10, 10, 0}, GeoTransform{}, 100, 100, 0, 16));
    CHECK(!tiles_for_bbox({0, -10, 10, 0}, GeoTransform{}, 100, 100, 16, 0));
}

TEST(nan_corner_takes_the_other) {
    const double nan = std::nan("");
    // The NaN min x takes max x (30.5), which gives the one column 30-31.
    auto w = tiles_for_bbox({nan, -20.5, 30.5, nan}, GeoTransform{}, 100, 100, 16, 16);
    CHECK(w.has_value());
    CHECK_EQ(w->col_off, 30u);
    CHECK_EQ(w->col_end, 31u);
}

TEST(partial_edge_tiles_are_listed) {
    // Columns 990-1000 and rows 790-799 fall in tile column 990 / 256 = 3 and tile row 790 / 256 =
    // 3, which is index 3 * 4 + 3 = 15. That last tile is only partly inside the raster.
    auto w = tiles_for_bbox({990, -799, 1000, -790}, GeoTransform{}, 1000, 800, 256, 256);
    CHECK(w.has_value());
    CHECK_EQ(w->tiles.size(), 1u);
    CHECK((w->tiles[0] == TileRef{15, 3, 3}));
}

namespace {
// Builds a one-byte shared buffer holding v, so a value found in the cache can be told apart by
// its content.
TileCache::Value bytes(std::uint8_t v) { return std::make_shared<const Bytes>(1, v); }
}  // namespace

TEST(lru_evicts_least_recent) {
    TileCache c(2);
    c.insert({0, 1}, bytes(1));  // a
    c.insert({0, 2}, bytes(2));  // b
    // Looking up the first entry makes it the most recent, which leaves the second entry to be
    // evicted.
    CHECK(c.lookup({0, 1}) != nullptr);
    c.insert({0, 3}, bytes(3));  // c evicts b
    CHECK(c.lookup({0, 2}) == nullptr);
    CHECK(c.lookup({0, 1}) != nullptr);
    CHECK(c.lookup({0, 3}) != nullptr);
    CHECK_EQ(c.size(), 2u);
}

TEST(zero_capacity_is_one_and_replace_does_not_evict) {
    // A capacity of zero is raised to one, so each new insert evicts the only entry.
    TileCache c(0);
    CHECK_EQ(c.capacity(), 1u);
    c.insert({0, 1}, bytes(1));
    c.insert({0, 2}, bytes(2));
    CHECK_EQ(c.size(), 1u);
    CHECK(c.lookup({0, 1}) == nullptr);
    TileCache d(2);
    d.insert({0, 1}, bytes(1));
    d.insert({0, 2}, bytes(2));
    // Inserting a key that is already present replaces its value without evicting anything.
    d.insert({0, 1}, bytes(9));
    CHECK_EQ(d.size(), 2u);
    CHECK_EQ(int((*d.lookup({0, 1}))[0]), 9);
    CHECK(d.lookup({0, 2}) != nullptr);
}

TEST(levels_do_not_collide) {
    TileCache c(4);
    // The same second number under a different first number is a separate entry.
    c.insert({0, 5}, bytes(1));
    c.insert({1, 5}, bytes(2));
    CHECK_EQ(int((*c.lookup({0, 5}))[0]), 1);
    CHECK_EQ(int((*c.lookup({1, 5}))[0]), 2);
}

int main() { return run_tests(); }
