// Hydrology core, library level: what Python cannot reach (grids with a
// nodata value, the published sweep form of fill_sinks and the step-by-step
// heap form of priority_flood kept as their oracles, non-finite heights).
#include <cmath>
#include <cstdint>
#include <random>

#include "algorithms/hydrology/hydrology.hpp"
#include "algorithms/hydrology/fill_engine.hpp"
#include "grids.hpp"
#include "check.hpp"

using namespace olv;
using namespace olv::hydrology;

namespace {

// Rough random terrain with integer flats, NaN (or nodata) holes and a ragged missing border.
RasterF64 terrain(unsigned seed, std::size_t rows, std::size_t cols, double missing, bool ragged_border) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    std::uniform_int_distribution<int> u(0, 1000);
    Cells<double> z(rows * cols);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) {
            double up = r ? z[(r - 1) * cols + c] : 0.0, left = c ? z[r * cols + c - 1] : 0.0;
            if (std::isnan(up) || up == missing) up = 0.0;
            if (std::isnan(left) || left == missing) left = 0.0;
            z[r * cols + c] = std::round(0.5 * (up + left) + 2.0 * g(rng));
        }
    for (int h = 0; h < 12; ++h) {
        const std::size_t r0 = static_cast<std::size_t>(u(rng)) % (rows - 5), c0 = static_cast<std::size_t>(u(rng)) % (cols - 5);
        for (std::size_t r = r0; r < r0 + static_cast<std::size_t>(u(rng) % 5); ++r)
            for (std::size_t c = c0; c < c0 + static_cast<std::size_t>(u(rng) % 5); ++c) z[r * cols + c] = missing;
    }
    if (ragged_border)
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < cols; ++c)
                if (std::min({r, c, rows - 1 - r, cols - 1 - c}) < static_cast<std::size_t>(u(rng) % 3))
                    z[r * cols + c] = missing;
    auto out = RasterF64::from_vec(std::move(z), rows, cols).value();
    if (!std::isnan(missing)) out.set_nodata(missing);
    return out;
}

bool same_bits(const RasterF64& a, const RasterF64& b) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double x = a.at_flat(i), y = b.at_flat(i);
        if (!(x == y || (std::isnan(x) && std::isnan(y)))) return false;
    }
    return true;
}

// A walled spiral corridor sloping down towards the centre, with its only
// opening on the grid edge: water must wind through every turn, so raster
// passes need about one pass per turn.
RasterF64 spiral(std::size_t size) {
    std::vector<int> wall(size * size, 0);
    // walls on every other ring, each ring with one gap, gaps alternating sides
    for (std::size_t ring = 1; 2 * ring < size; ring += 2) {
        const std::size_t lo = ring, hi = size - 1 - ring;
        for (std::size_t k = lo; k <= hi; ++k) {
            wall[lo * size + k] = wall[hi * size + k] = 1;
            wall[k * size + lo] = wall[k * size + hi] = 1;
        }
        const std::size_t gap = (ring / 2) % 2 ? lo + 1 : hi - 1;
        wall[lo * size + gap] = 0;
    }
    return grid(size, size, 1.0, [&](double r, double c) {
        const auto i = static_cast<std::size_t>(r) * size + static_cast<std::size_t>(c);
        const double dist = std::max(std::fabs(r - 0.5 * double(size)), std::fabs(c - 0.5 * double(size)));
        return wall[i] ? 1000.0 : 100.0 - 0.1 * dist;  // lower towards the centre: every ring is a pit
    });
}

// Priority-flood seeding: edge cells at their height, missing NaN, the rest unresolved.
Cells<double> edge_seeded(const RasterF64& dem) {
    Cells<double> w(dem.size());
    for (std::size_t r = 0; r < dem.rows(); ++r)
        for (std::size_t c = 0; c < dem.cols(); ++c) {
            const double v = dem.at_flat(r * dem.cols() + c);
            w[r * dem.cols() + c] = dem.is_missing_value(v)                                               ? std::nan("")
                                    : (r == 0 || c == 0 || r + 1 == dem.rows() || c + 1 == dem.cols()) ? v
                                                                                                       : detail::kUnresolved;
        }
    return w;
}

}  // namespace

TEST(raster_relaxation_equals_the_ordered_growth) {
    const double sq = 1.4142135623730951;
    const double weighted[8] = {sq * 0.3, 0.3, sq * 0.3, 0.3, 0.3, sq * 0.3, 0.3, sq * 0.3};
    const double flat[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const double eps[8] = {1e-5, 1e-5, 1e-5, 1e-5, 1e-5, 1e-5, 1e-5, 1e-5};
    std::vector<RasterF64> dems;
    for (unsigned seed = 1; seed <= 4; ++seed) dems.push_back(terrain(seed, 120, 90, std::nan(""), seed % 2 == 0));
    dems.push_back(spiral(61));
    for (const auto& dem : dems)
        for (const double* step : {weighted, flat, eps}) {
            auto ordered = edge_seeded(dem);
            detail::ordered_fill(ordered.data(), dem.data(), dem.rows(), dem.cols(), step);
            // one band, bands side by side, and bands of a single row
            for (std::size_t bands : {std::size_t{1}, std::size_t{3}, std::size_t{7}, dem.rows()}) {
                auto relaxed = edge_seeded(dem);
                CHECK(detail::relax_fill(relaxed.data(), dem.data(), dem.rows(), dem.cols(), step,
                                         detail::relax_budget(dem.size()), bands));
                bool same = true;
                for (std::size_t i = 0; i < dem.size(); ++i)
                    same &= relaxed[i] == ordered[i] || (std::isnan(relaxed[i]) && std::isnan(ordered[i]));
                CHECK(same);
            }
        }
    // the spiral needs a pass per turn: a small budget gives up instead of running on
    const auto dem = spiral(61);
    auto w = edge_seeded(dem);
    CHECK(!detail::relax_fill(w.data(), dem.data(), dem.rows(), dem.cols(), weighted, dem.size()));
}

TEST(fill_sinks_equals_the_published_sweeps) {
    for (unsigned seed = 1; seed <= 6; ++seed)
        for (double missing : {std::nan(""), -9999.0})
            for (double cs : {1.0, 30.0}) {
                auto dem = terrain(seed, 150, 170, missing, seed % 2 == 0);
                dem.set_transform(GeoTransform{0, 0, cs, -cs, 0, 0});
                CHECK(same_bits(fill_sinks(dem, 0.01), fill_sinks_sweeping(dem, 0.01)));
            }
}

TEST(priority_flood_equals_the_step_by_step_heap) {
    for (unsigned seed = 1; seed <= 6; ++seed)
        for (double missing : {std::nan(""), -9999.0})
            for (double eps : {1e-5, 0.0, 0.5}) {
                const auto dem = terrain(seed, 150, 170, missing, seed % 2 == 1);
                CHECK(same_bits(priority_flood(dem, eps), priority_flood_by_heap(dem, eps)));
            }
}

TEST(nodata_cells_are_missing_in_both_fills) {
    auto dem = RasterF64::from_vec(Cells<double>{5, 5, 5, 5, 5, -9999, 0, 5, 5, 5, 5, 5, 5, 5, 5, 5}, 4, 4).value();
    dem.set_nodata(-9999.0);
    const auto fs = fill_sinks(dem, 0.01);
    CHECK(std::isnan(fs(1, 1)));
    CHECK_EQ(fs(1, 2), 0.0);  // next to a missing cell: an outlet, kept
    CHECK(fs.nodata().has_value() && std::isnan(*fs.nodata()));
    const auto pf = priority_flood(dem, 0.0);
    CHECK_EQ(pf(1, 1), -9999.0);  // raw value kept
    CHECK_EQ(pf(1, 2), 5.0);      // not an outlet here: filled to the edge
    CHECK_EQ(*pf.nodata(), -9999.0);
}

TEST(non_finite_heights_take_the_published_paths) {
    auto dem = terrain(3, 40, 50, std::nan(""), false);
    dem.at(10, 10) = INFINITY;
    dem.at(0, 5) = -INFINITY;
    CHECK(same_bits(fill_sinks(dem, 0.01), fill_sinks_sweeping(dem, 0.01)));
    CHECK(same_bits(priority_flood(dem, 1e-5), priority_flood_by_heap(dem, 1e-5)));
    // a zero cell size: no gradient, the sweeps run
    dem.set_transform(GeoTransform{0, 0, 0.0, 0.0, 0, 0});
    CHECK(same_bits(fill_sinks(dem, 0.01), fill_sinks_sweeping(dem, 0.01)));
}

TEST(flow_direction_skips_nodata_neighbours) {
    auto dem = RasterF64::from_vec(Cells<double>{9, 9, 9, 9, 5, 1, 9, 9, 9}, 3, 3).value();
    CHECK_EQ(int(flow_direction(dem)(1, 1)), 1);
    dem.set_nodata(1.0);
    CHECK_EQ(int(flow_direction(dem)(1, 1)), 0);
    CHECK_EQ(int(flow_direction(dem)(1, 2)), 0);
}

TEST(outputs_keep_transform_and_crs) {
    auto dem = terrain(2, 20, 30, std::nan(""), false);
    dem.set_crs(Crs{32611});
    dem.set_transform(GeoTransform{100, 200, 30, -30, 0, 0});
    const auto fdir = flow_direction(dem);
    const auto acc = flow_accumulation(fdir);
    CHECK(fdir.transform() == dem.transform() && fdir.crs() == dem.crs());
    CHECK(acc.transform() == dem.transform() && acc.crs() == dem.crs());
    CHECK(stream_network(acc, 5.0).crs() == dem.crs());
    CHECK(watershed(fdir, {}).crs() == dem.crs());
    const auto fpl = flow_path_length(fdir);
    CHECK(fpl.nodata().has_value() && std::isnan(*fpl.nodata()));
}

TEST(watershed_duplicate_and_upstream_pour_points) {
    // a 1x5 row draining east: points at col 4, col 2 and col 2 again
    auto fdir = RasterU8::from_vec(Cells<std::uint8_t>{1, 1, 1, 1, 1}, 1, 5).value();
    const auto l = watershed(fdir, {{0, 4}, {0, 2}, {0, 9}, {0, 2}});
    CHECK_EQ(l(0, 4), 1);
    CHECK_EQ(l(0, 3), 1);
    CHECK_EQ(l(0, 2), 4);  // relabelled by the later duplicate; number 3 (outside) used up
    CHECK_EQ(l(0, 0), 4);
}

TEST(single_pour_point_origin_means_every_basin) {
    CHECK(single_pour_point(0, 0).empty());
    const auto p = single_pour_point(0, 3);
    CHECK(p.size() == 1 && p[0].row == 0 && p[0].col == 3);
    CHECK(single_pour_point(2, 0).size() == 1);
}

TEST(stream_network_from_dem_is_the_fill_route_threshold_pipeline) {
    const auto dem = terrain(5, 40, 50, std::nan(""), true);
    const auto fdir = flow_direction(fill_sinks(dem, kFillMinSlope));
    for (double t : {1.0, 10.0, 100.0}) {
        const auto got = stream_network_from_dem(dem, t), want = stream_network(flow_accumulation(fdir), t);
        CHECK(got.rows() == want.rows() && got.cols() == want.cols());
        for (std::size_t i = 0; i < want.size(); ++i) CHECK_EQ(int(got.at_flat(i)), int(want.at_flat(i)));
    }
}

int main() { return run_tests(); }
