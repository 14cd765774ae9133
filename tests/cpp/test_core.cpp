// Raster core: from_vec, with_same_meta, the missing-cell test, neighbourhoods, errors, the pool's serial scope,
// the byte-row scans.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "check.hpp"
#include "core/bytescan.hpp"
#include "core/error.hpp"
#include "core/fastmath.hpp"
#include "core/grid.hpp"
#include "core/neighborhood.hpp"
#include "core/parallel.hpp"
#include "core/window3.hpp"

using namespace olv;

// Covers the raster core: building RasterF64 from cells and what metadata it starts with, the
// missing-value test, copying of borrowed buffers before writing, neighbourhood offsets, Error
// message texts, the window3x3 driver, fastmath::atan, SerialScope in the thread pool, and the
// byte-scan helpers. Where an optimised routine is checked, it is compared with a plain loop over
// many sizes, offsets or inputs rather than against a few fixed answers.
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(any_nan_finds_one_nan_anywhere_and_only_nan) {
    // Lengths 0-11 cover the empty case and short tails of every length; NaN of either sign is
    // placed at each position in turn.
    for (std::size_t n = 0; n < 12; ++n) {
        std::vector<double> v(n, 1.0);
        CHECK(!any_nan(v.data(), n));
        for (std::size_t j = 0; j < n; ++j) {
            v[j] = std::nan("");
            CHECK(any_nan(v.data(), n));
            v[j] = -std::nan("");
            CHECK(any_nan(v.data(), n));
            // Infinities, the largest finite value and negative zero must not count as NaN.
            for (double other : {kInf, -kInf, DBL_MAX, -0.0}) {
                v[j] = other;
                CHECK(!any_nan(v.data(), n));
            }
            v[j] = 1.0;
        }
    }
}

TEST(from_vec_shape_and_defaults) {
    // The arguments are cells, rows 2 and columns 3, stored row-major, so cell (1, 0) is the
    // fourth value, 4.
    auto r = RasterF64::from_vec(Cells<double>{1, 2, 3, 4, 5, 6}, 2, 3);
    CHECK(r.ok());
    CHECK_EQ(r->cell_size(), 1.0);
    CHECK(r->transform() == (GeoTransform{0, 0, 1, -1, 0, 0}));
    CHECK_EQ((*r)(1, 0), 4.0);
    CHECK(!r->crs().has_value());
    CHECK(!r->nodata().has_value());
}

TEST(from_vec_wrong_length_names_columns_first) {
    auto r = RasterF64::from_vec(Cells<double>{1, 2, 3, 4, 5}, 2, 3);
    CHECK(!r.ok());
    CHECK(r.error().kind() == Error::Kind::InvalidDimensions);
    // The message puts columns before rows: 3x2 for a 2-row, 3-column request.
    CHECK_EQ(r.error().message(), std::string("Invalid raster dimensions: 3x2"));
}

TEST(from_vec_empty) {
    // Zero rows with five columns is a valid, empty raster.
    auto r = RasterF64::from_vec(Cells<double>{}, 0, 5);
    CHECK(r.ok());
    CHECK_EQ(r->rows(), 0u);
    CHECK_EQ(r->cols(), 5u);
}

TEST(with_same_meta_copies_transform_and_crs_not_nodata) {
    auto r = RasterF64::from_vec(Cells<double>{1, 2, 3, 4}, 2, 2).value();
    r.set_nodata(-9999.0);
    r.set_crs(Crs{32633});
    r.set_transform(GeoTransform{10, 20, 30, -30, 0, 0});
    // The new grid has its own cell type and is zero-filled; it carries the transform and the CRS
    // but no nodata.
    auto out = r.with_same_meta<std::uint8_t>(2, 2);
    CHECK_EQ(out.crs()->epsg.value(), 32633u);
    CHECK(!out.nodata().has_value());
    CHECK(out.transform() == r.transform());
    CHECK_EQ(int(out(1, 1)), 0);
}

TEST(missing_cell_test_uses_absolute_epsilon) {
    auto r = RasterF64::from_vec(Cells<double>{0}, 1, 1).value();
    // With no nodata set, only NaN is missing, so a tiny value counts as data.
    CHECK(!r.is_missing_value(1e-17));
    CHECK(r.is_missing_value(std::nan("")));
    r.set_nodata(0.0);
    // With nodata 0 the absolute tolerance admits 1e-17 but not 1e-15.
    CHECK(r.is_missing_value(1e-17));
    CHECK(!r.is_missing_value(1e-15));
}

TEST(borrowed_grid_is_copied_before_writing) {
    double buf[4] = {1, 2, 3, 4};
    auto r = RasterF64::borrow(buf, 2, 2);
    // Writing through at() copies the borrowed buffer first, so the caller's array stays as it
    // was.
    r.at(0, 0) = 9;
    CHECK_EQ(buf[0], 1.0);
    CHECK_EQ(r(0, 0), 9.0);
    RasterF64 copy = RasterF64::borrow(buf, 2, 2);
    // Copying a borrowed raster gives an owned deep copy.
    RasterF64 deep = copy;
    CHECK(!deep.borrowed());
    CHECK(deep.data() != buf);
}

TEST(neighborhood_offsets_row_major) {
    using V = std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>>;
    // Offsets are (row, column) pairs in row-major order, including the centre.
    CHECK(Neighborhood::von_neumann().offsets() == (V{{-1, 0}, {0, -1}, {0, 0}, {0, 1}, {1, 0}}));
    CHECK(Neighborhood::circle(1).offsets() == Neighborhood::von_neumann().offsets());
    // Radius 2 keeps the 13 offsets with row² + column² ≤ 4, which is the 5 x 5 square less the 12
    // cells outside that limit.
    CHECK_EQ(Neighborhood::circle(2).offsets().size(), 13u);
    CHECK(Neighborhood::square(1).offsets() == Neighborhood::moore3x3().offsets());
    CHECK_EQ(Neighborhood::moore5x5().offsets().size(), 25u);
}

TEST(error_messages) {
    // Expected rows and columns are printed first, then the actual ones.
    CHECK_EQ(Error::size_mismatch(10, 10, 10, 9).message(), std::string("Raster size mismatch: expected (10, 10), got (10, 9)"));
    CHECK_EQ(Error::algorithm("Focal radius must be > 0").message(), std::string("Algorithm error: Focal radius must be > 0"));
    CHECK_EQ(Error::invalid_parameter("radius", "0", "must be > 0").message(),
             std::string("Invalid parameter: radius = 0 (must be > 0)"));
    CHECK_EQ(Error::index_out_of_bounds(1, 2, 3, 4).message(), std::string("Index out of bounds: (1, 2) in raster of size (3, 4)"));
    CHECK_EQ(Error::crs_mismatch("EPSG:1", "EPSG:2").message(), std::string("CRS mismatch: EPSG:1 vs EPSG:2"));
    CHECK_EQ(Error::unsupported_data_type("f16").message(), std::string("Unsupported data type: f16"));
    CHECK_EQ(Error::no_data_not_set().message(), std::string("No data value not set"));
    CHECK_EQ(Error::io("disk").message(), std::string("I/O error: disk"));
    CHECK_EQ(Error::other("plain").message(), std::string("plain"));
}

TEST(window_driver_nodata_centre_and_neighbour) {
    // 4x4 grid, nodata 5: the centre equal to nodata is skipped, a neighbour
    // equal to nodata is used as a value.
    Cells<double> v(16, 1.0);
    // In a 4-column grid, flat index 5 is (1, 1).
    v[5] = 5.0;  // (1,1)
    auto r = RasterF64::from_vec(std::move(v), 4, 4).value();
    r.set_nodata(5.0);
    // The fill value -7 goes to skipped cells and borders and becomes the output's nodata.
    auto out = window3x3(r, -7.0, [](const Window3& w) { return w.z1 + w.z5 + w.z9; });
    CHECK_EQ(out(1, 1), -7.0);
    // At (2, 2) the up-left neighbour is the nodata cell (1, 1), yet its 5 is summed with the
    // centre and the down-right neighbour.
    CHECK_EQ(out(2, 2), 5.0 + 1.0 + 1.0);
    CHECK_EQ(out(0, 0), -7.0);
    CHECK_EQ(*out.nodata(), -7.0);
    // Two rows leave no interior cell, so every output cell is the fill value.
    auto small = RasterF64::from_vec(Cells<double>(20, 1.0), 2, 10).value();
    auto o2 = window3x3(small, 3.0, [](const Window3&) { return 0.0; });
    for (std::size_t i = 0; i < 20; ++i) CHECK_EQ(o2.at_flat(i), 3.0);
}

TEST(fastmath_atan_within_two_ulp_in_every_range) {
    // Below 0.66, up to tan(3 pi / 8), above it, the limits, and NaN.
    for (double x : {0.0, -0.0, 1e-300, 0.3, 0.6599, 0.66, 0.6601, 1.0, 2.4142, 2.41421356237309504880, 2.4143, 7.5,
                     1e10, 1e300, kInf}) {
        for (double s : {1.0, -1.0}) {
            const double got = fastmath::atan(s * x), want = std::atan(s * x);
            // The tolerance is two units in the last place of the expected value; the 1e-300 term
            // keeps a nonzero bound when the expected value is zero.
            CHECK_NEAR(got, want, 2.0 * std::fabs(std::nextafter(want, 0.0) - want) + 1e-300);
            // The sign of zero must match the standard function.
            CHECK_EQ(std::signbit(got), std::signbit(want));
        }
    }
    CHECK(std::isnan(fastmath::atan(std::nan(""))));
}

TEST(window_driver_matches_a_direct_loop_across_column_blocks_and_nan_rows) {
    // Wide enough for several column blocks; row 4 holds a NaN, so rows 3-5
    // take the careful path and the rest the fast one.
    const std::size_t rows = 9, cols = 1301;
    Cells<double> v(rows * cols);
    // The values are multiples of 0.25 from 0 to 249.75, shuffled by the factor 7919 modulo 1000.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>((i * 7919) % 1000) * 0.25;
    v[4 * cols + 700] = std::nan("");
    auto r = RasterF64::from_vec(std::move(v), rows, cols).value();
    auto kernel = [](const Window3& w) { return (w.z1 - 2.0 * w.z5) * w.z9 + w.z3 * w.z7 - w.z2 * w.z8 + w.z4 / w.z6; };
    auto out = window3x3(r, -1.0, kernel);
    // The same grid with its output streamed past the caches.
    const std::size_t saved = detail::set_stream_threshold_bytes(0);
    auto streamed = window3x3(r, -1.0, kernel);
    detail::set_stream_threshold_bytes(saved);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < cols; ++j) {
            double want = -1.0;
            // The reference keeps the fill on border cells and computes interior cells only when
            // window_passes accepts them under the default rule.
            if (i > 0 && j > 0 && i + 1 < rows && j + 1 < cols) {
                const Window3 w = window_at(r, i, j);
                if (window_passes(r, Window3Rule{}, w)) want = kernel(w);
            }
            for (const double got : {out(i, j), streamed(i, j)})
                differ += !(got == want || (std::isnan(got) && std::isnan(want)));
        }
    }
    CHECK_EQ(differ, std::size_t{0});
    CHECK_EQ(out(4, 700), -1.0);   // NaN centre
    CHECK_EQ(out(3, 699), -1.0);   // NaN neighbour
    CHECK(out(3, 697) != -1.0);    // two columns away: computed
    CHECK(out(2, 700) != -1.0);    // two rows away: computed
}

TEST(serial_scope_runs_every_band_and_task_on_the_calling_thread) {
    const auto me = std::this_thread::get_id();
    for (const bool serial : {true, false}) {
        // With true, parallel_rows and parallel_tasks must run every band and task on the calling
        // thread; with false the same work must still reach every row and task exactly once.
        olv::SerialScope scope(serial);
        std::vector<int> seen(4000, 0);
        std::atomic<int> elsewhere{0};
        olv::parallel_rows(seen.size(), 100000, [&](std::size_t b, std::size_t e) {
            for (std::size_t r = b; r < e; ++r) ++seen[r];
            if (std::this_thread::get_id() != me) ++elsewhere;
        });
        std::vector<int> tasks(64, 0);
        olv::parallel_tasks(tasks.size(), [&](std::size_t k) {
            ++tasks[k];
            if (std::this_thread::get_id() != me) ++elsewhere;
        });
        CHECK(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
        CHECK(std::all_of(tasks.begin(), tasks.end(), [](int n) { return n == 1; }));
        if (serial) {
            CHECK_EQ(elsewhere.load(), 0);
            // Inside a serial scope the pool reports a single worker.
            CHECK_EQ(olv::worker_count(), std::size_t{1});
        }
    }
    // Once the scope has ended there is still at least one worker.
    CHECK(olv::worker_count() >= 1);
}

TEST(byte_scans_find_exactly_the_ones_at_every_length_and_offset) {
    // Bytes near 1 in value or in bits (0, 2, 3, 0x81, 0xFF, 0x7F) must not
    // count; rows of every length up to 200 start at every offset within a word.
    std::mt19937_64 rng(21);
    // Only the first seven entries are drawn below, so the value 1 comes from the pool only
    // through its second entry.
    const std::uint8_t pool[] = {0, 1, 2, 3, 0x81, 0xFF, 0x7F, 1, 1};
    std::vector<std::uint8_t> bytes(300);
    for (int trial = 0; trial < 40; ++trial) {
        const std::size_t dense = trial % 4;  // 0: sparse ones .. 3: mostly ones
        // A byte is 1 with chance (2 * dense + 1) / 8; otherwise it is drawn from the pool.
        for (auto& b : bytes) b = rng() % 8 < 2 * dense + 1 ? 1 : pool[rng() % 7];
        // Offsets 0-7 start rows at every alignment within an eight-byte word, and the length step
        // varies with the trial.
        for (std::size_t offset = 0; offset < 8; ++offset)
            for (std::size_t n = 0; n <= 200; n += 1 + trial % 7) {
                const std::uint8_t* row = bytes.data() + offset;
                std::vector<std::size_t> want, got;
                for (std::size_t i = 0; i < n; ++i)
                    if (row[i] == 1) want.push_back(i);
                // for_each_one must report the index of each byte equal to 1, in ascending order.
                for_each_one(row, n, [&](std::size_t i) { got.push_back(i); });
                CHECK(got == want);
                // The same ones as bit positions, 64 bytes at a time.
                std::vector<std::uint32_t> at;
                for (std::size_t base = 0; base < n; base += 64) {
                    std::uint32_t slots[72];
                    // Bit i of the mask is set when byte base + i equals 1; set_bit_positions
                    // writes base plus each set bit's position into slots and returns how many it
                    // wrote.
                    const std::uint64_t mask = ones_mask(row + base, std::min<std::size_t>(64, n - base));
                    const std::size_t k = set_bit_positions(mask, static_cast<std::uint32_t>(base), slots);
                    CHECK_EQ(k, static_cast<std::size_t>(std::popcount(mask)));
                    at.insert(at.end(), slots, slots + k);
                }
                CHECK(std::equal(at.begin(), at.end(), want.begin(), want.end()));
            }
    }
    // Every one of the 256 byte values in every lane of a word.
    for (int v = 0; v < 256; ++v)
        for (int lane = 0; lane < 8; ++lane) {
            std::uint8_t w[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            w[lane] = static_cast<std::uint8_t>(v);
            // Only a byte equal to exactly 1 sets its lane's bit.
            CHECK_EQ(ones_mask8(w), v == 1 ? std::uint64_t{1} << lane : std::uint64_t{0});
        }
}

int main() { return run_tests(); }
