// Relief rendering: colour schemes, RGBA images and blends, ray-traced sun
// shading, the fast sky view factor and the relief composer.
#include <cmath>
#include <limits>
#include <random>

#include "algorithms/terrain/horizon.hpp"
#include "check.hpp"
#include "colormap/colormap.hpp"
#include "core/grid.hpp"
#include "relief/relief.hpp"

using namespace olv;
using namespace olv::colormap;
using namespace olv::relief;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Degrees-to-radians factor, pi / 180.
constexpr double kRad = 0.017453292519943295;

RasterF64 grid(std::size_t rows, std::size_t cols, double fill = 0.0) {
    Cells<double> v(rows * cols, fill);
    return RasterF64::from_vec(std::move(v), rows, cols).value();
}

// Random rough terrain (random walks in both directions) with some NaN cells.
RasterF64 rough(std::size_t rows, std::size_t cols, unsigned seed, double nan_share, double cell_size = 1.0) {
    // Each cell is the mean of its upper and left neighbours plus a normal step with deviation 3,
    // giving correlated rough relief; neighbours beyond the edge count as 0.
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> step(0.0, 3.0);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    RasterF64 g = grid(rows, cols);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) {
            const double up = r ? g(r - 1, c) : 0.0, left = c ? g(r, c - 1) : 0.0;
            g.at(r, c) = 0.5 * (std::isnan(up) ? 0 : up) + 0.5 * (std::isnan(left) ? 0 : left) + step(rng);
        }
    // NaN cells are drawn after the walk, each cell independently with probability nan_share, so
    // they never feed into the elevations.
    for (std::size_t i = 0; i < rows * cols; ++i)
        if (u(rng) < nan_share) g.mutable_data()[i] = kNaN;
    // Square cells of cell_size; the negative pixel height is the usual north-up layout.
    auto t = g.transform();
    t.pixel_width = cell_size;
    t.pixel_height = -cell_size;
    g.set_transform(t);
    return g;
}

// NaN-aware equality for bit-exact comparisons against the reference walks.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The ray walk as written: exact floating-point steps, truncated samples,
// NaN samples skipped, no early stop.
template <class Visit>
void naive_walk(const RasterF64& d, std::size_t r, std::size_t c, std::size_t steps, double az, Visit visit) {
    // Azimuth runs clockwise from north: 0 steps one row up (dr = -1), 90 one column right. The
    // position grows by repeated addition, not k * step, so rounding builds up step by step, and
    // the casters must reproduce that.
    const double dr = -std::cos(az), dc = std::sin(az);
    double rp = static_cast<double>(r), cp = static_cast<double>(c);
    for (std::size_t k = 1; k <= steps; ++k) {
        rp += dr;
        // The row is tested before the column moves and before any cast, since casting a negative
        // double to size_t is undefined; rp = -1e-17 stops here even though truncation would give
        // row 0.
        if (rp < 0) break;
        cp += dc;
        if (cp < 0 || rp >= static_cast<double>(d.rows()) || cp >= static_cast<double>(d.cols())) break;
        // Truncation picks the cell: rp = 3.7 samples row 3.
        const double z = d(static_cast<std::size_t>(rp), static_cast<std::size_t>(cp));
        // NaN samples are skipped, but the walk goes on past them.
        if (!std::isnan(z)) visit(k, z);
    }
}

// Horizon tangent: the steepest rise (z - z0) / (k * cell size) over the walk, 0 when nothing is
// higher and NaN for a NaN origin. The distance is k cells even on diagonals.
double naive_tan(const RasterF64& d, std::size_t r, std::size_t c, std::size_t steps, double az) {
    const double z0 = d(r, c);
    if (std::isnan(z0)) return kNaN;
    double h = 0.0;
    naive_walk(d, r, c, steps, az, [&](std::size_t k, double z) {
        // This multiplies by the reciprocal instead of dividing, which can differ in the last bit;
        // the casters are compared with ==.
        if (z - z0 > 0) h = std::max(h, (z - z0) * (1.0 / (static_cast<double>(k) * d.cell_size())));
    });
    return h;
}

// Lit (1) unless some sample lies above the sun ray z0 + k * tan(alt) * cell size; a NaN origin
// gives NaN.
double naive_lit(const RasterF64& d, std::size_t r, std::size_t c, std::size_t steps, double az, double alt) {
    const double z0 = d(r, c);
    if (std::isnan(z0)) return kNaN;
    const double rise = std::tan(alt) * d.cell_size();
    bool lit = true;
    naive_walk(d, r, c, steps, az, [&](std::size_t k, double z) {
        if (z > z0 + static_cast<double>(k) * rise) lit = false;
    });
    return lit ? 1.0 : 0.0;
}

RayShadeParams suns(std::initializer_list<SunSample> s, std::size_t steps) { return RayShadeParams{s, steps}; }

// RGBA bytes for a w by h image, four per pixel.
RgbaImage image(std::size_t w, std::size_t h, std::initializer_list<std::uint8_t> px) {
    Cells<std::uint8_t> p(px.begin(), px.end());
    return RgbaImage::create(w, h, std::move(p)).value();
}

}  // namespace

// ---- colour schemes ----------------------------------------------------------

TEST(terrain_ramp_midpoint_rounds_half_away) {
    // Green lands on 164.5 and rounds up, with halves rounding away from zero.
    CHECK(evaluate(ColorScheme::Terrain, 0.125) == (Rgb{89, 165, 47}));  // green 164.5 -> 165
    CHECK(evaluate(ColorScheme::Terrain, 0.5) == (Rgb{220, 200, 80}));
    // Ndvi at 0.4 interpolates to the same colour that Terrain shows at 0.5.
    CHECK(evaluate(ColorScheme::Ndvi, 0.4) == (Rgb{220, 200, 80}));  // halfway between 0.3 and 0.5
}

TEST(ramps_clamp_outside_unit_interval) {
    struct Ends {
        ColorScheme s;
        Rgb first, last;
    };
    const Ends ends[] = {
        {ColorScheme::Terrain, {34, 139, 34}, {255, 255, 255}},  {ColorScheme::Divergent, {44, 62, 180}, {180, 30, 30}},
        {ColorScheme::Ndvi, {120, 70, 20}, {10, 100, 20}},       {ColorScheme::Bwr, {33, 102, 172}, {178, 24, 43}},
        {ColorScheme::Water, {240, 249, 255}, {8, 48, 107}},     {ColorScheme::Accumulation, {255, 255, 212}, {102, 37, 6}},
        {ColorScheme::Grayscale, {0, 0, 0}, {255, 255, 255}},
    };
    // Values below 0 give the first stop and values above 1 the last, the same as exactly 0 and 1.
    for (const auto& e : ends) {
        CHECK(evaluate(e.s, -3.0) == e.first);
        CHECK(evaluate(e.s, 0.0) == e.first);
        CHECK(evaluate(e.s, 7.0) == e.last);
        CHECK(evaluate(e.s, 1.0) == e.last);
    }
}

TEST(geomorphons_classes_and_grey_half) {
    // Geomorphons maps to discrete class colours rather than a ramp; values below the first class,
    // such as 0.0999 or -2, give white.
    CHECK(evaluate(ColorScheme::Geomorphons, 1.0) == (Rgb{0, 92, 230}));
    CHECK(evaluate(ColorScheme::Geomorphons, 0.0999) == (Rgb{255, 255, 255}));
    CHECK(evaluate(ColorScheme::Geomorphons, 0.35) == (Rgb{255, 255, 115}));
    CHECK(evaluate(ColorScheme::Geomorphons, -2.0) == (Rgb{255, 255, 255}));
    // 0.5 * 255 = 127.5 rounds to 128.
    CHECK(evaluate(ColorScheme::Grayscale, 0.5) == (Rgb{128, 128, 128}));  // 127.5 -> 128
}

TEST(scheme_names_case_insensitive_unknown_is_terrain) {
    // Names match regardless of case, with grey/gray and Blue-White-Red/bwr as aliases; misspelt
    // or empty names fall back to Terrain rather than failing.
    CHECK(scheme_from_name("Water") == ColorScheme::Water);
    CHECK(scheme_from_name("GREYSCALE") == ColorScheme::Grayscale);
    CHECK(scheme_from_name("grayscale") == ColorScheme::Grayscale);
    CHECK(scheme_from_name("Blue-White-Red") == ColorScheme::Bwr);
    CHECK(scheme_from_name("bwr") == ColorScheme::Bwr);
    CHECK(scheme_from_name("divergent") == ColorScheme::Divergent);
    CHECK(scheme_from_name("ndvi") == ColorScheme::Ndvi);
    CHECK(scheme_from_name("geomorphons") == ColorScheme::Geomorphons);
    CHECK(scheme_from_name("accumulation") == ColorScheme::Accumulation);
    CHECK(scheme_from_name("terrian") == ColorScheme::Terrain);
    CHECK(scheme_from_name("") == ColorScheme::Terrain);
}

// ---- grids to images -----------------------------------------------------------

TEST(raster_to_rgba_normalises_and_hides_missing) {
    // Cells 0, 1, 2, NaN, infinity and nodata -9999, in two rows of three.
    auto g = RasterF64::from_vec(Cells<double>{0.0, 1.0, 2.0, kNaN, std::numeric_limits<double>::infinity(), -9999.0},
                                 2, 3)
                 .value();
    g.set_nodata(-9999.0);
    // Normalisation spans only the finite valid cells, 0 to 2, so 0, 1 and 2 map to 0, 0.5 and 1:
    // the first stop, (220, 200, 80) and white. NaN, infinity and nodata pixels become fully
    // transparent zeros.
    const auto img = raster_to_rgba(g, ColorScheme::Terrain).value();
    CHECK_EQ(img.width, 3u);
    CHECK_EQ(img.height, 2u);
    // Pixels are row-major RGBA, four bytes each.
    const std::uint8_t want[] = {34, 139, 34, 255, 220, 200, 80, 255, 255, 255, 255, 255,
                                 0,  0,   0,  0,   0,   0,   0,  0,   0,   0,   0,   0};
    for (std::size_t i = 0; i < 24; ++i) CHECK_EQ(int(img.pixels[i]), int(want[i]));
}

TEST(raster_to_rgba_flat_and_all_nan) {
    // A zero value range does not divide by zero: every cell takes the scheme's first colour,
    // opaque.
    const auto flat = raster_to_rgba(grid(2, 2, 5.0), ColorScheme::Water).value();
    for (std::size_t i = 0; i < 4; ++i) {
        CHECK_EQ(int(flat.pixels[i * 4]), 240);
        CHECK_EQ(int(flat.pixels[i * 4 + 1]), 249);
        CHECK_EQ(int(flat.pixels[i * 4 + 2]), 255);
        CHECK_EQ(int(flat.pixels[i * 4 + 3]), 255);
    }
    // With no valid cell, every byte is 0.
    const auto none = raster_to_rgba(grid(3, 2, kNaN), ColorScheme::Terrain).value();
    for (auto b : none.pixels) CHECK_EQ(int(b), 0);
}

TEST(from_intensity_grey_levels) {
    const double inf = std::numeric_limits<double>::infinity();
    auto g = RasterF64::from_vec(Cells<double>{0.5, kNaN, inf, -inf, 1.7, 0.25}, 1, 6).value();
    // Intensity is clamped to [0, 1] and scaled to 255 with rounding: 0.5 gives 128, 0.25 gives
    // 64, 1.7 and +inf give 255, -inf gives 0, all opaque. Only NaN becomes transparent black,
    // unlike raster_to_rgba, which also hides infinities.
    const auto img = RgbaImage::from_intensity(g);
    const std::uint8_t want[] = {128, 128, 128, 255, 0, 0, 0, 0, 255, 255, 255, 255,
                                 0,   0,   0,   255, 255, 255, 255, 255, 64, 64, 64, 255};
    for (std::size_t i = 0; i < 24; ++i) CHECK_EQ(int(img.pixels[i]), int(want[i]));
}

// ---- blends ----------------------------------------------------------------------

TEST(over_blends_and_composites_alpha) {
    // The second dst pixel is fully transparent.
    auto dst = image(2, 1, {100, 100, 100, 255, 100, 100, 100, 0});
    const auto src = image(2, 1, {200, 0, 50, 255, 200, 0, 50, 255});
    // Colour mixes by opacity alone, ignoring dst alpha: 100 * 0.5 + 200 * 0.5 = 150 in both
    // pixels. Alpha follows src alpha * opacity + dst alpha * (1 - that), giving 255 and 127.5.
    CHECK(dst.over(src, 0.5).ok());
    const std::uint8_t want[] = {150, 50, 75, 255, 150, 50, 75, 128};  // (0.5 + 0) * 255 = 127.5 -> 128
    for (std::size_t i = 0; i < 8; ++i) CHECK_EQ(int(dst.pixels[i]), int(want[i]));

    auto keep = image(1, 1, {1, 2, 3, 4});
    // Opacity 0, a transparent source and NaN opacity each leave the pixel untouched.
    CHECK(keep.over(image(1, 1, {9, 9, 9, 255}), 0.0).ok());
    CHECK(keep.over(image(1, 1, {9, 9, 9, 0}), 1.0).ok());
    CHECK(keep.over(image(1, 1, {9, 9, 9, 255}), kNaN).ok());
    CHECK_EQ(int(keep.pixels[0]), 1);
    CHECK_EQ(int(keep.pixels[3]), 4);
    // Opacity 3 clamps to 1, so the source colour and alpha replace dst.
    CHECK(keep.over(image(1, 1, {9, 8, 7, 255}), 3.0).ok());  // opacity clamped to 1: a copy
    CHECK_EQ(int(keep.pixels[0]), 9);
    CHECK_EQ(int(keep.pixels[2]), 7);
    CHECK_EQ(int(keep.pixels[3]), 255);
}

TEST(multiply_scales_colour_keeps_alpha) {
    auto dst = image(1, 1, {200, 100, 7, 77});
    // The source alpha plays no part: its alpha of 0 still darkens the pixel.
    CHECK(dst.multiply(image(1, 1, {128, 0, 255, 0}), 0.6).ok());
    // ((src/255)*0.6 + 0.4) * dst: 200 -> 140.23 -> 140; 100 -> 40; 7 -> 7; alpha kept
    CHECK_EQ(int(dst.pixels[0]), 140);
    CHECK_EQ(int(dst.pixels[1]), 40);
    CHECK_EQ(int(dst.pixels[2]), 7);
    CHECK_EQ(int(dst.pixels[3]), 77);
    // Opacity 0 gives a factor of 1 and no change; opacity 1 with black gives a factor of 0,
    // zeroing the colour but keeping alpha 40.
    auto same_img = image(1, 1, {10, 20, 30, 40});
    CHECK(same_img.multiply(image(1, 1, {0, 0, 0, 255}), 0.0).ok());
    CHECK_EQ(int(same_img.pixels[1]), 20);
    CHECK(same_img.multiply(image(1, 1, {0, 0, 0, 255}), 1.0).ok());
    CHECK_EQ(int(same_img.pixels[0]) + int(same_img.pixels[1]) + int(same_img.pixels[2]), 0);
    CHECK_EQ(int(same_img.pixels[3]), 40);
}

TEST(blend_size_mismatch_reports_other_and_leaves_self) {
    // 3x4 and 4x3 both hold 48 bytes, so the mismatch is found on width and height, not byte
    // count; the message shows the other image's shape.
    auto self = RgbaImage::create(3, 4, Cells<std::uint8_t>(48, 9)).value();
    const auto other = RgbaImage::create(4, 3, Cells<std::uint8_t>(48, 0)).value();
    for (int mode = 0; mode < 2; ++mode) {
        auto r = mode ? self.multiply(other, 1.0) : self.over(other, 1.0);
        CHECK(!r.ok());
        CHECK(r.error().kind() == EncodeError::Kind::Shape);
        CHECK_EQ(r.error().message(), std::string("shape mismatch: pixels.len()=48, expected=48 (4x3x4)"));
    }
    // A failed blend must leave self untouched.
    for (auto b : self.pixels) CHECK_EQ(int(b), 9);
    // A 2x2 RGBA image needs 16 bytes.
    auto bad = RgbaImage::create(2, 2, Cells<std::uint8_t>(15));
    CHECK(!bad.ok());
    CHECK_EQ(bad.error().message(), std::string("shape mismatch: pixels.len()=15, expected=16 (2x2x4)"));
}

// ---- ray shading -----------------------------------------------------------------

TEST(wall_casts_its_shadow_east) {
    RasterF64 dem = grid(5, 25);
    // A wall of height 10 fills column 5.
    for (std::size_t r = 0; r < 5; ++r) dem.at(r, 5) = 10.0;
    // The sun is due west at 45 degrees.
    const auto shared = ray_shade(dem, suns({{270.0, 45.0}}, 25)).value();
    const auto mask = cast_shadow_ray_mask(dem, 25, 270.0 * kRad, 45.0 * kRad);
    for (const RasterF64* g : {&shared, &mask}) {
        for (std::size_t r = 0; r < 5; ++r) {
            for (std::size_t c = 0; c < 5; ++c) CHECK_EQ((*g)(r, c), 1.0);     // west of the wall
            for (std::size_t c = 6; c <= 14; ++c) CHECK_EQ((*g)(r, c), 0.0);   // 1..9 columns east
            // Ten columns east, the ray has climbed 10 * tan(45 deg), just under 10 because the
            // radian conversion rounds, so the wall still rises above it.
            CHECK_EQ((*g)(r, 15), 0.0);  // 10 east: tan(45 deg) rounds just below 1, the wall is above the ray
            for (std::size_t c = 16; c < 25; ++c) CHECK_EQ((*g)(r, c), 1.0);  // 11 or more east
        }
    }
    // The output carries no CRS and has NaN nodata.
    CHECK(!shared.crs().has_value());
    CHECK(std::isnan(*shared.nodata()));
}

TEST(steps_are_exact_floating_point) {
    // At azimuth 90 the row step is -cos(pi/2), a tiny negative number: rays
    // from row 0 leave at once, rays from row 1 run along row 0.
    RasterF64 dem = grid(3, 10);
    // The peak sits at row 0, column 6, three columns east of the tested cells.
    dem.at(0, 6) = 100.0;
    const auto lit = ray_shade(dem, suns({{90.0, 45.0}}, 10)).value();
    // cos(pi/2) in doubles is about 6e-17. From row 0 the first step gives rp < 0 and the walk
    // stops, so the cell is lit; from row 1, rp = 1 - 6e-17 truncates to row 0 and meets the peak,
    // so it is shaded; row 2 walks along flat row 1 and is lit.
    CHECK_EQ(lit(0, 3), 1.0);
    CHECK_EQ(lit(1, 3), 0.0);
    CHECK_EQ(lit(2, 3), 1.0);
    CHECK_EQ(cast_shadow_ray_mask(dem, 10, 90.0 * kRad, 45.0 * kRad)(1, 3), 0.0);
    // edge cells facing the sun are lit: their rays leave the grid at once
    RasterF64 tilted = grid(4, 4);
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t c = 0; c < 4; ++c) tilted.at(r, c) = 10.0 * static_cast<double>(c);
    const auto edge = ray_shade(tilted, suns({{90.0, 10.0}}, 4)).value();
    // Column 3 is the last column, so its first step leaves the grid.
    for (std::size_t r = 0; r < 4; ++r) CHECK_EQ(edge(r, 3), 1.0);
}

TEST(soft_shadow_counts_suns_below_horizon) {
    RasterF64 dem = grid(8, 8);
    // From (5, 5) the first north-west step of about 0.71 rows and columns truncates into (4, 4).
    // Its rise of tan 47 deg is above the 40 and 45 degree rays and below the 50 degree one, so
    // one sun of three lights (5, 5).
    dem.at(4, 4) = std::tan(47.0 * kRad);  // one step north-west of (5, 5)
    const auto lit = ray_shade(dem, suns({{315.0, 40.0}, {315.0, 45.0}, {315.0, 50.0}}, 8)).value();
    CHECK_NEAR(lit(5, 5), 1.0 / 3.0, 1e-15);
    // From (2, 2) the ray meets only flat ground, so every sun lights it.
    CHECK_EQ(lit(2, 2), 1.0);
}

TEST(nan_cells_and_nan_on_the_ray) {
    RasterF64 dem = grid(1, 10);
    dem.at(0, 0) = 100.0;
    dem.at(0, 3) = kNaN;
    // One sun alone, then the same sun with a second one far off in azimuth.
    for (const auto& p : {suns({{270.0, 45.0}}, 10), suns({{270.0, 45.0}, {200.0, 45.0}}, 10)}) {
        const auto lit = ray_shade(dem, p).value();
        CHECK(std::isnan(lit(0, 3)));
        // From column 5 the westward ray skips the NaN at column 3 and still reaches the peak of
        // 100 at column 0.
        CHECK(lit(0, 5) < 1.0);  // the ridge at column 0 still shades it through the NaN cell
    }
    // With one sun alone, the cell is fully shaded.
    CHECK_EQ(ray_shade(dem, suns({{270.0, 45.0}}, 10)).value()(0, 5), 0.0);
}

TEST(flat_lit_no_suns_zero_steps) {
    const RasterF64 flat = grid(6, 7, 3.0);
    // At 90 degrees tan is about 1.6e16, but on flat ground no sample rises above z0, so every
    // altitude lights every cell.
    for (double alt : {0.5, 45.0, 89.0, 90.0}) {
        const auto lit = ray_shade(flat, suns({{123.0, alt}}, 7)).value();
        for (std::size_t i = 0; i < flat.size(); ++i) CHECK_EQ(lit.at_flat(i), 1.0);
    }
    // An empty sun list is rejected.
    const auto none = ray_shade(flat, RayShadeParams{{}, 5});
    CHECK(!none.ok());
    CHECK_EQ(none.error().message(), std::string("invalid parameter: params.suns must contain at least one sample"));
    RasterF64 spiky = rough(9, 9, 4, 0.1);
    // Zero steps take no samples, so every valid cell is lit and NaN cells stay NaN.
    const auto zero = ray_shade(spiky, suns({{300.0, 5.0}}, 0)).value();
    for (std::size_t i = 0; i < spiky.size(); ++i) CHECK(same(zero.at_flat(i), std::isnan(spiky.at_flat(i)) ? kNaN : 1.0));
}

TEST(casters_match_the_walk_as_written) {
    const RasterF64 dem = rough(23, 31, 7, 0.05, 2.0);
    // Cardinal azimuths, where a tiny cosine or sine decides the row, are mixed with off-axis
    // ones; 40 steps exceed the grid, so walks end at the edges.
    for (double az_deg : {0.0, 45.0, 90.0, 137.0, 180.0, 270.0, 315.0, 333.3}) {
        const double az = az_deg * kRad;
        const auto h = horizon_tan_map(dem, 40, az);
        const auto m = cast_shadow_ray_mask(dem, 40, az, 20.0 * kRad);
        for (std::size_t r = 0; r < dem.rows(); ++r)
            for (std::size_t c = 0; c < dem.cols(); ++c) {
                // Both casters must match the reference walk bit for bit.
                CHECK(same(h(r, c), naive_tan(dem, r, c, 40, az)));
                CHECK(same(m(r, c), naive_lit(dem, r, c, 40, az, 20.0 * kRad)));
            }
    }
}

TEST(shared_and_mixed_paths_agree_for_one_azimuth) {
    const RasterF64 dem = rough(40, 37, 11, 0.03, 1.5);
    // The soft-shadow suns share one azimuth and spread over several altitudes.
    const auto one = soft_shadow_suns(315.0, 30.0);
    // 675 degrees is 315 degrees once more, but differs from it by more than half a degree: mixed path.
    auto alternate = one;
    // Every second sun moves to 675 degrees: the same direction after trigonometry, but
    // numerically more than half a degree from 315, so ray_shade cannot share one walk.
    for (std::size_t k = 1; k < alternate.size(); k += 2) alternate[k].azimuth = 675.0;
    const auto shared = ray_shade(dem, RayShadeParams{one, 60}).value();
    const auto mixed = ray_shade(dem, RayShadeParams{alternate, 60}).value();
    std::size_t partial = 0;
    for (std::size_t i = 0; i < dem.size(); ++i) {
        CHECK(std::isnan(shared.at_flat(i)) == std::isnan(mixed.at_flat(i)));
        // The two paths agree to 1e-12 on every valid cell and put NaN in the same places.
        if (!std::isnan(shared.at_flat(i))) CHECK_NEAR(shared.at_flat(i), mixed.at_flat(i), 1e-12);
        if (shared.at_flat(i) > 0 && shared.at_flat(i) < 1) ++partial;
    }
    // More than 20 partly lit cells show that the soft edges are covered.
    CHECK(partial > 20);  // soft edges are exercised
}

TEST(half_degree_decides_the_path) {
    RasterF64 dem = grid(12, 12);
    dem.at(2, 2) = 30.0;
    const std::size_t steps = 12;
    // 315 and 315.4: one horizon walk at 315 for both suns
    const auto shared = ray_shade(dem, suns({{315.0, 30.0}, {315.4, 60.0}}, steps)).value();
    const auto h = horizon_tan_map(dem, steps, 315.0 * kRad);
    // 315 and 316: each sun its own mask, averaged
    const auto mixed = ray_shade(dem, suns({{315.0, 30.0}, {316.0, 60.0}}, steps)).value();
    const auto m1 = cast_shadow_ray_mask(dem, steps, 315.0 * kRad, 30.0 * kRad);
    const auto m2 = cast_shadow_ray_mask(dem, steps, 316.0 * kRad, 60.0 * kRad);
    for (std::size_t i = 0; i < dem.size(); ++i) {
        const double hi = h.at_flat(i);
        // Each sun lights a cell when the horizon tangent does not exceed tan(altitude); the two
        // bools sum to 0, 1 or 2 before halving.
        const double want = ((hi <= std::tan(30.0 * kRad)) + (hi <= std::tan(60.0 * kRad))) / 2.0;
        CHECK_EQ(shared.at_flat(i), want);
        // 315 and 316 are a full degree apart, so each sun casts its own mask and the masks are
        // averaged with equal weight.
        CHECK_EQ(mixed.at_flat(i), m1.at_flat(i) * 0.5 + m2.at_flat(i) * 0.5);
    }
}

// ---- fast sky view factor ------------------------------------------------------------

TEST(fast_and_exact_sky_view_factor_agree_for_multiples_of_four) {
    const RasterF64 dem = rough(30, 26, 3, 0.04, 5.0);
    // For 4, 8 and 16 directions the fast and exact forms agree to 1e-12 and have the same NaN
    // cells.
    for (std::size_t n : {4u, 8u, 16u}) {
        const auto exact = terrain::sky_view_factor(dem, 12, n).value();
        const auto fast = terrain::sky_view_factor_fast(dem, 12, n).value();
        for (std::size_t i = 0; i < dem.size(); ++i) {
            CHECK(std::isnan(exact.at_flat(i)) == std::isnan(fast.at_flat(i)));
            if (!std::isnan(exact.at_flat(i))) CHECK_NEAR(exact.at_flat(i), fast.at_flat(i), 1e-12);
        }
    }
}

TEST(fast_sky_view_factor_is_exact_form_mirrored_about_diagonal) {
    const RasterF64 dem = rough(19, 24, 5, 0.04, 2.0);
    RasterF64 t = grid(24, 19);
    for (std::size_t r = 0; r < 19; ++r)
        for (std::size_t c = 0; c < 24; ++c) t.at(c, r) = dem(r, c);
    t.set_transform(dem.transform());
    // (3 and 6 directions put many samples a hair from halfway between cells,
    // where the exact form's rounding depends on the cell index; 5, 7 and 16 do not.)
    for (std::size_t n : {5u, 7u, 16u}) {
        const auto fast = terrain::sky_view_factor_fast(dem, 9, n).value();
        // The fast form on dem must equal the exact form on the transpose, read back at (c, r),
        // within 1e-12.
        const auto exact_t = terrain::sky_view_factor(t, 9, n).value();
        double worst = 0.0;
        for (std::size_t r = 0; r < 19; ++r)
            for (std::size_t c = 0; c < 24; ++c) {
                CHECK(std::isnan(fast(r, c)) == std::isnan(exact_t(c, r)));
                if (!std::isnan(fast(r, c))) worst = std::max(worst, std::fabs(fast(r, c) - exact_t(c, r)));
            }
        CHECK(worst < 1e-12);
    }
    // for 6 directions the mirrored azimuths differ, so the untransposed forms do not agree
    const auto fast6 = terrain::sky_view_factor_fast(dem, 9, 6).value();
    // With 6 directions the mirrored azimuth set differs, so without transposing the two forms
    // differ by more than 1e-3.
    const auto exact6 = terrain::sky_view_factor(dem, 9, 6).value();
    double diff = 0.0;
    for (std::size_t i = 0; i < dem.size(); ++i)
        if (!std::isnan(fast6.at_flat(i))) diff = std::max(diff, std::fabs(fast6.at_flat(i) - exact6.at_flat(i)));
    CHECK(diff > 1e-3);
}

TEST(fast_sky_view_factor_edges) {
    const RasterF64 flat = grid(5, 5, 7.0);
    const auto one = terrain::sky_view_factor_fast(flat, 30, 16).value();
    // Flat ground sees the full sky: 1 everywhere.
    for (std::size_t i = 0; i < 25; ++i) CHECK_EQ(one.at_flat(i), 1.0);
    // A radius of 0 and 0 directions are both rejected.
    auto bad = terrain::sky_view_factor_fast(flat, 0, 16);
    CHECK(!bad.ok());
    CHECK_EQ(bad.error().message(), std::string("Algorithm error: Radius and directions must be > 0"));
    CHECK(!terrain::sky_view_factor_fast(flat, 3, 0).ok());
    // a zero cell size skips every sample instead of dividing by zero
    RasterF64 spike = grid(5, 5);
    spike.at(2, 2) = 1.0;
    auto t = spike.transform();
    // Zeroing only pixel_width is enough to make the cell size 0.
    t.pixel_width = 0.0;
    spike.set_transform(t);
    const auto zero = terrain::sky_view_factor_fast(spike, 3, 8).value();
    // Every sample is skipped, so even the cells around the spike get 1.
    for (std::size_t i = 0; i < 25; ++i) CHECK_EQ(zero.at_flat(i), 1.0);
}

// ---- composition ----------------------------------------------------------------------

TEST(soft_shadow_sun_altitudes) {
    const auto low = soft_shadow_suns(10.0, 2.0);
    // For altitude 2 there are 11 suns spaced evenly from 0.5 to 7 (step 0.65), all at the given
    // azimuth.
    CHECK_EQ(low.size(), 11u);
    CHECK_EQ(low.front().altitude, 0.5);
    CHECK_NEAR(low[1].altitude, 1.15, 1e-12);
    CHECK_NEAR(low.back().altitude, 7.0, 1e-12);
    CHECK_EQ(low[3].azimuth, 10.0);
    const auto high = soft_shadow_suns(10.0, 88.0);
    // For 88 the range runs from 83 to 89 (step 0.6); in both cases the span is the altitude plus
    // or minus 5 degrees, cut to 0.5 and 89.
    CHECK_EQ(high.front().altitude, 83.0);
    CHECK_NEAR(high[1].altitude, 83.6, 1e-12);
    CHECK_NEAR(high.back().altitude, 89.0, 1e-12);
}

TEST(builder_white_base_over_layers_and_errors) {
    const RasterF64 dem = grid(2, 3, 1.0);
    // no base: white; an Over layer at NaN opacity blends at 0.5
    auto img = ReliefBuilder(dem)
                   .add_layer(Layer{RgbaImage::create(3, 2, Cells<std::uint8_t>(24, 0)).value(), 1.0, BlendMode::Over})
                   .render();
    CHECK(img.ok());
    // Without a base colormap the canvas is white; the layer's all-zero bytes are fully
    // transparent, so the pixel stays 255.
    CHECK_EQ(int(img->pixels[0]), 255);  // the layer is fully transparent
    Cells<std::uint8_t> black(24, 0);
    // Opaque black: alpha sits at every fourth byte.
    for (std::size_t i = 3; i < 24; i += 4) black[i] = 255;
    auto half = ReliefBuilder(dem)
                    .add_layer(Layer{RgbaImage::create(3, 2, std::move(black)).value(), kNaN, BlendMode::Over})
                    .render();
    // RgbaImage::over treats NaN opacity as a no-op, but a layer with NaN opacity blends at 0.5:
    // 255 * 0.5 = 127.5, which rounds to 128.
    CHECK_EQ(int(half->pixels[0]), 128);  // 255 * 0.5 = 127.5 -> 128
    CHECK_EQ(int(half->pixels[3]), 255);
    // The intensity grid is 3x2 against a 2x3 DEM, so rendering fails with kind Encode; the
    // message gives the intensity image's shape, 2 wide by 3 high.
    auto wrong = ReliefBuilder(dem).base_colormap(ColorScheme::Terrain).add_intensity(grid(3, 2, 0.5), 0.6).render();
    CHECK(!wrong.ok());
    CHECK(wrong.error().kind() == ReliefError::Kind::Encode);
    CHECK_EQ(wrong.error().message(), std::string("encode: shape mismatch: pixels.len()=24, expected=24 (2x3x4)"));
}

TEST(flat_relief_is_first_colour_times_flat_hillshade) {
    const RasterF64 dem = grid(5, 6, 12.0);
    ReliefOptions o;
    o.shadows = true;
    // A flat DEM gives every cell the Terrain scheme's first colour, as in raster_to_rgba.
    const auto img = shaded_relief(dem, o).value();
    // interior hillshade of a plane at altitude 45: cos 45 -> grey 180; border 0
    auto shade = [](int base, int grey) {
        // Multiply at opacity 0.6, as in RgbaImage::multiply: the base channel times (grey / 255)
        // * 0.6 + 0.4, so grey 0 on the border leaves 0.4 of the base.
        return int(to_byte(((grey / 255.0) * 0.6 + 0.4) * (base / 255.0) * 255.0));
    };
    for (std::size_t r = 0; r < 5; ++r)
        for (std::size_t c = 0; c < 6; ++c) {
            const bool border = r == 0 || c == 0 || r == 4 || c == 5;
            const int g = border ? 0 : 180;
            // Row-major RGBA, six pixels per row.
            const std::uint8_t* p = img.pixels.data() + (r * 6 + c) * 4;
            CHECK_EQ(int(p[0]), shade(34, g));
            CHECK_EQ(int(p[1]), shade(139, g));
            CHECK_EQ(int(p[2]), shade(34, g));
            // Alpha stays 255 from the opaque base.
            CHECK_EQ(int(p[3]), 255);
        }
}

int main() { return run_tests(); }
