// Terrain derivatives and roughness indices at library level: the window
// driver's rules and several outputs, running window sums, derivative
// methods, error propagation, nodata handling and error kinds.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <tbb/global_control.h>

#include "algorithms/terrain/curvature.hpp"
#include "algorithms/terrain/derivatives.hpp"
#include "algorithms/terrain/position.hpp"
#include "check.hpp"
#include "grids.hpp"
#include "core/window3.hpp"
#include "core/moving_window.hpp"

using namespace olv;
using namespace olv::terrain;

namespace {

// Exercises the terrain library through its public calls: the 3x3 window driver and its per-cell
// rules, the multi-output driver, the running-window reducer, both derivative methods, the
// uncertainty maps, and the position and roughness indices. Expected values come from closed
// forms, worked small grids, direct loops or brute-force finite differences written here.
// random_terrain supplies reproducible correlated surfaces. same and identical compare rasters
// cell by cell, with NaN matching NaN.
const double kNaN = std::nan("");


// Builds a reproducible rough surface around a base of 300. run is a random walk along each row,
// and acc[c] adds a tenth of it down each column, so neighbours correlate in both directions.
// Every cell draws one normal and one uniform number in the same order whatever nan_fraction is.
// For a given seed the NaN cells therefore fall on the same underlying surface.
RasterF64 random_terrain(std::size_t rows, std::size_t cols, unsigned seed, double nan_fraction = 0.0) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> n(0.0, 1.0);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> acc(cols, 0.0);
    Cells<double> v(rows * cols);
    for (std::size_t r = 0; r < rows; ++r) {
        double run = 0.0;
        for (std::size_t c = 0; c < cols; ++c) {
            run += n(rng);
            acc[c] += run * 0.1;
            // acc is updated before the NaN draw, so a NaN cell still feeds the values below it.
            v[r * cols + c] = u(rng) < nan_fraction ? kNaN : 300.0 + acc[c] + 0.37 * run;
        }
    }
    // from_vec is expected to succeed because v holds exactly rows*cols values.
    return RasterF64::from_vec(std::move(v), rows, cols).value();
}

// Exact equality, except that two NaNs count as equal, so NaN outputs can be compared cell by
// cell.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Shapes must match first; then every cell is compared in flat order with no tolerance.
bool identical(const RasterF64& a, const RasterF64& b) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same(a.at_flat(i), b.at_flat(i))) return false;
    return true;
}

}  // namespace

// ---- window driver --------------------------------------------------------

TEST(window_rules_choose_what_is_tested) {
    // 5x5 of ones, nodata 9 at (1,1), NaN at (3,3).
    Cells<double> v(25, 1.0);
    // Index 6 is row 1, column 1 of the row-major 5x5 grid; index 18 is row 3, column 3.
    v[6] = 9.0;
    v[18] = kNaN;
    auto g = RasterF64::from_vec(std::move(v), 5, 5).value();
    g.set_nodata(9.0);
    // The kernel returns the centre z5, so a passing cell echoes its own value and a failing one
    // shows the fill -1.
    auto centre = [](const Window3& w) { return w.z5; };
    // Default: nodata centre and NaN neighbours fail; a nodata neighbour is a value.
    auto d = window3x3(g, -1.0, centre);
    CHECK_EQ(d(1, 1), -1.0);
    CHECK_EQ(d(1, 2), 1.0);
    // (2,2) fails because its lower-right neighbour (3,3) is NaN.
    CHECK_EQ(d(2, 2), -1.0);
    // Centre tested for NaN only: the nodata centre is computed.
    auto n = window3x3(g, -1.0, Window3Rule{CellTest::NaN, CellTest::NaN}, centre);
    CHECK_EQ(n(1, 1), 9.0);
    // Neighbours tested as missing: cells next to the nodata cell fail too.
    auto m = window3x3(g, -1.0, Window3Rule{CellTest::Missing, CellTest::Missing}, centre);
    // (1,2) and (2,1) border the nodata cell (1,1); (1,3) is two columns away and keeps its value
    // 1.
    CHECK_EQ(m(1, 2), -1.0);
    CHECK_EQ(m(2, 1), -1.0);
    CHECK_EQ(m(1, 3), 1.0);
    // Nothing tested: the kernel sees NaN and nodata as they are; borders still fill.
    auto none = window3x3(g, -1.0, Window3Rule{CellTest::None, CellTest::None}, centre);
    CHECK(std::isnan(none(3, 3)));
    CHECK_EQ(none(2, 2), 1.0);
    // Row 0 has no full 3x3 window and takes the fill even when no cell tests are made.
    CHECK_EQ(none(0, 2), -1.0);
}

TEST(window_driver_several_outputs_in_one_pass) {
    // Cell (r,c) holds 10r + c, so each output shows which neighbour it read: at (2,3), z1 is
    // (1,2) = 12 and z9 is (3,4) = 34.
    auto g = grid(4, 5, 1.0, [](double r, double c) { return r * 10 + c; });
    auto out = window3x3_n<3>(g, {-1.0, -2.0, kNaN}, Window3Rule{}, [](const Window3& w) {
        return std::array<double, 3>{w.z5, w.z1, w.z9};
    });
    CHECK_EQ(out[0](2, 3), 23.0);
    CHECK_EQ(out[1](2, 3), 12.0);
    CHECK_EQ(out[2](2, 3), 34.0);
    // Each output fills its border with its own fill value and records that value as its nodata:
    // -1, -2 and NaN.
    CHECK_EQ(out[0](0, 0), -1.0);
    CHECK_EQ(out[1](3, 1), -2.0);
    CHECK_EQ(*out[0].nodata(), -1.0);
    CHECK_EQ(*out[1].nodata(), -2.0);
    CHECK(std::isnan(out[2](1, 0)));
}

// ---- running window sums --------------------------------------------------

namespace {
// Sums of (row + 2 col) over the window, lifted from positions.
struct PositionSum {
    using T = SumCount::T;
    // The sum-count pair starts at zero sum and zero count.
    T identity() const { return {0.0, 0.0}; }
    T combine(T a, T b) const { return {a.s + b.s, a.n + b.n}; }
    // Each cell contributes i + 2j with a count of one and ignores the raster's values, so the
    // expected result depends only on which positions the window covers.
    T lift_at(std::size_t i, std::size_t j) const { return {double(i) + 2.0 * double(j), 1.0}; }
};
}  // namespace

TEST(moving_window_lifts_by_position) {
    const std::size_t R = 40, C = 300;
    auto g = random_terrain(R, C, 5);
    for (std::size_t r : {0u, 1u, 3u, 20u}) {
        // The finisher divides sum by count, giving the mean of i + 2j over the window clipped to
        // the grid. Radius 0 covers one cell, and radius 20 spans most rows.
        const auto out = window_reduce(g, WindowShape::square(r), PositionSum{},
                                       [](const SumCount::T& t, std::size_t, std::size_t) { return t.s / t.n; });
        bool ok = true;
        for (std::size_t i = 0; i < R; ++i)
            for (std::size_t j = 0; j < C; ++j) {
                // The ternaries avoid unsigned wrap when i < r. Over a clipped rectangle the mean
                // of i is (i0 + i1)/2 and the mean of 2j is j0 + j1. For example, i = 0 and r = 3
                // give i0 = 0, i1 = 3 and a row mean of 1.5.
                const double i0 = double(i > r ? i - r : 0), i1 = double(std::min(R - 1, i + r));
                const double j0 = double(j > r ? j - r : 0), j1 = double(std::min(C - 1, j + r));
                // Exact equality holds because sums and counts are small integers and the expected
                // value is a half-integer, which s/n reproduces exactly.
                ok = ok && out(i, j) == (i0 + i1) / 2 + (j0 + j1);
            }
        CHECK(ok);
    }
}

TEST(results_do_not_depend_on_thread_count) {
    auto g = random_terrain(300, 280, 9, 0.02);
    // Four outputs on an input with 2% NaN, so the work splits differently between the two runs.
    auto run = [&] {
        return std::vector<RasterF64>{tpi(g, 4).value(), dev(g, 7).value(), vrm(g, 3).value(),
                                      uncertainty(g, 1.0).value().plan_curvature_rmse};
    };
    const auto many = run();
    std::vector<RasterF64> one;
    {
        // The limit lasts only while this object lives, so this block runs on one thread while the
        // run above used the default pool.
        tbb::global_control only(tbb::global_control::max_allowed_parallelism, 1);
        one = run();
    }
    for (std::size_t k = 0; k < many.size(); ++k) CHECK(identical(many[k], one[k]));
}

// ---- curvature ------------------------------------------------------------

TEST(both_derivative_methods_agree_exactly_on_a_quadratic) {
    // Integer coefficients on a unit grid keep every operation exact.
    auto z = grid(9, 10, 1.0, [](double r, double c) {
        // y = -r makes y increase upward as row numbers go down.
        const double x = c, y = -r;
        return 7 + 3 * x - 2 * y + 4 * x * x - 3 * x * y + 2 * y * y;
    });
    for (auto ct : {CurvatureType::General, CurvatureType::Profile, CurvatureType::Plan})
        for (bool simplified : {false, true}) {
            CurvatureParams ey{1.0, ct, DerivativeMethod::EvansYoung, simplified};
            CurvatureParams zt{1.0, ct, DerivativeMethod::ZevenbergenThorne, simplified};
            // The test requires the two methods to give bitwise identical rasters for every
            // curvature type and both simplified settings.
            const auto a = curvature(z, ey).value(), b = curvature(z, zt).value();
            CHECK(identical(a, b));
            // Guards against a vacuous pass, since two all-NaN rasters would also be identical.
            CHECK(!std::isnan(a(4, 4)));
        }
}

TEST(simplified_forms_and_cell_size_factor) {
    // A paraboloid peaking at (2,2), with second derivative -2 in both directions.
    auto dome = grid(5, 5, 1.0, [](double r, double c) { return -((c - 2) * (c - 2) + (r - 2) * (r - 2)); });
    CurvatureParams p{1.0, CurvatureType::General, DerivativeMethod::EvansYoung, true};
    CHECK_EQ(curvature(dome, p).value()(2, 2), 2.0);
    p.cell_size_factor = 2.0;  // L = 2: second derivatives shrink fourfold
    CHECK_EQ(curvature(dome, p).value()(2, 2), 0.5);
    // z = x^2 + x y on a unit grid at x = 1, y = 0: p = 2, q = 1, r = 2, s = 1, t = 0.
    auto z = grid(5, 5, 1.0, [](double r, double c) {
        const double x = c - 1, y = 2 - r;
        return x * x + x * y;
    });
    const Derivatives d{2, 1, 2, 1, 0};
    // g is p^2 + q^2 = 4 + 1; the simplified profile and plan forms are checked as their
    // numerators over it.
    const double g = 5.0;
    CurvatureParams prof{1.0, CurvatureType::Profile, DerivativeMethod::ZevenbergenThorne, true};
    CHECK_NEAR(curvature(z, prof).value()(2, 2), profile_numerator(d) / g, 1e-15);
    CurvatureParams plan{1.0, CurvatureType::Plan, DerivativeMethod::ZevenbergenThorne, true};
    CHECK_NEAR(curvature(z, plan).value()(2, 2), plan_numerator(d) / g, 1e-15);
    // p^2 r = 8, 2 p q s = 4 and q^2 t = 0, so the profile numerator is -12.
    CHECK_EQ(profile_numerator(d), -(4.0 * 2 + 2 * 2 * 1 * 1 + 0));
}

TEST(curvature_reads_a_nodata_neighbour_as_a_value) {
    auto z = grid(5, 5, 1.0, [](double r, double c) { return r * c; });
    z.set_nodata(4.0);  // cell (2,2) holds 4: the centre there is missing
    const auto out = curvature(z, CurvatureParams{}).value();
    // Only the centre is tested against nodata: (1,2) has (2,2) below it yet still gets a value.
    CHECK(std::isnan(out(2, 2)));
    CHECK(!std::isnan(out(1, 2)));
    CHECK(out.crs() == z.crs());
}

TEST(advanced_curvature_names) {
    CHECK(advanced_curvature_from_name("mean_h") == AdvancedCurvature::MeanH);
    CHECK(advanced_curvature_from_name("kr") == AdvancedCurvature::RingKr);
    CHECK(advanced_curvature_from_name("laplacian") == AdvancedCurvature::Laplacian);
    // Names are case sensitive, and unknown names give an empty result.
    CHECK(!advanced_curvature_from_name("Mean_H"));
    CHECK(!advanced_curvature_from_name("rot"));
    CHECK(curvature_type_from_name("tangential") == CurvatureType::Plan);
    // The capitalised Profile does not give the Profile type; it comes back as General.
    CHECK(curvature_type_from_name("Profile") == CurvatureType::General);
}

// ---- error propagation ----------------------------------------------------

namespace {
// sigma * sqrt(sum_i (dk/dz_i)^2) with dk/dz_i by central differences on the
// elevations themselves: independent of the chain rule through p, q, r, s, t.
template <class K>
double brute_force_error(const Window3& w, double L, double sigma, K&& k) {
    // Works on a copy and reaches the nine elevations z1..z9 through z1's address in order, so
    // each one can be nudged in turn.
    double* z[9];
    Window3 v = w;
    double* base = &v.z1;
    for (int i = 0; i < 9; ++i) z[i] = base + i;
    double sum = 0.0;
    // Each elevation moves by plus and minus h and is restored before the next, so each difference
    // isolates one partial derivative.
    for (int i = 0; i < 9; ++i) {
        const double h = 1e-4, keep = *z[i];
        *z[i] = keep + h;
        const double up = k(evans_young(v, L));
        *z[i] = keep - h;
        const double down = k(evans_young(v, L));
        *z[i] = keep;
        const double d = (up - down) / (2 * h);
        sum += d * d;
    }
    // Independent errors of equal size sigma at each cell add in quadrature.
    return sigma * std::sqrt(sum);
}
}  // namespace

TEST(uncertainty_five_maps_closed_forms) {
    auto plane = grid(5, 6, 1.0, [](double, double c) { return c; });
    // With z equal to the column on unit cells, the gradient is 1 eastward. The slope error is the
    // gradient's spread 1/sqrt(6) times d(atan g)/dg = 1/(1+g^2) = 1/2. The aspect error is that
    // spread divided by g = 1.
    const auto u = uncertainty(plane, 1.0).value();
    CHECK_NEAR(u.slope_rmse(2, 2), 1.0 / (std::sqrt(6.0) * 2.0), 1e-15);
    CHECK_NEAR(u.aspect_rmse(2, 2), 1.0 / std::sqrt(6.0), 1e-15);
    // Row 0 and column 0 have no full window, so the maps are NaN there.
    CHECK(std::isnan(u.slope_rmse(0, 2)) && std::isnan(u.plan_curvature_rmse(2, 0)));
    auto flat = grid(4, 4, 1.0, [](double, double) { return 3.0; });
    const auto f = uncertainty(flat, 1.0).value();
    CHECK_NEAR(f.slope_rmse(1, 1), std::atan(std::sqrt(2.0) / 3.0), 1e-15);
    // On a flat window the gradient is zero, so aspect is undefined and its error is NaN.
    CHECK(std::isnan(f.aspect_rmse(1, 1)));
    CHECK_EQ(f.profile_curvature_rmse(1, 1), 0.0);
    CHECK_EQ(f.plan_curvature_rmse(1, 1), 0.0);
    // H of a flat window: dH/dr = dH/dt = -1/2, so the error is sigma * sqrt(sum((c_i + d_i)/6)^2).
    double s = 0.0;
    const double cw[9] = {1, -2, 1, 1, -2, 1, 1, -2, 1}, dw[9] = {1, 1, 1, -2, -2, -2, 1, 1, 1};
    // The sums c_i + d_i are 2 at the corners, -1 at the edges and -4 at the centre. So s = (4*4 +
    // 4*1 + 16)/36 = 1, and the expected error is exactly 1.
    for (int i = 0; i < 9; ++i) s += ((cw[i] + dw[i]) / 6.0) * ((cw[i] + dw[i]) / 6.0);
    CHECK_NEAR(f.mean_curvature_rmse(1, 1), std::sqrt(s), 1e-15);
    // Only the slope map from the slope-only entry point.
    CHECK(identical(uncertainty_slope_rmse(plane, 1.0).value(), u.slope_rmse));
}

TEST(uncertainty_curvature_errors_match_brute_force_propagation) {
    const double L = 10.0, sigma = 0.7;
    auto z = random_terrain(12, 12, 3);
    // Square cells 10 units wide, with a negative row step, so the maps and brute_force_error both
    // use L = 10.
    z.set_transform(GeoTransform{0, 0, L, -L, 0, 0});
    const auto u = uncertainty(z, sigma).value();
    int checked = 0;
    // Only the 10 x 10 interior cells have full windows; checked confirms that all 100 were
    // visited.
    for (std::size_t r = 1; r + 1 < 12; ++r)
        for (std::size_t c = 1; c + 1 < 12; ++c) {
            // The window is laid out row by row, from z1 at top-left to z9 at bottom-right.
            const Window3 w{z(r - 1, c - 1), z(r - 1, c), z(r - 1, c + 1), z(r, c - 1), z(r, c),
                            z(r, c + 1),     z(r + 1, c - 1), z(r + 1, c), z(r + 1, c + 1)};
            const double eh = brute_force_error(w, L, sigma, [](const Derivatives& d) { return mean_curvature(d); });
            const double ev =
                brute_force_error(w, L, sigma, [](const Derivatives& d) { return vertical_curvature(d, 1e-30); });
            const double ek =
                brute_force_error(w, L, sigma, [](const Derivatives& d) { return horizontal_curvature(d, 1e-30); });
            // Tolerances are relative to each expected error because central differences add their
            // own small error.
            CHECK_NEAR(u.mean_curvature_rmse(r, c), eh, 1e-6 * eh);
            CHECK_NEAR(u.profile_curvature_rmse(r, c), ev, 1e-5 * ev);
            CHECK_NEAR(u.plan_curvature_rmse(r, c), ek, 1e-5 * ek);
            const double es = brute_force_error(
                w, L, sigma, [](const Derivatives& d) { return std::atan(std::sqrt(d.p * d.p + d.q * d.q)); });
            CHECK_NEAR(u.slope_rmse(r, c), es, 1e-7 * es);
            ++checked;
        }
    CHECK_EQ(checked, 100);
}

TEST(uncertainty_ignores_nodata_and_rejects_bad_sigma) {
    auto z = grid(4, 4, 1.0, [](double r, double c) { return r + 2 * c; });
    z.set_nodata(z(1, 1));
    // The nodata value equals the value at (1,1), yet the slope error there is still computed, so
    // uncertainty does not treat it as missing.
    CHECK(!std::isnan(uncertainty(z, 1.0).value().slope_rmse(1, 1)));
    // Zero and negative sigma both fail with an Algorithm error whose message carries the kind
    // prefix.
    for (double s : {0.0, -2.0}) {
        const auto e = uncertainty(z, s);
        CHECK(!e.ok());
        CHECK(e.error().kind() == Error::Kind::Algorithm);
        CHECK_EQ(e.error().message(), std::string("Algorithm error: DEM RMSE must be > 0"));
    }
    // A 0 x 3 raster is accepted and yields maps of the same shape rather than an error.
    auto empty = RasterF64::from_vec(Cells<double>{}, 0, 3).value();
    const auto u = uncertainty(empty, 1.0).value();
    CHECK_EQ(u.plan_curvature_rmse.cols(), 3u);
    CHECK_EQ(u.plan_curvature_rmse.rows(), 0u);
}

// ---- position and roughness -----------------------------------------------

TEST(nodata_neighbours_are_left_out_of_window_means) {
    auto z = random_terrain(20, 20, 4);
    auto with_nan = z;
    // The same cell is made missing in two ways: NaN in one copy, the declared nodata value in the
    // other.
    with_nan.at(6, 7) = kNaN;
    auto with_nodata = z;
    with_nodata.at(6, 7) = -9999.0;
    with_nodata.set_nodata(-9999.0);
    for (std::size_t r : {1u, 3u}) {
        // TPI, DEV and TRI must give identical rasters either way at radius 1 and 3, so nodata is
        // dropped from the window just as NaN is.
        CHECK(identical(tpi(with_nan, r).value(), tpi(with_nodata, r).value()));
        CHECK(identical(dev(with_nan, r).value(), dev(with_nodata, r).value()));
        CHECK(identical(tri(with_nan, r).value(), tri(with_nodata, r).value()));
    }
    // The surface area ratio rejects cells next to a nodata value.
    const auto sar = surface_area_ratio(with_nodata, 1).value();
    // (5,6) and (7,8) touch (6,7) diagonally; (5,9) is two columns away.
    CHECK(std::isnan(sar(5, 6)) && std::isnan(sar(7, 8)) && !std::isnan(sar(5, 9)));
    // The log transform treats nodata as missing.
    CHECK(std::isnan(log_transform(with_nodata).value()(6, 7)));
}

TEST(tri_wider_window_matches_direct_sum) {
    auto z = random_terrain(15, 16, 8, 0.05);
    const auto out = tri(z, 2).value();
    for (std::size_t r = 0; r < 15; ++r)
        for (std::size_t c = 0; c < 16; ++c) {
            // Radius 2 needs two cells of margin, so rows 13-14, columns 14-15 and NaN centres
            // expect NaN.
            if (r < 2 || c < 2 || r >= 13 || c >= 14 || std::isnan(z(r, c))) {
                CHECK(std::isnan(out(r, c)));
                continue;
            }
            double s = 0.0;
            int n = 0;
            for (std::size_t a = r - 2; a <= r + 2; ++a)
                for (std::size_t b = c - 2; b <= c + 2; ++b) {
                    // The full 5x5 square minus the centre, skipping NaN neighbours; with none
                    // left the expected value is NaN.
                    if ((a == r && b == c) || std::isnan(z(a, b))) continue;
                    s += (z(a, b) - z(r, c)) * (z(a, b) - z(r, c));
                    ++n;
                }
            CHECK(same(out(r, c), n ? std::sqrt(s / n) : kNaN));
        }
}

TEST(metadata_and_crs) {
    auto z = random_terrain(12, 12, 2);
    z.set_crs(Crs{32611});
    z.set_transform(GeoTransform{100, 200, 30, -30, 0, 0});
    const auto v = vrm(z, 1).value();
    // VRM keeps the transform but drops the CRS, unlike the outputs checked below.
    CHECK(!v.crs().has_value());
    CHECK(v.transform() == z.transform());
    CHECK(std::isnan(*v.nodata()));
    // Every other index keeps both CRS and transform, and all outputs use NaN as nodata.
    for (const auto& g : {tpi(z, 2).value(), dev(z, 2).value(), tri(z, 1).value(), convergence_index(z, 1).value(),
                          surface_area_ratio(z, 1).value(), log_transform(z).value(), shape_index(z).value()}) {
        CHECK(g.crs() == z.crs());
        CHECK(g.transform() == z.transform());
        CHECK(std::isnan(*g.nodata()));
    }
}

TEST(surface_area_ratio_uses_both_pixel_sizes) {
    // z = 2 col + 3 row with 4 m columns and 1.5 m rows: a plane with
    // gradients 0.5 (x) and 2 (y); ratio sqrt(1 + 0.25 + 4).
    auto z = grid(5, 5, 4.0, [](double r, double c) { return 2 * c + 3 * r; });
    // Only a ratio that reads both pixel sizes matches. Treating cells as 4 x 4 would give a y
    // gradient of 3/4 and sqrt(1 + 0.25 + 0.5625).
    z.set_transform(GeoTransform{0, 0, 4.0, -1.5, 0, 0});
    CHECK_NEAR(surface_area_ratio(z, 1).value()(2, 2), std::sqrt(5.25), 1e-14);
}

TEST(error_kinds_and_texts) {
    auto z = random_terrain(5, 5, 1);
    const auto s0 = surface_area_ratio(z, 0), s2 = surface_area_ratio(z, 2);
    // SAR radius errors are of kind Other and carry no prefix, while the Algorithm errors below
    // carry one.
    CHECK(s0.error().kind() == Error::Kind::Other);
    CHECK_EQ(s0.error().message(), std::string("SAR radius must be >= 1"));
    CHECK(s2.error().kind() == Error::Kind::Other);
    CHECK_EQ(s2.error().message(), std::string("Currently only radius=1 (3x3 window) is supported for SAR"));
    const auto ci = convergence_index(z, 0);
    CHECK(ci.error().kind() == Error::Kind::Algorithm);
    CHECK_EQ(ci.error().message(), std::string("Algorithm error: Radius must be > 0"));
    // Two rows cannot hold a 3x3 window, so VRM refuses the grid outright.
    auto thin = random_terrain(2, 10, 1);
    const auto v = vrm(thin, 1);
    CHECK(v.error().kind() == Error::Kind::Algorithm);
    CHECK_EQ(v.error().message(), std::string("Algorithm error: DEM must be at least 3\u00d73 for VRM"));
    // TPI, TRI and DEV accept radius 0: no neighbours, NaN everywhere.
    for (const auto& g : {tpi(z, 0).value(), tri(z, 0).value(), dev(z, 0).value()})
        for (std::size_t i = 0; i < g.size(); ++i) CHECK(std::isnan(g.at_flat(i)));
}

// The exit status is whatever run_tests returns.
int main() { return run_tests(); }
