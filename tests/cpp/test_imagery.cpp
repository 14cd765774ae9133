// Library-level imagery behaviour that Python does not reach: nodata values on
// the bands (epsilon test for the indices, exact test for the SAR tools), the
// library band order of bsi, output metadata and thread-count independence.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <tbb/global_control.h>

#include "algorithms/imagery/imagery.hpp"
#include "check.hpp"
#include "core/parallel.hpp"

using namespace olv;
using namespace olv::imagery;

// Builds a raster from the listed values in the order from_vec reads them; value() unwraps the
// result, so the list must hold exactly rows * cols values.
static RasterF64 grid(std::size_t rows, std::size_t cols, std::initializer_list<double> values) {
    Cells<double> v(values);
    return RasterF64::from_vec(std::move(v), rows, cols).value();
}

// Constant raster, used where a test needs only a shape or one uniform band value.
static RasterF64 filled(std::size_t rows, std::size_t cols, double value) {
    return RasterF64::from_vec(Cells<double>(rows * cols, value), rows, cols).value();
}

// Gamma(shape 1, scale 0.1) draws give positive values around 0.1, and the fixed seed makes each
// grid repeatable, so two seeds give two independent bands.
static RasterF64 random_grid(std::size_t rows, std::size_t cols, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::gamma_distribution<double> speckle(1.0, 0.1);
    Cells<double> v(rows * cols);
    for (auto& x : v) x = speckle(rng);
    // Every 97th flat cell becomes NaN, starting at index 0, so cell (0, 0) is always NaN; the Lee
    // test below relies on that.
    for (std::size_t i = 0; i < v.size(); i += 97) v[i] = std::nan("");
    return RasterF64::from_vec(std::move(v), rows, cols).value();
}

static bool same_bits(const RasterF64& a, const RasterF64& b) {
    return a.rows() == b.rows() && a.cols() == b.cols() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(index_nodata_uses_the_epsilon_test) {
    // Band a has nodata 0: 1e-17 is missing, 1e-15 is a value; band b has none.
    auto a = grid(1, 4, {1e-17, 1e-15, 0.0, 0.5});
    // With nodata 0 the index tools treat values within a small tolerance of it as missing: 1e-17
    // falls inside that tolerance, 1e-15 does not.
    a.set_nodata(0.0);
    auto b = grid(1, 4, {0.5, 0.5, 0.5, 0.0});
    // The result is (a - b) / (a + b) per cell, as the checks below and the reference formula in
    // the large-output test show.
    auto out = normalized_difference(a, b).value();
    CHECK(std::isnan(out(0, 0)));
    CHECK_NEAR(out(0, 1), (1e-15 - 0.5) / (1e-15 + 0.5), 1e-16);
    CHECK(std::isnan(out(0, 2)));
    // Last cell: (0.5 - 0.0) / (0.5 + 0.0) = 1 exactly; b has no nodata, so its 0.0 is data.
    CHECK_EQ(out(0, 3), 1.0);
    // The nodata of the second band counts too.
    auto c = grid(1, 4, {-9999.0, -9999.0 + 1e-9, 0.2, 0.2});
    c.set_nodata(-9999.0);
    auto out2 = normalized_difference(filled(1, 4, 0.5), c).value();
    CHECK(std::isnan(out2(0, 0)));
    CHECK(!std::isnan(out2(0, 1)));
}

TEST(index_output_takes_first_band_metadata_and_nan_nodata) {
    auto a = filled(2, 3, 0.6);
    // Band a carries a transform, a CRS and nodata -1; band b carries a different CRS that must
    // not reach the output.
    a.set_transform(GeoTransform{500000, 4000000, 20, -20, 0, 0});
    a.set_crs(Crs{32629});
    a.set_nodata(-1.0);
    auto b = filled(2, 3, 0.2);
    b.set_crs(Crs{4326});
    // Every index function, including the three- and four-band ones, must copy the first band's
    // transform and CRS and set NaN as output nodata, whatever nodata the inputs had.
    for (auto out : {normalized_difference(a, b).value(), evi2(a, b).value(), msavi(a, b).value(),
                     reci(a, b).value(), savi(a, b, 0.5).value(), evi(a, b, b, EviParams{}).value(),
                     bsi(a, b, b, b).value()}) {
        CHECK(out.transform() == a.transform());
        CHECK_EQ(out.crs()->epsg.value(), 32629u);
        CHECK(out.nodata().has_value() && std::isnan(*out.nodata()));
        CHECK_EQ(out.rows(), 2u);
        CHECK_EQ(out.cols(), 3u);
    }
}

TEST(bsi_library_order_is_swir_red_nir_blue) {
    auto out = bsi(filled(1, 1, 0.3), filled(1, 1, 0.4), filled(1, 1, 0.1), filled(1, 1, 0.05)).value();
    // Library order is swir, red, nir, blue: ((0.3 + 0.4) - (0.1 + 0.05)) / ((0.3 + 0.4) + (0.1 +
    // 0.05)) = 0.55 / 0.85.
    CHECK_NEAR(out(0, 0), (0.7 - 0.15) / 0.85, 1e-15);
    // Size check in library argument order: red (second) is reported before nir (third).
    auto err = bsi(filled(3, 4, 1), filled(3, 5, 1), filled(3, 6, 1), filled(3, 4, 1));
    CHECK(!err.ok());
    CHECK(err.error().kind() == Error::Kind::SizeMismatch);
    CHECK_EQ(err.error().message(), std::string("Raster size mismatch: expected (3, 4), got (3, 5)"));
    // In evi the third band is the first that differs, so its shape (2, 4) appears in the message.
    auto err2 = evi(filled(3, 4, 1), filled(3, 4, 1), filled(2, 4, 1), EviParams{});
    CHECK_EQ(err2.error().message(), std::string("Raster size mismatch: expected (3, 4), got (2, 4)"));
}

TEST(sar_nodata_is_an_exact_test) {
    // nodata 0: the SAR tools treat 1e-17 as a value (the indices would not).
    auto r = grid(1, 4, {0.0, 1e-17, 100.0, std::nan("")});
    // Same nodata as in the index test, but here only an exact match is missing, so 1e-17 gives 10
    // * log10(1e-17) = -170 dB.
    r.set_nodata(0.0);
    auto db = linear_to_db(r).value();
    CHECK(std::isnan(db(0, 0)));
    CHECK_NEAR(db(0, 1), -170.0, 1e-12);
    // 10 * log10(100) = 20 dB; the NaN cell stays NaN and the output nodata is NaN.
    CHECK_NEAR(db(0, 2), 20.0, 1e-14);
    CHECK(std::isnan(db(0, 3)));
    CHECK(std::isnan(*db.nodata()));

    // nextafter gives the closest double above -9999, the smallest step away from the nodata value
    // that is still data.
    auto d = grid(1, 3, {-9999.0, std::nextafter(-9999.0, 0.0), -10.0});
    d.set_nodata(-9999.0);
    auto lin = db_to_linear(d).value();
    CHECK(std::isnan(lin(0, 0)));
    CHECK_EQ(lin(0, 1), 0.0);  // 10^-999.9 underflows to 0: a value, not nodata
    // -10 dB is 10^(-10 / 10) = 0.1.
    CHECK_NEAR(lin(0, 2), 0.1, 1e-16);

    // With true, cells below -15 dB get 1 and the others 0; missing cells and the mask's nodata
    // are 255. So the value one step above -9999 gives 1 and -10 gives 0.
    auto mask = sar_water_mask(d, true, -15.0).value();
    CHECK_EQ(int(mask(0, 0)), 255);
    CHECK_EQ(int(mask(0, 1)), 1);
    CHECK_EQ(int(mask(0, 2)), 0);
    CHECK_EQ(int(*mask.nodata()), 255);
    // With false the 0 and 1 swap, while missing cells keep 255.
    auto above = sar_water_mask(d, false, -15.0).value();
    CHECK_EQ(int(above(0, 0)), 255);
    CHECK_EQ(int(above(0, 1)), 0);
    CHECK_EQ(int(above(0, 2)), 1);
}

TEST(water_mask_keeps_metadata) {
    auto r = filled(2, 2, -20.0);
    r.set_crs(Crs{32643});
    r.set_transform(GeoTransform{1, 2, 10, -10, 0, 0});
    // -20 dB is below -15, so every cell is water (1), and the CRS and transform carry over from
    // the input.
    auto mask = sar_water_mask(r, true, -15.0).value();
    CHECK_EQ(mask.crs()->epsg.value(), 32643u);
    CHECK(mask.transform() == r.transform());
    CHECK_EQ(int(mask(1, 1)), 1);
}

TEST(lee_nodata_cells_leave_the_window_like_nan) {
    auto with_nan = random_grid(23, 31, 1);
    auto with_nodata = with_nan;
    double* p = with_nodata.mutable_data();
    for (std::size_t i = 0; i < with_nodata.size(); ++i)
        if (std::isnan(p[i])) p[i] = -1.0;
    with_nodata.set_nodata(-1.0);
    auto a = lee_filter(with_nan, 5, 2.0).value();
    // A bit-identical result means nodata cells drop out of the filter window exactly as NaN cells
    // do.
    auto b = lee_filter(with_nodata, 5, 2.0).value();
    CHECK(same_bits(a, b));
    // Cell (0, 0) is NaN in the input, so it stays NaN in the output.
    CHECK(std::isnan(b(0, 0)));
    CHECK(std::isnan(*b.nodata()));
    // A value next to nodata but not equal to it is used.
    auto c = grid(1, 3, {-1.0, std::nextafter(-1.0, 0.0), 2.0});
    c.set_nodata(-1.0);
    auto out = lee_filter(c, 3, 1.0).value();
    CHECK(std::isnan(out(0, 0)));
    CHECK(!std::isnan(out(0, 1)));
}

TEST(lee_errors_are_plain_messages) {
    auto g = filled(4, 4, 1.0);
    // Window 4 is even and is rejected with kind Other.
    auto e1 = lee_filter(g, 4, 1.0);
    CHECK(e1.error().kind() == Error::Kind::Other);
    CHECK_EQ(e1.error().message(), std::string("window_size must be an odd number >= 3"));
    auto e2 = lee_filter(g, 3, 0.0);
    CHECK(e2.error().kind() == Error::Kind::Other);
    CHECK_EQ(e2.error().message(), std::string("looks (ENL) must be positive"));
    // SIZE_MAX is odd and at least 3, so it passes the window check and the call succeeds on a 4x4
    // grid.
    CHECK(lee_filter(g, std::numeric_limits<std::size_t>::max(), 1.0).ok());
}

TEST(results_do_not_depend_on_thread_count) {
    auto a = random_grid(700, 513, 2);
    auto b = random_grid(700, 513, 3);
    // These first results use TBB's default parallelism.
    auto many_lee = lee_filter(a, 7, 1.5).value();
    auto many_nd = normalized_difference(a, b).value();
    auto many_msavi = msavi(a, b).value();
    {
        // global_control caps TBB at one thread until it is destroyed at the end of the block;
        // each result must match the parallel one bit for bit.
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        CHECK(same_bits(many_lee, lee_filter(a, 7, 1.5).value()));
        CHECK(same_bits(many_nd, normalized_difference(a, b).value()));
        CHECK(same_bits(many_msavi, msavi(a, b).value()));
    }
}

TEST(large_outputs_match_the_cellwise_formula) {
    // Over 8 MB of output, stored normally and (with the streaming size set
    // below it) computed in blocks and streamed out; an odd width puts row
    // bands at every alignment.
    auto a = random_grid(1051, 1001, 4);
    auto b = random_grid(1051, 1001, 5);
    // The stream threshold is process-wide state, so it is saved here and restored after the loop.
    const std::size_t saved = detail::stream_threshold_bytes();
    // 8 << 20 is 8,388,608 bytes, below the 1051 * 1001 * 8 = 8,416,408 output bytes, so the first
    // pass streams; the all-ones size_t never streams.
    for (std::size_t threshold : {std::size_t{8} << 20, ~std::size_t{0}}) {
        detail::set_stream_threshold_bytes(threshold);
        auto out = normalized_difference(a, b).value();
        std::size_t bad = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const double x = a.at_flat(i), y = b.at_flat(i);
            const double want =
                std::fabs(x + y) < 1e-10 || std::isnan(x) || std::isnan(y) ? std::nan("") : (x - y) / (x + y);
            const double got = out.at_flat(i);
            // A cell counts as bad unless the values are equal or both NaN, because NaN compares
            // unequal to itself.
            if (!(got == want || (std::isnan(got) && std::isnan(want)))) ++bad;
        }
        CHECK_EQ(bad, 0u);
        // The one-thread cap lasts to the end of each loop pass, so both thresholds are also
        // checked against a single-thread run.
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        CHECK(same_bits(out, normalized_difference(a, b).value()));
    }
    detail::set_stream_threshold_bytes(saved);
}

int main() { return run_tests(); }
