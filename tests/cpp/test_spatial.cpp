// Library-level spatial analysis that Python does not reach: parameters the
// Python functions never send (max_neighbors 0, sample_grid 0 or 1, odd
// sample grids, n_levels bounds, an empty texture list, several textures in
// one pass), the nodata rule of labelling, the raster's metadata,
// thread-count independence of the parallel parts, labelling across the
// seams of its row bands and the quantile start on inputs large enough to be
// bracketed.
#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <limits>
#include <random>
#include <string>

#include <tbb/global_control.h>

#include "algorithms/classification/classification.hpp"
#include "algorithms/classification/clustering.hpp"
#include "algorithms/interpolation/interpolation.hpp"
#include "algorithms/landscape/landscape.hpp"
#include "algorithms/texture/texture.hpp"
#include "check.hpp"

using namespace olv;

static RasterF64 random_grid(std::size_t rows, std::size_t cols, unsigned seed, double scale = 100.0) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, scale);
    Cells<double> v(rows * cols);
    for (auto& x : v) x = u(rng);
    return RasterF64::from_vec(std::move(v), rows, cols).value();
}

static bool same_bits(const RasterF64& a, const RasterF64& b) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double x = a.at_flat(i), y = b.at_flat(i);
        if (!(x == y || (std::isnan(x) && std::isnan(y)))) return false;
    }
    return true;
}

static std::vector<interpolation::SamplePoint> some_points(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 20.0);
    std::vector<interpolation::SamplePoint> p(n);
    for (auto& s : p) s = {u(rng), u(rng), u(rng)};
    return p;
}

TEST(natural_neighbor_refuses_parameters_python_never_sends) {
    interpolation::NaturalNeighborParams p;
    p.rows = p.cols = 4;
    p.max_neighbors = 0;
    auto r = interpolation::natural_neighbor(some_points(5, 1), p);
    CHECK(!r.ok());
    CHECK_EQ(r.error().message(), std::string("Invalid parameter: max_neighbors = 0 (must be at least 1)"));
    p.max_neighbors = 20;
    for (std::size_t g : {0u, 1u}) {
        p.sample_grid = g;
        auto e = interpolation::natural_neighbor(some_points(5, 1), p);
        CHECK(!e.ok());
        CHECK(e.error().kind() == Error::Kind::InvalidParameter);
    }
    // 10 is made odd: the same as 11.
    p.sample_grid = 10;
    auto ten = interpolation::natural_neighbor(some_points(30, 2), p).value();
    p.sample_grid = 11;
    CHECK(same_bits(ten, interpolation::natural_neighbor(some_points(30, 2), p).value()));
}

TEST(interpolation_result_metadata_and_threads) {
    interpolation::IdwParams p;
    p.rows = 40;
    p.cols = 37;
    p.transform = GeoTransform{100.0, 500.0, 2.0, -2.0, 0.0, 0.0};
    const auto pts = some_points(50, 3);
    auto many = interpolation::idw(pts, p).value();
    CHECK(many.transform() == p.transform);
    CHECK(!many.crs().has_value());
    CHECK(many.nodata().has_value() && std::isnan(*many.nodata()));
    interpolation::NearestNeighborParams q{p.rows, p.cols, p.transform};
    auto many_nn = interpolation::nearest_neighbor(pts, q).value();
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    CHECK(same_bits(many, interpolation::idw(pts, p).value()));
    CHECK(same_bits(many_nn, interpolation::nearest_neighbor(pts, q).value()));
}

TEST(idw_with_zero_snap_distance_on_a_point) {
    // A cell centre exactly on a point with snapping off: the infinite weight
    // dominates and the point's value comes back.
    interpolation::IdwParams p;
    p.rows = p.cols = 1;
    p.snap_distance = 0.0;
    std::vector<interpolation::SamplePoint> pts = {{0.5, -0.5, 7.0}, {3.0, -3.0, 1.0}};
    CHECK_EQ(interpolation::idw(pts, p).value().at_flat(0), 7.0);
}

TEST(kmeans_classes_do_not_depend_on_threads) {
    const auto g = random_grid(300, 301, 4);
    classification::KmeansParams p{7, 50, 0.001};
    auto many = classification::kmeans_raster(g, p).value();
    classification::IsodataParams ip;
    ip.initial_k = 4;
    auto many_iso = classification::isodata(g, ip).value();
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    CHECK(same_bits(many, classification::kmeans_raster(g, p).value()));
    CHECK(same_bits(many_iso, classification::isodata(g, ip).value()));
}

TEST(labelling_reads_nodata_with_a_wide_tolerance) {
    Cells<double> v = {1.0, -9999.0 + 1e-11, 1.0, 1.0, 1.0, 2.0};
    auto g = RasterF64::from_vec(std::move(v), 2, 3).value();
    g.set_nodata(-9999.0);
    auto [labels, n] = landscape::label_patches(g, false).value();
    CHECK_EQ(n, std::size_t{3});  // (0, 2) touches the first patch only diagonally
    CHECK_EQ(labels.at_flat(1), 0);
    CHECK(labels.nodata().has_value() && *labels.nodata() == 0);
    auto m = landscape::landscape_metrics(g).value();
    CHECK_EQ(m.total_cells, std::size_t{5});
    CHECK_EQ(m.num_patches, std::size_t{2});  // 8-connected
    // Infinite values are valid cells of one saturated class.
    Cells<double> w = {std::numeric_limits<double>::infinity(), 1e300, 5.0};
    auto h = RasterF64::from_vec(std::move(w), 1, 3).value();
    auto [l2, n2] = landscape::label_patches(h, true).value();
    CHECK_EQ(n2, std::size_t{2});
    CHECK_EQ(l2.at_flat(0), l2.at_flat(1));
}

// Patches by flood fill from each unlabelled valid cell in row-major order
// (8- or 4-connected, equal rounded class; valid as labelling reads it):
// numbered by their first cell.
static std::vector<std::int32_t> flood_labels(const RasterF64& g, std::size_t& count, bool eight = true) {
    const std::size_t R = g.rows(), C = g.cols();
    std::vector<std::int32_t> lab(R * C, 0);
    std::int32_t next = 0;
    std::deque<std::size_t> todo;
    for (std::size_t i = 0; i < R * C; ++i) {
        if (lab[i] || !landscape::valid_class_cell(g, g.at_flat(i))) continue;
        const double cls = std::round(g.at_flat(i));
        lab[i] = ++next;
        todo.push_back(i);
        while (!todo.empty()) {
            const std::size_t k = todo.front();
            todo.pop_front();
            const auto r = static_cast<std::ptrdiff_t>(k / C), c = static_cast<std::ptrdiff_t>(k % C);
            for (std::ptrdiff_t dr = -1; dr <= 1; ++dr)
                for (std::ptrdiff_t dc = -1; dc <= 1; ++dc) {
                    if (!eight && dr != 0 && dc != 0) continue;
                    const std::ptrdiff_t rr = r + dr, cc = c + dc;
                    if (rr < 0 || cc < 0 || rr >= static_cast<std::ptrdiff_t>(R) || cc >= static_cast<std::ptrdiff_t>(C))
                        continue;
                    const std::size_t n = static_cast<std::size_t>(rr) * C + static_cast<std::size_t>(cc);
                    const double v = g.at_flat(n);
                    if (lab[n] || !landscape::valid_class_cell(g, v) || std::round(v) != cls) continue;
                    lab[n] = next;
                    todo.push_back(n);
                }
        }
    }
    count = static_cast<std::size_t>(next);
    return lab;
}

TEST(labelling_cuts_rows_of_every_width_like_a_flood_fill) {
    // Short runs of five classes side by side (values on both sides of the
    // rounding halves), NaN, the nodata and values just off it, in rows of
    // widths around the 64-cell blocks the row cutting reads; with and
    // without a nodata, 8- and 4-connected, as int32 and float64 labels.
    // -0.3 and -0.0 share class 0 with 0.49; NaNs of other payloads and signs.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double vals[] = {0.0, 0.49, -0.3, -0.0, 0.5, 1.2, 1.5, 2.0, -0.5, 3.0,
                           -1.0, -1.0 + 1e-11, -1.0 + 1e-9, nan, -nan,
                           std::bit_cast<double>(std::bit_cast<std::uint64_t>(nan) | 0x123)};
    std::mt19937_64 rng(31);
    std::size_t checked = 0;
    for (const std::size_t C : {1, 2, 63, 64, 65, 127, 129, 200})
        for (const std::size_t R : {1, 3, 40}) {
            Cells<double> v(R * C);
            double cur = vals[0];
            for (auto& x : v) {
                if (rng() % 3 == 0) cur = vals[rng() % std::size(vals)];  // runs of ~3 cells
                x = cur;
            }
            auto g = RasterF64::from_vec(std::move(v), R, C).value();
            for (const bool nodata : {false, true}) {
                if (nodata) g.set_nodata(-1.0);
                for (const bool eight : {true, false}) {
                    std::size_t want_n = 0;
                    const auto want = flood_labels(g, want_n, eight);
                    auto [lab, n] = landscape::label_patches(g, eight).value();
                    auto [flab, fn] = landscape::label_patches_f64(g, eight).value();
                    CHECK_EQ(n, want_n);
                    CHECK_EQ(fn, want_n);
                    std::size_t wrong = 0;
                    for (std::size_t i = 0; i < R * C; ++i)
                        wrong += (lab.at_flat(i) != want[i]) + (flab.at_flat(i) != static_cast<double>(want[i]));
                    CHECK_EQ(wrong, std::size_t{0});
                    checked += want_n;
                }
            }
        }
    CHECK(checked > 1000);
}

TEST(labelling_across_band_seams_matches_a_flood_fill) {
    // 3000 x 1000 cells are labelled in several row bands. Blobs of three
    // classes (a coarse random field) with NaN specks, so patches cross the seams.
    const std::size_t R = 3000, C = 1000;
    const auto coarse = random_grid(R / 50 + 1, C / 50 + 1, 11, 3.0);
    std::mt19937_64 rng(12);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Cells<double> v(R * C);
    for (std::size_t r = 0; r < R; ++r)
        for (std::size_t c = 0; c < C; ++c) {
            const double x = coarse.at_flat((r / 50) * coarse.cols() + c / 50) + (u(rng) < 0.3 ? 0.9 : 0.0);
            v[r * C + c] = u(rng) < 0.02 ? std::numeric_limits<double>::quiet_NaN() : std::floor(x) + 1.0;
        }
    const auto g = RasterF64::from_vec(std::move(v), R, C).value();
    std::size_t want_n = 0;
    const auto want = flood_labels(g, want_n);
    auto [lab, n] = landscape::label_patches(g, true).value();
    auto [flab, fn] = landscape::label_patches_f64(g, true).value();
    CHECK_EQ(n, want_n);
    CHECK_EQ(fn, want_n);
    CHECK_EQ(landscape::count_patches(g, true).value(), want_n);
    CHECK(flab.nodata().has_value() && *flab.nodata() == 0.0);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < R * C; ++i)
        wrong += (lab.at_flat(i) != want[i]) + (flab.at_flat(i) != static_cast<double>(want[i]));
    CHECK_EQ(wrong, std::size_t{0});
}

TEST(quantile_start_equals_the_sorted_values) {
    // Large enough to be bracketed from a strided sample; in the second list
    // every sampled position holds an outlier, so the brackets miss and the
    // plain selection answers.
    const std::size_t n = std::size_t{1} << 21;
    std::mt19937_64 rng(13);
    std::normal_distribution<double> z(0.0, 1.0);
    std::vector<double> spread(n), rigged(n);
    for (std::size_t i = 0; i < n; ++i) {
        spread[i] = std::floor(z(rng) * 100.0) / 4.0;  // many ties
        rigged[i] = i % 32 == 0 ? 1e12 + static_cast<double>(i) : static_cast<double>(n - i);
    }
    for (const auto* values : {&spread, &rigged}) {
        std::vector<double> sorted(*values);
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t k : {2, 5, 16, 40}) {
            const auto c = classification::quantile_start(*values, k);
            for (std::size_t j = 0; j < k; ++j)
                CHECK_EQ(c[j], sorted[std::min(n / (2 * k) + j * n / k, n - 1)]);
        }
    }
}

TEST(glcm_library_parameters) {
    const auto g = random_grid(20, 23, 5);
    texture::GlcmParams p;
    p.n_levels = 1;
    CHECK_EQ(texture::haralick_glcm(g, p).error().message(), std::string("Algorithm error: GLCM n_levels must be >= 2"));
    p.n_levels = 5000;
    CHECK(texture::haralick_glcm(g, p).error().kind() == Error::Kind::InvalidParameter);
    p.n_levels = 16;
    CHECK_EQ(texture::haralick_glcm_multi(g, p, {}).error().message(),
             std::string("Algorithm error: haralick_glcm_multi needs at least one texture"));
    // Several textures in one pass equal each alone.
    const std::vector<texture::GlcmTexture> all = {
        texture::GlcmTexture::Entropy, texture::GlcmTexture::Contrast, texture::GlcmTexture::Correlation,
        texture::GlcmTexture::Energy, texture::GlcmTexture::Homogeneity, texture::GlcmTexture::Dissimilarity};
    auto grids = texture::haralick_glcm_multi(g, p, all).value();
    for (std::size_t k = 0; k < all.size(); ++k) {
        p.texture = all[k];
        CHECK(same_bits(grids[k], texture::haralick_glcm(g, p).value()));
    }
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    auto single = texture::haralick_glcm_multi(g, p, all).value();
    for (std::size_t k = 0; k < all.size(); ++k) CHECK(same_bits(grids[k], single[k]));
}

TEST(texture_names) {
    CHECK(texture::glcm_texture_named("asm") == texture::GlcmTexture::Energy);
    CHECK(texture::glcm_texture_named("idm") == texture::GlcmTexture::Homogeneity);
    CHECK(!texture::glcm_texture_named("Contrast").has_value());
    CHECK(!texture::glcm_texture_named("").has_value());
}

int main() { return run_tests(); }
