// Library-level pieces of the neighbourhood filters that Python cannot reach:
// Count, Percentile and Majority focal statistics, the Cross, Disk and Custom
// structuring elements with their validation, nodata handling, and the
// moving-window driver against a direct loop on random grids.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "algorithms/filters/filters.hpp"
#include "algorithms/morphology/morphology.hpp"
#include "algorithms/statistics/focal.hpp"
#include "check.hpp"
#include "core/moving_window.hpp"

using namespace olv;
using statistics::FocalParams;
using statistics::FocalStatistic;
using K = FocalStatistic::Kind;
using morphology::StructuringElement;

namespace {

// Checks focal statistics, structuring elements, morphology operators and the Gaussian radius
// against small worked grids and direct loops over offset lists. focal_offsets builds the square
// or disc of offsets for a radius. window_of gathers the in-bounds non-NaN values at those
// offsets, and the tests sort or reduce them to get the expected result. random_grid supplies
// quarter-step values with many ties and optional NaN holes. The last test reruns heavy cases on
// one thread and demands bitwise equal output.
const double kNan = std::numeric_limits<double>::quiet_NaN();

// Copies the values into cells and builds a rows x cols raster; the vector must hold exactly
// rows*cols values.
RasterF64 grid(std::vector<double> v, std::size_t rows, std::size_t cols) {
    Cells<double> c(v.begin(), v.end());
    return RasterF64::from_vec(std::move(c), rows, cols).value();
}

RasterF64 random_grid(std::size_t rows, std::size_t cols, unsigned seed, double nan_share) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> v(rows * cols);
    // Values are multiples of 0.25 from 500 to 510, so windows often share values. The second draw
    // happens only for non-NaN cells, so the NaN share shifts the random sequence.
    for (auto& x : v) x = u(gen) < nan_share ? kNan : std::round(u(gen) * 40.0) / 4.0 + 500.0;
    return grid(v, rows, cols);
}

RasterF64 focal(const RasterF64& g, FocalStatistic s, std::size_t radius, bool circular = false) {
    auto r = statistics::focal_statistics(g, FocalParams{s, radius, circular});
    // A failed call is recorded by CHECK, and a default raster is returned instead.
    CHECK(r.ok());
    return r.ok() ? r.value() : RasterF64();
}

// The window of (row, col) visited offset by offset: the valid values in order.
std::vector<double> window_of(const RasterF64& g, std::size_t row, std::size_t col,
                              const std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>>& offs) {
    std::vector<double> v;
    for (auto [dr, dc] : offs) {
        const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(row) + dr, j = static_cast<std::ptrdiff_t>(col) + dc;
        // Offsets that fall off the grid are skipped, so border windows shrink. NaN is dropped,
        // but a nodata value is kept as a number.
        if (i < 0 || j < 0 || i >= static_cast<std::ptrdiff_t>(g.rows()) || j >= static_cast<std::ptrdiff_t>(g.cols()))
            continue;
        const double x = g(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
        if (!std::isnan(x)) v.push_back(x);
    }
    return v;
}

std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> focal_offsets(std::size_t r, bool circular) {
    std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> offs;
    const auto e = static_cast<std::ptrdiff_t>(r);
    for (std::ptrdiff_t dr = -e; dr <= e; ++dr)
        for (std::ptrdiff_t dc = -e; dc <= e; ++dc)
            if (!circular || dr * dr + dc * dc <= e * e) offs.emplace_back(dr, dc);
    return offs;
}

// Exact equality, with NaN matching NaN.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

// ---- focal statistics -----------------------------------------------------------

TEST(count_of_corner_centre_and_disc) {
    auto g = grid({1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, 3);
    auto c = focal(g, {K::Count}, 1);
    // At radius 1 a corner sees a 2x2 block, an edge 2x3 and the centre all nine cells.
    CHECK_EQ(c(0, 0), 4.0);
    CHECK_EQ(c(1, 1), 9.0);
    CHECK_EQ(c(0, 1), 6.0);
    auto ones = grid(std::vector<double>(81, 1.0), 9, 9);
    // A disc of radius 2 holds 13 cells, and radius 1 holds five in a plus shape.
    CHECK_EQ(focal(ones, {K::Count}, 2, true)(4, 4), 13.0);
    CHECK_EQ(focal(ones, {K::Count}, 1, true)(4, 4), 5.0);
    g.at(1, 1) = kNan;
    // A NaN centre still gets a count, from its eight valid neighbours.
    CHECK_EQ(focal(g, {K::Count}, 1)(1, 1), 8.0);
    auto nan = grid({kNan, kNan, kNan, kNan}, 2, 2);
    // With no valid value the count is NaN, not zero.
    CHECK(std::isnan(focal(nan, {K::Count}, 1)(0, 0)));
}

TEST(percentile_ends_and_rounding) {
    auto g = random_grid(17, 23, 5, 0.1);
    for (std::size_t r : {1u, 3u}) {
        // Percentile 0 and 100 must match Min and Max exactly everywhere, NaN cells included.
        auto p0 = focal(g, FocalStatistic::percentile(0.0), r);
        auto p100 = focal(g, FocalStatistic::percentile(100.0), r);
        auto mn = focal(g, {K::Min}, r);
        auto mx = focal(g, {K::Max}, r);
        for (std::size_t i = 0; i < g.size(); ++i) {
            CHECK(same(p0.at_flat(i), mn.at_flat(i)));
            CHECK(same(p100.at_flat(i), mx.at_flat(i)));
        }
    }
    // Four values 10, 20, 30, 40: p = 50 takes index round(1.5) = 2, the third smallest.
    auto four = grid({40, 10, 30, 20}, 2, 2);
    CHECK_EQ(focal(four, FocalStatistic::percentile(50.0), 1)(0, 0), 30.0);
    CHECK_EQ(focal(four, FocalStatistic::percentile(49.0), 1)(0, 0), 20.0);  // round(1.47) = 1
    CHECK_EQ(focal(four, FocalStatistic::percentile(83.4), 1)(0, 0), 40.0);  // round(2.502) = 3
}

TEST(percentile_against_sorted_window) {
    auto g = random_grid(21, 19, 9, 0.15);
    for (bool circular : {false, true}) {
        const auto offs = focal_offsets(2, circular);
        for (double p : {10.0, 37.5, 50.0, 90.0}) {
            auto out = focal(g, FocalStatistic::percentile(p), 2, circular);
            for (std::size_t i = 0; i < g.rows(); ++i)
                for (std::size_t j = 0; j < g.cols(); ++j) {
                    auto v = window_of(g, i, j, offs);
                    std::sort(v.begin(), v.end());
                    double want = kNan;
                    if (!v.empty()) {
                        // Reference rule: index round((n - 1) p / 100) into the sorted valid
                        // values; an empty window expects NaN.
                        const auto k = static_cast<std::size_t>(std::round((v.size() - 1) * (p / 100.0)));
                        want = v[std::min(k, v.size() - 1)];
                    }
                    CHECK(same(out(i, j), want));
                }
        }
    }
}

TEST(percentile_outside_0_100_fails) {
    auto g = grid({1, 2, 3, 4}, 2, 2);
    // Values just outside the range, NaN and infinity are all rejected with the same Algorithm
    // error.
    for (double p : {-0.001, 100.5, kNan, std::numeric_limits<double>::infinity()}) {
        auto r = statistics::focal_statistics(g, FocalParams{FocalStatistic::percentile(p), 1, false});
        CHECK(!r.ok());
        if (!r.ok()) {
            CHECK(r.error().kind() == Error::Kind::Algorithm);
            CHECK_EQ(r.error().message(), std::string("Algorithm error: Percentile must be between 0 and 100"));
        }
    }
    // The radius is checked first.
    auto r = statistics::focal_statistics(g, FocalParams{FocalStatistic::percentile(-5.0), 0, false});
    CHECK_EQ(r.error().message(), std::string("Algorithm error: Focal radius must be > 0"));
}

TEST(majority_runs_and_ties) {
    // Window of the corner of a 2x2 grid with radius 1 is the whole grid.
    CHECK_EQ(focal(grid({1, 1, 2, 2}, 2, 2), {K::Majority}, 1)(0, 0), 1.0);
    // In {2,1,2,3} the value 2 occurs twice and wins. In the case above, {1,1,2,2} ties, and the
    // smaller value 1 is reported.
    CHECK_EQ(focal(grid({2, 1, 2, 3}, 2, 2), {K::Majority}, 1)(1, 1), 2.0);
    // Values within 1e-9 of a run's first value join it; the run reports its first (smallest) value.
    CHECK_EQ(focal(grid({5, 5 + 5e-10, 5 + 9e-10, 7, 7, 8}, 2, 3), {K::Majority}, 5)(0, 0), 5.0);
    // 5 + 2e-9 lies more than 1e-9 from 5, so each counts once and the pair of 7s wins. Above, the
    // three values near 5 merge into a run of three that beats the two 7s. Radius 5 covers the
    // whole 2x3 grid.
    CHECK_EQ(focal(grid({5, 5 + 2e-9, 7, 7, 8, 9}, 2, 3), {K::Majority}, 5)(0, 0), 7.0);
    auto nan = grid({kNan, kNan, kNan, kNan}, 2, 2);
    // An all-NaN window gives NaN.
    CHECK(std::isnan(focal(nan, {K::Majority}, 1)(0, 0)));
}

TEST(focal_ignores_nodata_value) {
    auto g = grid({1, -9999, 3, 4}, 2, 2);
    g.set_nodata(-9999.0);
    // Focal statistics read -9999 here as an ordinary value: the sum includes it and the count is
    // 4.
    CHECK_EQ(focal(g, {K::Sum}, 1)(0, 0), 1.0 - 9999.0 + 3.0 + 4.0);
    CHECK_EQ(focal(g, {K::Count}, 1)(0, 0), 4.0);
}

TEST(focal_output_keeps_meta) {
    auto g = grid({1, 2, 3, 4}, 2, 2);
    g.set_crs(Crs{32611});
    g.set_transform(GeoTransform{100, 200, 30, -30, 0, 0});
    auto out = focal(g, {K::Mean}, 1);
    CHECK(out.transform() == g.transform());
    // The EPSG code survives, and the output's nodata is NaN.
    CHECK_EQ(out.crs()->epsg.value(), 32611u);
    CHECK(std::isnan(out.nodata().value()));
}

TEST(moving_window_matches_direct_loop) {
    // Every shape and radius of the driver against a plain loop over the offsets.
    auto g = random_grid(37, 29, 11, 0.2);
    // Radius 40 exceeds both dimensions of the 37 x 29 grid, so those windows are clipped on all
    // sides.
    for (std::size_t r : {1u, 2u, 4u, 9u, 40u}) {
        for (bool circular : {false, true}) {
            const auto offs = focal_offsets(r, circular);
            auto sum = focal(g, {K::Sum}, r, circular);
            auto mn = focal(g, {K::Min}, r, circular);
            auto sd = focal(g, {K::StdDev}, r, circular);
            auto med = focal(g, {K::Median}, r, circular);
            for (std::size_t i = 0; i < g.rows(); ++i)
                for (std::size_t j = 0; j < g.cols(); ++j) {
                    auto v = window_of(g, i, j, offs);
                    // A window with no valid value must give NaN for sum, min and standard
                    // deviation.
                    if (v.empty()) {
                        CHECK(std::isnan(sum(i, j)) && std::isnan(mn(i, j)) && std::isnan(sd(i, j)));
                        continue;
                    }
                    double s = -0.0;
                    for (double x : v) s += x;
                    const double m = s / v.size();
                    double q = 0.0;
                    for (double x : v) q += (x - m) * (x - m);
                    CHECK_NEAR(sum(i, j), s, 1e-12 * std::fabs(s));
                    CHECK_EQ(mn(i, j), *std::min_element(v.begin(), v.end()));
                    // Population standard deviation, divided by n; the small absolute term covers
                    // windows of equal values, where it is zero.
                    CHECK_NEAR(sd(i, j), std::sqrt(q / v.size()), 1e-9 * std::sqrt(q / v.size()) + 1e-12);
                    std::sort(v.begin(), v.end());
                    const std::size_t n = v.size();
                    // Even counts take the mean of the two middle values.
                    const double want = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) * 0.5;
                    CHECK_EQ(med(i, j), want);
                }
        }
    }
}

TEST(window_shape_disc_and_runs) {
    auto d = WindowShape::disc(2);
    std::size_t n = 0;
    // Each run is an inclusive column span c0..c1 within one row, and the spans of disc(2) add up
    // to 13 cells.
    for (const auto& run : d.runs()) n += static_cast<std::size_t>(run.c1 - run.c0 + 1);
    CHECK_EQ(n, 13u);
    auto s = WindowShape::from_offsets({{0, -1}, {0, 0}, {0, 1}, {-2, 0}, {0, 3}});
    // (0,-1), (0,0) and (0,1) form one run. (0,3) is split off by the gap at column 2, and (-2,0)
    // lies in another row, giving three runs. The extents are 2 rows up and 3 columns right.
    CHECK_EQ(s.runs().size(), 3u);
    CHECK_EQ(s.vertical_radius(), 2u);
    CHECK_EQ(s.horizontal_radius(), 3u);
}

// ---- structuring elements ----------------------------------------------------------

TEST(cross_radius_2_offsets_in_order) {
    // Offsets run outward from -2 to 2. Each step gives the vertical arm (k, 0) before the
    // horizontal arm (0, k), and the centre appears once.
    auto o = StructuringElement::cross(2).offsets();
    const std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> want = {
        {-2, 0}, {0, -2}, {-1, 0}, {0, -1}, {0, 0}, {1, 0}, {0, 1}, {2, 0}, {0, 2}};
    CHECK(o == want);
}

TEST(disk_and_custom_offsets) {
    CHECK_EQ(StructuringElement::disk(1).offsets().size(), 5u);
    CHECK_EQ(StructuringElement::disk(2).offsets().size(), 13u);
    CHECK_EQ(StructuringElement::square(1).offsets().size(), 9u);
    // True cells are read row by row and turned into offsets from the centre; the false centre is
    // left out.
    auto c = StructuringElement::custom({{false, true, false}, {true, false, true}, {false, false, true}});
    const std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> want = {{-1, 0}, {0, -1}, {0, 1}, {1, 1}};
    CHECK(c.offsets() == want);
    // A 3x3 mask has half size 1.
    CHECK_EQ(c.half_size(), 1u);
}

TEST(validate_messages) {
    struct Case {
        StructuringElement se;
        const char* message;
    };
    // Radius 0 fails for all three built-in shapes. Custom masks fail when empty, even-sized or
    // ragged, each with its own message.
    const Case cases[] = {
        {StructuringElement::square(0), "Invalid parameter: radius = 0 (structuring element radius must be at least 1)"},
        {StructuringElement::cross(0), "Invalid parameter: radius = 0 (structuring element radius must be at least 1)"},
        {StructuringElement::disk(0), "Invalid parameter: radius = 0 (structuring element radius must be at least 1)"},
        {StructuringElement::custom({}), "Invalid parameter: custom_mask = empty (custom mask must not be empty)"},
        {StructuringElement::custom({{true, true}, {true, true}}),
         "Invalid parameter: custom_mask = 2x2 (custom mask size must be odd)"},
        {StructuringElement::custom({{true, true, true}, {true, true}, {true, true, true}}),
         "Invalid parameter: custom_mask = row length 2 (custom mask must be square (expected 3))"},
    };
    for (const auto& c : cases) {
        auto v = c.se.validate();
        CHECK(!v.ok());
        if (!v.ok()) {
            CHECK(v.error().kind() == Error::Kind::InvalidParameter);
            CHECK_EQ(v.error().message(), std::string(c.message));
        }
        // Every operator returns the validation error unchanged.
        auto g = grid(std::vector<double>(49, 1.0), 7, 7);
        auto e = morphology::black_hat(g, c.se);
        CHECK(!e.ok());
        if (!e.ok()) CHECK_EQ(e.error().message(), std::string(c.message));
    }
    // A single true cell is the smallest valid mask.
    CHECK(StructuringElement::custom({{true}}).validate().ok());
    CHECK(StructuringElement::disk(3).validate().ok());
}

TEST(erode_dilate_any_element_match_direct_loop) {
    auto g = random_grid(25, 31, 3, 0.03);
    // The custom 5x5 mask has a false centre and gaps, so the centre is not part of its own
    // window.
    const StructuringElement elements[] = {
        StructuringElement::square(2), StructuringElement::cross(2), StructuringElement::disk(3),
        StructuringElement::custom({{true, false, false, false, true},
                                    {false, false, true, false, false},
                                    {true, true, false, true, true},
                                    {false, false, false, false, false},
                                    {false, true, true, true, false}}),
    };
    for (const auto& se : elements) {
        const auto offs = se.offsets();
        const std::size_t w = se.half_size();
        auto ero = morphology::erode(g, se).value();
        auto dil = morphology::dilate(g, se).value();
        for (std::size_t i = 0; i < g.rows(); ++i)
            for (std::size_t j = 0; j < g.cols(); ++j) {
                double lo = kNan, hi = kNan;
                // Reference: cells within half_size of the edge and NaN centres give NaN, as does
                // any NaN under the element. Otherwise the result is the min and max over the
                // offsets.
                if (i >= w && j >= w && i + w < g.rows() && j + w < g.cols() && !std::isnan(g(i, j))) {
                    lo = std::numeric_limits<double>::infinity();
                    hi = -lo;
                    for (auto [dr, dc] : offs) {
                        const double v = g(i + dr, j + dc);
                        if (std::isnan(v)) {
                            lo = hi = kNan;
                            break;
                        }
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                }
                CHECK(same(ero(i, j), lo));
                CHECK(same(dil(i, j), hi));
            }
    }
}

TEST(empty_custom_mask_gives_infinities) {
    auto g = grid(std::vector<double>(25, 3.0), 5, 5);
    g.at(2, 1) = kNan;
    auto se = StructuringElement::custom({{false, false, false}, {false, false, false}, {false, false, false}});
    auto e = morphology::erode(g, se).value();
    auto d = morphology::dilate(g, se).value();
    // With no offsets, erosion returns the minimum of nothing, +infinity, and dilation returns
    // -infinity, wherever the centre is valid and off the border.
    CHECK_EQ(e(1, 1), std::numeric_limits<double>::infinity());
    CHECK_EQ(d(3, 3), -std::numeric_limits<double>::infinity());
    CHECK(std::isnan(e(2, 1)));  // missing centre
    CHECK(std::isnan(e(0, 2)));  // border
}

TEST(morphology_reads_nodata_as_missing) {
    auto g = grid(std::vector<double>(36, 5.0), 6, 6);
    g.set_nodata(-1.0);
    g.at(2, 2) = -1.0 + 1e-17;  // within machine epsilon of nodata
    g.at(3, 4) = -1.0 + 1e-15;  // a value
    auto e = morphology::erode(g, StructuringElement::square(1)).value();
    // (1,1) and (3,3) fail because their windows hold the nodata cell (2,2); (2,2) fails as a
    // missing centre.
    CHECK(std::isnan(e(1, 1)) && std::isnan(e(2, 2)) && std::isnan(e(3, 3)));
    // (4,4) sees (3,4), whose value lies just above -1 and is not nodata, so it is the minimum.
    CHECK_EQ(e(4, 4), -1.0 + 1e-15);
    // (4,1) is far from both special cells and sees only 5.
    CHECK_EQ(e(4, 1), 5.0);
}

TEST(opening_closing_widen_the_border) {
    std::vector<double> v(49);
    // The values (7i) mod 11 give an uneven pattern in 0..10.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>((i * 7) % 11);
    auto g = grid(v, 7, 7);
    auto o = morphology::opening(g, StructuringElement::disk(1)).value();
    auto c = morphology::closing(g, StructuringElement::cross(1)).value();
    for (std::size_t i = 0; i < 7; ++i)
        for (std::size_t j = 0; j < 7; ++j) {
            // Erosion and dilation each leave one NaN ring, so opening and closing are valid only
            // on the inner 3x3.
            const bool inner = i >= 2 && i <= 4 && j >= 2 && j <= 4;
            CHECK(std::isnan(o(i, j)) != inner);
            CHECK(std::isnan(c(i, j)) != inner);
        }
    auto th = morphology::top_hat(g, StructuringElement::disk(1)).value();
    // Top hat is the original minus its opening, and the test requires it to be non-negative at
    // (3,3).
    CHECK_EQ(th(3, 3), g(3, 3) - o(3, 3));
    CHECK(th(3, 3) >= 0.0);
}

TEST(gaussian_radius_covers_three_spreads) {
    // The cases fit a radius of ceil(3 sigma) with a floor of 1: 0.2 gives 1 and 1.01 gives 4.
    // Zero, negative and NaN spreads give 1, and 1e300 saturates at the largest size_t.
    CHECK_EQ(filters::gaussian_radius(1.0), 3u);
    CHECK_EQ(filters::gaussian_radius(0.2), 1u);
    CHECK_EQ(filters::gaussian_radius(1.01), 4u);
    CHECK_EQ(filters::gaussian_radius(0.0), 1u);
    CHECK_EQ(filters::gaussian_radius(-2.0), 1u);
    CHECK_EQ(filters::gaussian_radius(std::nan("")), 1u);
    CHECK_EQ(filters::gaussian_radius(1e300), std::numeric_limits<std::size_t>::max());
}

TEST(results_do_not_depend_on_thread_count) {
    // NaN holes in some bands only, so bands take different reductions.
    auto g = random_grid(301, 97, 21, 0.0);
    // A ten-cell NaN run in column 40 makes only some bands see missing values.
    for (std::size_t i = 120; i < 130; ++i) g.at(i, 40) = kNan;
    auto run_all = [&] {
        std::vector<RasterF64> out;
        for (std::size_t r : {1u, 4u, 17u}) {
            for (K k : {K::Mean, K::Sum, K::StdDev, K::Min, K::Range, K::Median}) {
                out.push_back(focal(g, {k}, r));
                out.push_back(focal(g, {k}, r, true));
            }
            out.push_back(morphology::erode(g, StructuringElement::square(r)).value());
        }
        out.push_back(filters::gaussian_smoothing(g, 3, 1.0).value());
        out.push_back(filters::gaussian_smoothing(g, 12, 4.0).value());
        return out;
    };
    std::vector<RasterF64> one;
    {
        // The limit holds while this object lives, so this pass is single-threaded and the next
        // one uses the default pool.
        tbb::global_control only(tbb::global_control::max_allowed_parallelism, 1);
        one = run_all();
    }
    auto many = run_all();
    for (std::size_t i = 0; i < one.size(); ++i)
        for (std::size_t c = 0; c < g.size(); ++c) CHECK(std::memcmp(&one[i].at_flat(c), &many[i].at_flat(c), 8) == 0);
}

// The exit status is whatever run_tests returns.
int main() { return run_tests(); }
