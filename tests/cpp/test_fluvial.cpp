// Fluvial family, library level: what Python cannot reach (the stream graph
// itself, SipHash against its published vectors, the total-variation
// denoiser against its optimality conditions, parameters Python never sends).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "algorithms/fluvial/fluvial.hpp"
#include "check.hpp"
#include "core/d8.hpp"

using namespace olv;
using namespace olv::fluvial;

namespace {

// Copies v row-major into a rows x cols byte raster and unwraps the result with value(), so each
// caller must pass exactly rows * cols bytes.
RasterU8 bytes(std::size_t rows, std::size_t cols, std::vector<std::uint8_t> v) {
    Cells<std::uint8_t> c(v.begin(), v.end());
    return RasterU8::from_vec(std::move(c), rows, cols).value();
}
// The same as bytes, for a raster of doubles.
RasterF64 floats(std::size_t rows, std::size_t cols, std::vector<double> v) {
    Cells<double> c(v.begin(), v.end());
    return RasterF64::from_vec(std::move(c), rows, cols).value();
}

// True when s minimises 1/2 |s - z|^2 + lambda TV(s): with w_i = -cumsum(z - s)_i / lambda,
// the residuals sum to 0, |w| <= 1 and w_i = sign(s[i+1] - s[i]) where s jumps.
bool tv_optimal(const std::vector<double>& z, const std::vector<double>& s, double lambda, double tol) {
    // cum accumulates the residuals z - s from the left; its negation divided by lambda is the
    // dual value w checked at each gap between samples.
    double cum = 0.0;
    for (std::size_t i = 0; i + 1 < z.size(); ++i) {
        cum += z[i] - s[i];
        // Worked case: z = {0, 2} with lambda = 1 gives s = {1, 1}; at i = 0, cum = -1 so w = 1
        // and jump = 0, which passes, and the final residual sum is -1 + 1 = 0.
        const double w = -cum / lambda, jump = s[i + 1] - s[i];
        if (std::fabs(w) > 1.0 + tol) return false;
        // Only where s actually jumps must w sit at +1 or -1, matching the jump's sign; on flat
        // stretches |w| <= 1 is enough.
        if (std::fabs(jump) > tol && std::fabs(w - (jump > 0 ? 1.0 : -1.0)) > tol) return false;
    }
    cum += z.back() - s.back();
    // The residuals must sum to zero; the bound is scaled by lambda because the loop's w was
    // divided by lambda.
    return std::fabs(cum) <= tol * lambda;
}

}  // namespace

TEST(graph_numbers_nodes_row_major_and_links_by_codes) {
    // 3x3: a confluence at (1,1) fed from (0,0) [code 8] and (0,2) [code 6];
    // (1,1) flows south to (2,1), which flows off the grid; (1,0) is a stream
    // cell pointing at a non-stream cell; (2,2) is 2 (not a stream cell).
    const auto stream = bytes(3, 3, {1, 0, 1, 1, 1, 0, 0, 1, 2});
    // Cells that are not stream cells carry code 0 and are never read as links; the stream cells
    // use the codes named in the layout comment above.
    const auto fdir = bytes(3, 3, {8, 0, 6, 1, 7, 0, 0, 7, 0});
    const auto g = build_stream_graph(stream, fdir).value();
    // Bytes equal to 1 sit at flat indices 0, 2, 3, 4 and 7, so five nodes.
    CHECK_EQ(g.size(), 5u);
    // row_first holds each row's first node plus an end marker: row 0 has nodes 0 and 1, row 1 has
    // nodes 2 and 3, row 2 has node 4, giving {0, 2, 4, 5}.
    CHECK(g.row_first == std::vector<std::size_t>({0, 2, 4, 5}));
    // Nodes are numbered in row-major order, so node 3 is the confluence (1,1).
    CHECK_EQ(g.cells[3].row, 1u);
    CHECK_EQ(g.cells[3].col, 1u);
    CHECK_EQ(g.downstream[0], 3u);
    CHECK_EQ(g.downstream[1], 3u);
    CHECK_EQ(g.downstream[2], 3u);  // (1,0) east to (1,1)
    CHECK_EQ(g.downstream[3], 4u);
    // (2,1) steps south off the grid, so it has no downstream node and counts as an outlet.
    CHECK(g.downstream[4] == kNoNode && g.is_outlet[4]);
    const auto up = g.upstream(3);
    CHECK_EQ(up.size(), 3u);
    // Donors of node 3 come back in ascending node order.
    CHECK(up[0] == 0 && up[1] == 1 && up[2] == 2);
    CHECK(g.upstream(0).empty());
    // Tolerance 0: a diagonal step must be exactly cell size times kSqrt2, and a straight step
    // exactly the cell size.
    CHECK_NEAR(g.step_length(0, 3, 30.0), 30.0 * kSqrt2, 0.0);
    CHECK_NEAR(g.step_length(3, 4, 30.0), 30.0, 0.0);
}

TEST(graph_takes_exactly_the_bytes_equal_to_one) {
    // Every byte value, in rows whose width is not a multiple of eight; the
    // bytes next to 1 (0, 2, 0x81, 0xFF) must not leak into or out of it.
    for (const std::size_t cols : {5u, 8u, 13u, 64u, 67u}) {
        std::vector<std::uint8_t> v(3 * cols);
        // Stepping by 37 modulo 256 spreads many different byte values along each row.
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>((i * 37 + cols) % 256);
        // Every third cell is then forced to 1, which places stream cells at every offset within a
        // row.
        for (std::size_t i = 0; i < v.size(); i += 3) v[i] = 1;
        std::vector<std::size_t> want;
        for (std::size_t i = 0; i < v.size(); ++i)
            if (v[i] == 1) want.push_back(i);
        // All flow codes are 0, so this test checks only which cells become nodes and in what
        // order.
        const auto g = build_stream_graph(bytes(3, cols, v), bytes(3, cols, std::vector<std::uint8_t>(3 * cols, 0))).value();
        CHECK_EQ(g.size(), want.size());
        // The k-th node must sit at the k-th flat index holding 1.
        for (std::size_t k = 0; k < g.size() && k < want.size(); ++k)
            CHECK_EQ(g.cells[k].row * cols + g.cells[k].col, want[k]);
    }
}

TEST(graph_neighbours_not_pointing_at_each_other_stay_apart) {
    // With codes 5, 0 and 1, no cell in this row is linked to another, so each of the three nodes
    // is an outlet.
    const auto g = build_stream_graph(bytes(1, 3, {1, 1, 1}), bytes(1, 3, {5, 0, 1})).value();
    for (std::size_t k = 0; k < 3; ++k) CHECK(g.is_outlet[k]);
    // No byte here equals 1, so the graph is empty even though every flow code is 1.
    CHECK(build_stream_graph(bytes(1, 3, {0, 2, 255}), bytes(1, 3, {1, 1, 1})).value().size() == 0);
}

TEST(graph_shape_error_comes_before_any_node) {
    // Both rasters hold six cells but have transposed shapes; the error names both shapes in
    // (rows, cols) form.
    const auto r = build_stream_graph(bytes(2, 3, {1, 1, 1, 1, 1, 1}), bytes(3, 2, {1, 1, 1, 1, 1, 1}));
    CHECK(!r.ok());
    CHECK_EQ(r.error().message(),
             std::string("stream and flow_dir rasters disagree on shape: stream is (2, 3), flow_dir is (3, 2)"));
}

TEST(pow_memo_returns_exactly_std_pow_on_repeats_and_collisions) {
    // All-one bits form a NaN whose exact bit pattern is also fed to the memo.
    std::uint64_t empty_bits = ~std::uint64_t{0};
    double empty;
    std::memcpy(&empty, &empty_bits, sizeof empty);
    // The cases cover repeats, 1e6 / 1000 (equal to 1000), both signed zeros, a negative base,
    // infinity and NaN.
    const double cases[] = {1000.0, 1000.0, 1e6 / 1000.0, 0.0, -0.0, -2.0, INFINITY, NAN, empty, 1e-300, 2.5e7};
    for (const double y : {0.45, 0.0, -1.0, 2.0}) {
        PowMemo memo(y, 5000);
        // The second pass repeats every input, so its answers come from whatever the memo has
        // kept.
        for (int pass = 0; pass < 2; ++pass) {
            for (const double x : cases) {
                const double want = std::pow(x, y), got = memo(x);
                // Comparing bytes makes NaN results and signed zeros count: each must match
                // std::pow bit for bit, which == cannot test.
                CHECK(std::memcmp(&want, &got, sizeof want) == 0);
            }
            // Far more distinct values than slots: every result still exact.
            std::mt19937_64 rng(7);
            std::uniform_real_distribution<double> area(1e3, 1e9);
            for (int i = 0; i < 50000; ++i) {
                // A third of the inputs are integers from 1000 to 4999, which recur often; the
                // rest are fresh random areas.
                const double x = i % 3 == 0 ? 1000.0 + i % 4000 : area(rng);
                CHECK_EQ(memo(x), std::pow(x, y));
            }
        }
    }
}

TEST(siphash24_matches_the_published_vectors) {
    // Reference vectors of the SipHash paper's implementation: key 00 01 .. 0f,
    // message 00 01 .. (len - 1).
    const std::uint64_t expected[] = {
        0x726fdb47dd0e0e31ULL, 0x74f839c593dc67fdULL, 0x0d6c8009d9a94f5aULL, 0x85676696d7fb7e2dULL,
        0xcf2794e0277187b7ULL, 0x18765564cd99a68dULL, 0xcbc9466e58fee3ceULL, 0xab0200f58b01d137ULL,
        0x93f5f5799a932462ULL, 0x9e0082df0ba9e4b0ULL, 0x7a5dbbc594ddb9f3ULL, 0xf4b32f46226bada7ULL,
        0x751e8fbc860ee5fbULL, 0x14ea5627c0843d90ULL, 0xf723ca908e7af2eeULL, 0xa129ca6149be45e5ULL,
        0x3f2acc7f57c29bdbULL};
    std::uint8_t msg[64];
    for (int i = 0; i < 64; ++i) msg[i] = static_cast<std::uint8_t>(i);
    // The key bytes 00..0f, read as two little-endian 64-bit words.
    const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    for (std::size_t len = 0; len < std::size(expected); ++len) {
        // The first two arguments give 2 compression and 4 finalisation rounds, i.e. SipHash-2-4.
        const auto h = siphash(2, 4, k0, k1, msg, len);
        // Prints the hash that did not match before the check fails.
        if (h != expected[len]) std::fprintf(stderr, "len %zu: %016llx\n", len, (unsigned long long)h);
        CHECK_EQ(h, expected[len]);
    }
}

TEST(bootstrap_hash_reads_little_endian_fields) {
    // A 28-byte message: seed at bytes 0-7, label at 8-11, b from byte 12, j from byte 20, all
    // little-endian, with the unused bytes left zero.
    std::uint8_t msg[28] = {};
    const std::uint64_t seed = 42;
    const std::int32_t label = -3;
    for (int i = 0; i < 8; ++i) msg[i] = static_cast<std::uint8_t>(seed >> (8 * i));
    // -3 cast to uint32 is 0xFFFFFFFD, so the bytes stored are FD FF FF FF.
    for (int i = 0; i < 4; ++i) msg[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(label) >> (8 * i));
    msg[12] = 7;                      // b = 7
    msg[20] = 0x34, msg[21] = 0x12;   // j = 0x1234
    // The reference is SipHash-1-3 with both key words zero.
    CHECK_EQ(bootstrap_hash(seed, label, 7, 0x1234), siphash(1, 3, 0, 0, msg, 28));
}

TEST(tv_denoise_is_optimal_on_random_signals) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> g(0.0, 1.0);
    // Lengths start at 1, so single-sample signals are included.
    std::uniform_int_distribution<int> len(1, 60);
    std::uniform_real_distribution<double> lam(0.01, 3.0);
    for (int trial = 0; trial < 3000; ++trial) {
        std::vector<double> z(static_cast<std::size_t>(len(rng)));
        double level = 0.0;
        // Odd trials build a random walk (steps), even trials plain white noise.
        for (auto& v : z) v = (trial % 2 ? level += g(rng) : g(rng));  // steps and white noise
        const double lambda = lam(rng);
        std::vector<double> s(z.size());
        tv_denoise(z, lambda, s);
        const bool ok = tv_optimal(z, s, lambda, 1e-9);
        if (!ok) std::fprintf(stderr, "trial %d not optimal (n = %zu)\n", trial, z.size());
        CHECK(ok);
    }
}

TEST(tv_denoise_hard_case_returns_the_mean) {
    const std::vector<double> z = {-0.05516874, -0.02823859, 0.08340733};
    std::vector<double> s(3);
    // For these three close values and lambda = 1, the optimum is flat; since residuals sum to
    // zero, that flat level must be the mean.
    tv_denoise(z, 1.0, s);
    const double mean = (z[0] + z[1] + z[2]) / 3.0;
    for (const double v : s) CHECK_NEAR(v, mean, 1e-15);
    std::vector<double> one(1);
    // A single sample has no differences to penalise, so it is returned unchanged.
    tv_denoise(std::vector<double>{5.0}, 2.0, one);
    CHECK_EQ(one[0], 5.0);
}

TEST(theta_grid_has_seventeen_rounded_values) {
    const auto t = theta_grid(0.1, 0.9, 0.05);
    // (0.9 - 0.1) / 0.05 = 16 steps, giving 17 values with both ends included.
    CHECK_EQ(t.size(), 17u);
    CHECK_EQ(t.front(), 0.1);
    // Exact equality requires each value to land on the decimal grid, not drift through repeated
    // addition.
    CHECK_EQ(t[3], 0.25);
    CHECK_EQ(t.back(), 0.9);
}

TEST(library_parameters_python_never_sends_are_refused) {
    const auto stream = bytes(1, 3, {1, 1, 1});
    const auto fdir = bytes(1, 3, {1, 1, 0});
    const auto acc = floats(1, 3, {1, 2, 3});
    const auto dem = floats(1, 3, {3, 2, 1});
    // The last field, edge_nodes, is 0 here, which the message below names.
    const KnickpointParams kp{0.45, 0.5, 1.0, 10.0, 1.0, 0};
    const auto k = knickpoint_detection(stream, fdir, acc, dem, kp);
    CHECK(!k.ok() && k.error().message() == "KnickpointParams.edge_nodes must be > 0 (got 0)");

    RasterI32 labels = RasterI32::from_vec(Cells<std::int32_t>{1, 1, 1}, 1, 3).value();
    ConcavityParams cp{{0.1, 0.9}, 1e-18, 0, 1.0, 42, 1};
    auto c = concavity_index(stream, fdir, acc, dem, labels, cp);
    // A step of 1e-18 is refused with this message, and the number is printed in shortest form.
    CHECK(!c.ok() && c.error().message() == "ConcavityParams.theta_step must be > 0 (got 1e-18)");
    cp.theta_step = 0.05;
    // Range bounds must be finite numbers: first an infinite high bound, then a NaN low bound.
    cp.theta_range = {0.1, INFINITY};
    c = concavity_index(stream, fdir, acc, dem, labels, cp);
    CHECK(!c.ok() && c.error().message() == "ConcavityParams.theta_range invalid: low=0.1 high=inf");
    cp.theta_range = {NAN, 0.9};
    c = concavity_index(stream, fdir, acc, dem, labels, cp);
    CHECK(!c.ok() && c.error().message() == "ConcavityParams.theta_range invalid: low=nan high=0.9");
}

TEST(divide_minimum_length_must_be_a_number_at_least_zero) {
    RasterI32 labels = RasterI32::from_vec(Cells<std::int32_t>{1, 2}, 1, 2).value();
    const auto dem = floats(1, 2, {1, 2});
    auto r = divide_migration(labels, dem, nullptr, dem, 1.0, NAN);
    // NaN fails a ">= 0" test, so it is refused like a negative value.
    CHECK(!r.ok() && r.error().message() == "DivideMigrationParams.min_divide_length_m must be >= 0 (got nan)");
    r = divide_migration(labels, dem, nullptr, dem, 1.0, -5.0);
    CHECK(!r.ok() && r.error().message() == "DivideMigrationParams.min_divide_length_m must be >= 0 (got -5)");
    r = divide_migration(labels, dem, nullptr, dem, 1.0, 0.0);
    // Zero is accepted: the two side-by-side labels give one divide made of one cell pair.
    CHECK(r.ok() && r.value().size() == 1 && r.value()[0].n_pairs == 1);
}

TEST(grid_search_skips_non_finite_pairs_and_falls_back_to_the_first_theta) {
    // Two thetas, four nodes (node-major chi): z is exactly linear in the
    // second theta's chi once its NaN pair is left out.
    const std::vector<double> chi = {0, 0, 1, 1, 2, NAN, 4, 3, 3, 4};
    // With the second theta, chi is {0, 1, NaN, 3, 4}; dropping node 2 leaves z = 10 + 2 * chi
    // exactly. With the first theta, chi is {0, 1, 2, 4, 3}, which does not fit a straight line.
    const std::vector<double> z = {10, 12, 14, 16, 18};
    const std::vector<double> thetas = {0.3, 0.6};
    std::vector<std::size_t> all = {0, 1, 2, 3, 4};
    auto [best, rmse] = grid_search_theta(chi, z, thetas, all);
    CHECK_EQ(best, 0.6);
    CHECK_NEAR(rmse, 0.0, 1e-12);
    // Two nodes give at most two finite pairs per theta, below the three a fit needs.
    std::vector<std::size_t> two = {0, 1};  // fewer than 3 pairs: no fit, the first theta
    const auto none = grid_search_theta(chi, z, thetas, two);
    CHECK(std::isinf(none.second) && none.first == 0.3);
}

TEST(median_and_relief_of_finite_values) {
    // Non-finite values are dropped, leaving {1, 2, 3}.
    CHECK_EQ(median_of({3.0, NAN, 1.0, 2.0, INFINITY}), 2.0);
    // With an even count, the two middle values are averaged: (2 + 3) / 2.
    CHECK_EQ(median_of({4.0, 1.0, 3.0, 2.0}), 2.5);
    CHECK(std::isnan(median_of({NAN})));
    const auto dem = floats(2, 2, {1.0, NAN, 5.0, 2.0});
    // The window around (0,0) covers all four cells here; skipping the NaN, the relief is 5 - 1 =
    // 4.
    CHECK_EQ(local_relief(dem, 0, 0), 4.0);
    CHECK(std::isnan(local_relief(floats(1, 1, {NAN}), 0, 0)));
}

TEST(messages_print_numbers_in_shortest_form) {
    // Whole numbers print with no decimal point or trailing zeros.
    CHECK_EQ(shortest(0.0), std::string("0"));
    CHECK_EQ(shortest(-250.0), std::string("-250"));
    CHECK_EQ(shortest(0.5), std::string("0.5"));
    // 0.1 prints as the shortest text that reads back to the same double, not as its full decimal
    // expansion.
    CHECK_EQ(shortest(0.1), std::string("0.1"));
}

// The result of run_tests becomes the process exit status.
int main() { return run_tests(); }
