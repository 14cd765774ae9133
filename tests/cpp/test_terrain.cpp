// Library-level terrain derivatives that Python does not reach: aspect classes,
// radians, nodata centres, the slope units and the cell-size factor.
#include <cmath>

#include "algorithms/terrain/terrain.hpp"
#include "check.hpp"
#include "grids.hpp"

using namespace olv;
using namespace olv::terrain;


TEST(aspect_classes_run_clockwise_from_north) {
    // A cone around (10, 10): every cell faces away from the peak.
    auto cone = grid(21, 21, 1.0, [](double r, double c) { return -std::hypot(r - 10, c - 10); });
    auto cls = aspect(cone, AspectUnits::Classes8).value();
    CHECK_EQ(cls(2, 10), 1.0);   // N
    CHECK_EQ(cls(3, 17), 2.0);   // NE
    CHECK_EQ(cls(10, 18), 3.0);  // E
    CHECK_EQ(cls(17, 17), 4.0);  // SE
    CHECK_EQ(cls(18, 10), 5.0);  // S
    CHECK_EQ(cls(17, 3), 6.0);   // SW
    CHECK_EQ(cls(10, 2), 7.0);   // W
    CHECK_EQ(cls(3, 3), 8.0);    // NW
    CHECK_EQ(cls(0, 0), -1.0);
    CHECK_EQ(*cls.nodata(), -1.0);
    auto rad = aspect(cone, AspectUnits::Radians).value();
    CHECK_NEAR(rad(10, 18), M_PI / 2, 1e-12);
}

TEST(aspect_class_boundaries) {
    // Planes whose descent bearing is just either side of 22.5 and 337.5 degrees.
    auto at = [](double bearing_deg) {
        const double b = bearing_deg * M_PI / 180.0;
        // falling towards bearing b: z decreases along (-cos b, sin b) in (row, col)
        static double sb, cb;
        sb = std::sin(b), cb = std::cos(b);
        auto g = grid(3, 3, 1.0, [](double r, double c) { return r * cb - c * sb; });
        return aspect(g, AspectUnits::Classes8).value()(1, 1);
    };
    CHECK_EQ(at(22.4), 1.0);
    CHECK_EQ(at(22.6), 2.0);
    CHECK_EQ(at(337.4), 8.0);
    CHECK_EQ(at(337.6), 1.0);
}

TEST(nodata_centre_spoils_only_itself) {
    auto g = grid(5, 5, 1.0, [](double r, double c) { return r + 2 * c; });
    g.at(2, 2) = -9999.0;
    g.set_nodata(-9999.0);
    auto s = slope(g, SlopeUnits::Degrees, 1.0).value();
    CHECK(std::isnan(s(2, 2)));
    CHECK(!std::isnan(s(1, 1)));  // the nodata neighbour is read as a value
    auto a = aspect(g, AspectUnits::Degrees).value();
    CHECK_EQ(a(2, 2), -1.0);
    CHECK(a(1, 1) >= 0.0);
}

TEST(slope_units_and_cell_size_factor) {
    auto g = grid(4, 4, 10.0, [](double r, double c) { return 10.0 * c; });
    CHECK_NEAR(slope(g, SlopeUnits::Radians, 1.0).value()(1, 1), M_PI / 4, 1e-15);
    CHECK_NEAR(slope(g, SlopeUnits::Percent, 1.0).value()(1, 1), 100.0, 1e-12);
    CHECK_NEAR(slope(g, SlopeUnits::Percent, 2.0).value()(1, 1), 50.0, 1e-12);
    auto n = northness(g).value();
    CHECK_NEAR(n(1, 1), std::cos(3 * M_PI / 2), 1e-15);
    CHECK(std::isnan(n(0, 0)));
}

TEST(hillshade_normalised_scale) {
    auto flat = grid(3, 3, 1.0, [](double, double) { return 5.0; });
    HillshadeParams p;
    p.normalized = true;
    CHECK_NEAR(hillshade(flat, p).value()(1, 1), std::cos(M_PI / 4), 1e-15);
    MultidirectionalParams m;
    m.normalized = true;
    CHECK_NEAR(multidirectional_hillshade(flat, m).value()(1, 1), std::cos(M_PI / 4), 1e-15);
}

int main() { return run_tests(); }
