// Fluvial geomorphology: channel-network metrics on the stream graph.
//
// A stream raster (cells exactly 1) and a D8 direction raster become a
// `StreamGraph` (stream_graph.cpp); chi, channel steepness, concavity and
// knickpoints walk that graph. Divide migration works on basin labels alone.
// Each component has its own error type whose message reaches Python as it
// is (no "Algorithm error: " prefix); numbers in messages are printed in
// their shortest round-trip form ("0", "-250", "0.5").
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/grid.hpp"
#include "core/parallel.hpp"

namespace olv::fluvial {

// A0 of chi (1 km2); the Python k_sn also takes it as the smallest area of a local value.
inline constexpr double kReferenceAreaM2 = 1000000.0;

// ---- messages --------------------------------------------------------------

// Shortest text that reads back as the same double ("0", "-250", "0.5", "1e-05", "nan").
std::string shortest(double v);
// "(rows, cols)".
std::string shape_text(std::size_t rows, std::size_t cols);
template <class A>
std::string shape_text(const A& grid) {
    return shape_text(grid.rows(), grid.cols());
}

// An error value of one fluvial component: its kind and its fixed message.
template <class Kind>
class FluvialError {
public:
    FluvialError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }

private:
    Kind kind_;
    std::string message_;
};

enum class ChiErrorKind { GraphShape, AccumulationShape, CellSize, ReferenceArea };
enum class KsnErrorKind { GraphShape, RasterShape, CellSize, SegmentLength };
enum class ConcavityErrorKind { GraphShape, RasterShape, CellSize, ThetaRange, ThetaStep };
enum class KnickpointErrorKind { GraphShape, RasterShape, CellSize, Lambda, EdgeNodes };
enum class DivideErrorKind { RasterShape, CellSize, MinLength };
using ChiError = FluvialError<ChiErrorKind>;
using KsnError = FluvialError<KsnErrorKind>;
using ConcavityError = FluvialError<ConcavityErrorKind>;
using KnickpointError = FluvialError<KnickpointErrorKind>;
using DivideError = FluvialError<DivideErrorKind>;

// "<what> must be > 0 (got <v>)".
std::string must_be_positive(const char* what, double v);

// ---- stream graph ------------------------------------------------------------

inline constexpr std::size_t kNoNode = std::numeric_limits<std::size_t>::max();

struct NodeCell {
    std::uint32_t row, col;
};

// The stream cells (value exactly 1) as nodes numbered in row-major order,
// each linked to the stream node its D8 code points at. The upstream lists
// are stored flat: node n's list is up_nodes[up_first[n] .. up_first[n + 1]),
// in increasing node number. Row r's nodes are row_first[r] .. row_first[r + 1].
// The per-node arrays are Cells (left unset when sized, on huge pages when
// large), since a large network's arrays run to tens of megabytes each.
struct StreamGraph {
    Cells<NodeCell> cells;
    std::vector<std::size_t> row_first;  // rows + 1 offsets
    Cells<std::size_t> downstream;       // kNoNode when absent
    Cells<std::size_t> up_first;         // size() + 1 offsets
    Cells<std::size_t> up_nodes;
    std::vector<bool> is_outlet;

    std::size_t size() const { return cells.size(); }
    std::span<const std::size_t> upstream(std::size_t n) const {
        return {up_nodes.data() + up_first[n], up_nodes.data() + up_first[n + 1]};
    }
    // Length of the step between two D8 neighbours: cell_size_m, or
    // sqrt 2 * cell_size_m when they differ in both coordinates.
    double step_length(std::size_t a, std::size_t b, double cell_size_m) const;

    // Free every link (cells and rows stay) once a caller no longer walks
    // them: a large result grid is then allocated in their place rather
    // than on top of them.
    void release_links() {
        Cells<std::size_t>().swap(up_first);
        Cells<std::size_t>().swap(up_nodes);
        Cells<std::size_t>().swap(downstream);
        std::vector<bool>().swap(is_outlet);
    }
};

// Calls body(begin, end) on disjoint ranges of node numbers covering the
// graph, each the nodes of a band of grid rows, the bands shared among the
// workers; `cost_per_node` (roughly the memory words a node touches) sets
// the band size. The body must write only its own nodes' slots.
template <class Body>
void for_node_bands(const StreamGraph& g, std::size_t cost_per_node, Body&& body) {
    const std::size_t rows = g.row_first.empty() ? 0 : g.row_first.size() - 1;
    parallel_rows(rows, cost_per_node * (g.size() / (rows + 1) + 1),
                  [&](std::size_t r0, std::size_t r1) { body(g.row_first[r0], g.row_first[r1]); });
}

// The shapes of a stream and a direction raster that differ.
struct GraphShapeError {
    std::size_t stream_rows, stream_cols, fdir_rows, fdir_cols;
    std::string message() const;  // "stream and flow_dir rasters disagree on shape: ..."
};

Result<StreamGraph, GraphShapeError> build_stream_graph(const RasterU8& stream, const RasterU8& fdir);

// A grid of the stream raster's shape, transform and CRS, nodata NaN,
// holding value(n) at node n's cell and NaN elsewhere. value(n) is called
// once per node, in node order within a band of rows, the bands shared
// among the workers. Rows are written in blocks that fit the first-level
// cache: NaN first, then the block's nodes, so each line is written while
// it is still cached. (Streaming stores past the caches measured slower
// here: the page being faulted in is already cached.)
template <class Value>
RasterF64 node_raster(const StreamGraph& g, const RasterU8& stream, Value&& value) {
    const double nan = std::nan("");
    RasterF64 out = stream.with_same_meta_uninit<double>();
    out.set_nodata(nan);
    double* cells = out.mutable_data();
    const std::size_t cols = stream.cols();
    parallel_rows(stream.rows(), cols, [&](std::size_t r0, std::size_t r1) {
        constexpr std::size_t kBlock = 512;
        std::size_t k = g.row_first[r0];
        for (std::size_t r = r0; r < r1; ++r) {
            double* row = cells + r * cols;
            const std::size_t end = g.row_first[r + 1];
            for (std::size_t c0 = 0; c0 < cols; c0 += kBlock) {
                const std::size_t c1 = std::min(cols, c0 + kBlock);
                std::fill(row + c0, row + c1, nan);
                for (; k < end && g.cells[k].col < c1; ++k) row[g.cells[k].col] = value(k);
            }
        }
    });
    return out;
}

// Nodes reachable upstream from `starts`, each start followed by the nodes
// above it depth first, entering only nodes for which admit(node) holds.
// Returns the visit order (every node after the node it was entered from);
// `parent[n]` is the node n was entered from (kNoNode for starts), left
// untouched elsewhere.
template <class Admit>
std::vector<std::size_t> upstream_order(const StreamGraph& g, std::span<const std::size_t> starts,
                                        std::vector<std::size_t>& parent, Admit&& admit) {
    std::vector<std::size_t> order, stack;
    for (const std::size_t s : starts) {
        parent[s] = kNoNode;
        stack.push_back(s);
        while (!stack.empty()) {
            const std::size_t n = stack.back();
            stack.pop_back();
            order.push_back(n);
            for (const std::size_t u : g.upstream(n)) {
                if (!admit(u)) continue;
                parent[u] = n;
                stack.push_back(u);
            }
        }
    }
    return order;
}

// One chi step upstream: chi_down + d (a0 / A)^theta, NaN unless chi_down
// is finite and A finite and > 0.
double chi_step(double chi_down, double d, double area_m2, double a0_m2, double theta);
// Its two halves: the increment d (a0 / A)^theta (NaN unless A is finite
// and > 0), and chi_down plus an increment (NaN unless chi_down is finite).
template <class Pow>
double chi_increment(double d, double area_m2, double a0_m2, Pow&& pow_theta) {
    if (!std::isfinite(area_m2) || !(area_m2 > 0.0)) return std::nan("");
    return d * pow_theta(a0_m2 / area_m2);
}
inline double chi_increment(double d, double area_m2, double a0_m2, double theta) {
    return chi_increment(d, area_m2, a0_m2, [theta](double x) { return std::pow(x, theta); });
}
inline double chi_add(double chi_down, double increment) {
    return std::isfinite(chi_down) ? chi_down + increment : std::nan("");
}

// x^y for one fixed y, remembering the last result of each slot of a
// table (picked by a hash of x's bits): along a network most channel cells
// drain only a little more than the channel threshold, so areas repeat, and
// pow is the costliest step of a per-node value. The table has about one
// slot per expected call, from 64 up to 8192. Returns exactly std::pow(x, y).
class PowMemo {
public:
    PowMemo(double y, std::size_t expected_calls) : y_(y) {
        while (bits_ < 13 && (std::size_t{1} << bits_) < expected_calls) ++bits_;
        slots_.assign(std::size_t{1} << bits_, Slot{kEmpty, 0.0});
    }
    double operator()(double x) {
        std::uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        if (bits == kEmpty) return std::pow(x, y_);
        Slot& s = slots_[(bits * 0x9E3779B97F4A7C15ULL) >> (64 - bits_)];
        if (s.bits != bits) s = {bits, std::pow(x, y_)};
        return s.value;
    }

private:
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};  // a NaN's bits, marks an unused slot
    struct Slot {
        std::uint64_t bits;
        double value;
    };
    double y_;
    int bits_ = 6;
    std::vector<Slot> slots_;
};

// ---- chi and steepness -----------------------------------------------------------

struct ChiParams {
    double theta;
    double a_0_m2;
    double cell_size_m;
};

// Chi of every channel node reachable upstream from an outlet (0 at the
// outlets); NaN elsewhere. The stream raster's transform and CRS, nodata NaN.
Result<RasterF64, ChiError> chi_transform(const RasterU8& stream, const RasterU8& fdir, const RasterF64& acc,
                                          const ChiParams& params);

// The same per node of a graph (parameters and shapes already checked).
Cells<double> chi_on_graph(const StreamGraph& g, const RasterF64& acc, const ChiParams& params);

struct KsnParams {
    double theta;
    double segment_length_m;
    double cell_size_m;
    double min_area_m2;
};

struct KsnResult {
    RasterF64 ksn;
};

Result<KsnResult, KsnError> channel_steepness(const RasterU8& stream, const RasterU8& fdir, const RasterF64& acc,
                                              const RasterF64& dem, const KsnParams& params);

// ---- concavity ---------------------------------------------------------------------

struct ConcavityParams {
    std::pair<double, double> theta_range;
    double theta_step;
    std::size_t n_bootstrap;
    double cell_size_m;
    std::uint64_t seed;
    std::size_t min_cells;
};

// The settings of the Python function: theta 0.1 ... 0.9 by 0.05, 200 draws, seed 42, 30 cells.
inline ConcavityParams python_concavity_params(double cell_size_m) {
    return {{0.1, 0.9}, 0.05, 200, cell_size_m, 42, 30};
}

struct ConcavityRecord {
    std::int32_t basin_id;
    double theta_opt, theta_ci_low, theta_ci_high;
    std::size_t n_cells;
    double rmse;
};

// low, low + step, ... while <= high + 1e-12, each stored rounded to four decimals.
std::vector<double> theta_grid(double low, double high, double step);

// The theta of `thetas` whose least-squares line of z against chi over
// `indices` has the smallest rmse (the first on ties and when none fits:
// fewer than 3 finite pairs or no spread in chi), and that rmse. Node k's
// chi for theta t is chi[k * thetas.size() + t]; its elevation z[k].
std::pair<double, double> grid_search_theta(std::span<const double> chi, std::span<const double> z,
                                            std::span<const double> thetas, std::span<const std::size_t> indices);

Result<std::vector<ConcavityRecord>, ConcavityError> concavity_index(const RasterU8& stream, const RasterU8& fdir,
                                                                     const RasterF64& acc, const RasterF64& dem,
                                                                     const RasterI32& basins,
                                                                     const ConcavityParams& params);

// SipHash with c compression and d finalisation rounds over `data`, 128-bit
// key (k0, k1). SipHash-1-3 seeds the bootstrap; 2-4 is the published reference.
std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, const std::uint8_t* data,
                      std::size_t len);
// Bootstrap draw j of replicate b for a basin: SipHash-1-3, zero key, over
// the little-endian bytes of seed (8), label (4, signed), b (8), j (8).
std::uint64_t bootstrap_hash(std::uint64_t seed, std::int32_t label, std::uint64_t b, std::uint64_t j);

// ---- knickpoints -------------------------------------------------------------------

// Condat (2013) direct 1-D total-variation denoising: the minimiser of
// 1/2 sum (s - z)^2 + lambda sum |s[i+1] - s[i]|, written to `out` (same length).
void tv_denoise(std::span<const double> z, double lambda, std::span<double> out);

struct KnickpointParams {
    double theta;
    double tvd_lambda;
    double min_curvature;
    double min_magnitude_m;
    double cell_size_m;
    std::size_t edge_nodes;
};

// The settings of the Python function: lambda 0.5, curvature 1, magnitude 10 m, 5 edge nodes.
inline KnickpointParams python_knickpoint_params(double theta, double cell_size_m) {
    return {theta, 0.5, 1.0, 10.0, cell_size_m, 5};
}

struct Knickpoint {
    std::size_t row, col;
    double elevation_m, magnitude_m, chi;
    bool concave;
};

Result<std::vector<Knickpoint>, KnickpointError> knickpoint_detection(const RasterU8& stream, const RasterU8& fdir,
                                                                       const RasterF64& acc, const RasterF64& dem,
                                                                       const KnickpointParams& params);

// ---- divide migration --------------------------------------------------------------

struct DivideSegment {
    std::int32_t basin_a, basin_b;
    double median_chi_diff, median_elev_diff, median_relief_diff;
    std::size_t n_pairs;
};

// Median of the finite values (mean of the middle two for an even count), NaN when none.
double median_of(std::vector<double> values);
// max - min of the finite values of the 3x3 window around (r, c), clipped at the edge; NaN when none.
double local_relief(const RasterF64& dem, std::size_t r, std::size_t c);

// The shortest divide the Python function reports, metres.
inline constexpr double kPythonMinDivideLengthM = 500.0;

// `chi` may be null (no chi raster).
Result<std::vector<DivideSegment>, DivideError> divide_migration(const RasterI32& basins, const RasterF64& dem,
                                                                 const RasterF64* chi, const RasterF64& acc,
                                                                 double cell_size_m, double min_divide_length_m);

}  // namespace olv::fluvial
