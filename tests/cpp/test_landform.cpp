// Library-level pieces of the visibility and landform functions that Python
// cannot reach: count_segments and the geomorphon rules, the solar
// parameter checks, several cost-distance sources and nodata values.
#include <cmath>
#include <cstdint>
#include <limits>

#include "algorithms/terrain/landform.hpp"
#include "check.hpp"
#include "core/grid.hpp"

using namespace olv;
using namespace olv::terrain;

namespace {

constexpr std::uint8_t P = 1, M = 255, Z = 0;

RasterF64 grid(std::size_t rows, std::size_t cols, double fill = 0.0) {
    Cells<double> v(rows * cols, fill);
    return RasterF64::from_vec(std::move(v), rows, cols).value();
}

}  // namespace

TEST(count_segments_wraps_the_ring) {
    const std::uint8_t a[8] = {P, P, Z, M, M, Z, P, Z};
    CHECK_EQ(count_segments(a, P), 2u);
    CHECK_EQ(count_segments(a, M), 1u);
    const std::uint8_t wrap[8] = {P, Z, Z, Z, Z, Z, Z, P};  // NW and N join across the seam
    CHECK_EQ(count_segments(wrap, P), 1u);
    const std::uint8_t all[8] = {P, P, P, P, P, P, P, P};
    CHECK_EQ(count_segments(all, P), 1u);
    CHECK_EQ(count_segments(all, M), 0u);
}

TEST(geomorphon_rules_in_order) {
    struct Case {
        std::uint8_t pattern[8];
        std::uint8_t code;
    };
    const Case cases[] = {
        {{Z, Z, Z, Z, Z, Z, Z, Z}, 1},   // flat
        {{M, M, M, M, M, M, M, M}, 2},   // peak
        {{M, M, M, Z, M, M, M, Z}, 3},   // ridge: no +, six or seven -
        {{M, M, M, M, Z, Z, Z, Z}, 4},   // shoulder
        {{P, P, P, P, P, P, P, P}, 10},  // pit
        {{P, P, P, Z, P, P, P, Z}, 9},   // valley: no -, six or seven +
        {{P, P, P, P, Z, Z, Z, Z}, 8},   // footslope
        {{P, Z, M, M, M, M, M, Z}, 5},   // one +, five - in one run: spur
        {{M, Z, P, P, P, P, P, Z}, 7},   // one -, five + in one run: hollow (GRASS: valley)
        {{M, M, M, M, M, P, Z, P}, 3},   // two runs of +, five - in one run: ridge
        {{P, P, Z, Z, M, M, Z, Z}, 6},   // few of either: slope
    };
    for (const Case& c : cases) CHECK_EQ(int(geomorphon_code(c.pattern)), int(c.code));
}

TEST(solar_parameter_checks) {
    const RasterF64 s = grid(3, 3), a = grid(3, 3);
    SolarParams p;
    p.time_step_hours = 0.0;
    auto r = solar_radiation(s, a, p);
    CHECK(!r.ok() && r.error().kind() == Error::Kind::InvalidParameter);
    p.time_step_hours = 0.5;
    p.latitude = std::numeric_limits<double>::quiet_NaN();
    r = solar_radiation(s, a, p);
    CHECK(!r.ok() && r.error().kind() == Error::Kind::InvalidParameter);
    p.latitude = 45.0;
    r = solar_radiation(s, grid(3, 4), p);
    CHECK(!r.ok() && r.error().message() == "Raster size mismatch: expected (3, 3), got (3, 4)");
}

TEST(cost_distance_several_sources) {
    const RasterF64 cost = grid(1, 7, 1.0);
    const auto d = cost_distance(cost, {{0, 0}, {0, 6}, {5, 5}});
    CHECK(d.ok());
    const double want[7] = {0, 1, 2, 3, 2, 1, 0};
    for (std::size_t c = 0; c < 7; ++c) CHECK_EQ(d.value()(0, c), want[c]);
}

TEST(valley_depth_and_excess_topography_nodata) {
    RasterF64 dem = grid(5, 5);
    dem.at(2, 2) = 10.0;
    dem.at(0, 0) = -9999.0;
    dem.set_nodata(-9999.0);
    const auto vd = valley_depth(dem);
    CHECK(vd.ok() && std::isnan(vd.value()(0, 0)) && vd.value()(2, 2) == 10.0);
    const auto ex = excess_topography(dem, ExcessTopographyParams{45.0, 200, 1e-4});
    CHECK(ex.ok() && std::isnan(ex.value()(0, 0)));
    CHECK_NEAR(ex.value()(2, 2), 9.0, 1e-9);  // limited by the neighbours at 0 with rise 1
}

int main() { return run_tests(); }
