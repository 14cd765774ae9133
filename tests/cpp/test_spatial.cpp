// Library-level spatial analysis that Python does not reach: parameters the
// Python functions never send (max_neighbors 0, sample_grid 0 or 1, odd
// sample grids, n_levels bounds, an empty texture list, several textures in
// one pass), the nodata rule of labelling, the raster's metadata and
// thread-count independence of the parallel parts.
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <tbb/global_control.h>

#include "algorithms/classification/classification.hpp"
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
