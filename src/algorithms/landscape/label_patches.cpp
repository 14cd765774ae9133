// Connected-patch labelling: two passes with union-find (Rosenfeld & Pfaltz
// 1966; union by rank and path halving, Tarjan 1975), over horizontal runs.
//
// Rosenfeld, A. & Pfaltz, J.L. (1966) Sequential operations in digital
// picture processing. J. ACM 13(4).
//
// A run is a maximal horizontal stretch of valid cells of one class; its
// cells are edge-connected, so the run is the unit of the first pass. In
// row-major order each run opens a provisional label and is united with
// every run of the row above that has its class and touches it: column
// ranges overlapping, or, with 8-connectivity, one column apart diagonally.
// Second pass: every run's cells get the compact number of its root, handed
// out 1, 2, 3, ... in the order roots are first met, so patches are
// numbered by the row-major position of their first cell. Invalid cells
// (NaN, or the nodata within 1e-10) get 0.
// Cost: one pass over the cells to cut the runs, then near-constant time per
// run for the unions (runs, not cells, pay for union-find).
#include <algorithm>
#include <vector>

#include "algorithms/landscape/landscape.hpp"

namespace olv::landscape {
namespace {

struct UnionFind {
    std::vector<std::int32_t> parent;
    std::vector<std::uint8_t> rank;

    std::int32_t make() {
        const auto id = static_cast<std::int32_t>(parent.size());
        parent.push_back(id);
        rank.push_back(0);
        return id;
    }
    std::int32_t find(std::int32_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }
    void unite(std::int32_t a, std::int32_t b) {
        a = find(a);
        b = find(b);
        if (a == b) return;
        if (rank[a] < rank[b]) std::swap(a, b);
        parent[b] = a;
        if (rank[a] == rank[b]) ++rank[a];
    }
};

struct Run {
    std::uint32_t c0, c1;  // columns c0 .. c1 - 1
    double cls;            // rounded value clamped to the int64 range: equal iff the classes are
    std::int32_t label;
};

// The class as a double: rounding (halves away from zero) then clamping to
// +-2^63 keeps classes apart exactly as the saturating 64-bit conversion
// does. trunc(v + copysign(0.5 - 2^-54, v)) is round(v) for every double and
// vectorises where std::round does not.
inline double class_key(double v) {
    constexpr double kTop = 9223372036854775808.0;  // 2^63
    const double r = std::trunc(v + std::copysign(0.49999999999999994, v));
    return std::min(std::max(r, -kTop), kTop);
}

// Validity and class keys of one row.
void row_keys(const RasterF64& raster, const double* src, std::size_t C, std::uint8_t* ok, double* key) {
    const auto& nd = raster.nodata();
    if (nd && std::isfinite(*nd)) {
        for (std::size_t c = 0; c < C; ++c) ok[c] = valid_class_cell(raster, src[c]);
    } else {
        for (std::size_t c = 0; c < C; ++c) ok[c] = src[c] == src[c];
    }
    for (std::size_t c = 0; c < C; ++c) key[c] = class_key(src[c]);
}

}  // namespace

Result<std::pair<RasterI32, std::size_t>> label_patches(const RasterF64& raster, bool connectivity8) {
    const std::size_t R = raster.rows(), C = raster.cols();
    if (R == 0 || C == 0) return Error::other("Empty raster");
    std::vector<Run> runs;
    std::vector<std::size_t> row_start(R + 1, 0);
    UnionFind uf;
    std::vector<double> key(C);
    std::vector<std::uint8_t> ok(C);
    const std::uint32_t reach = connectivity8 ? 1 : 0;
    for (std::size_t r = 0; r < R; ++r) {
        const double* src = raster.row(r);
        row_keys(raster, src, C, ok.data(), key.data());
        row_start[r] = runs.size();
        const std::size_t prev0 = r > 0 ? row_start[r - 1] : 0, prev1 = runs.size();
        std::size_t p = prev0;
        for (std::size_t c = 0; c < C;) {
            if (!ok[c]) {
                ++c;
                continue;
            }
            std::size_t e = c + 1;
            while (e < C && ok[e] && key[e] == key[c]) ++e;
            if (uf.parent.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
                return Error::other("Too many patches to label in a 32-bit label grid");
            Run run{static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(e), key[c], uf.make()};
            // Runs above that touch [c - reach, e + reach).
            while (p < prev1 && runs[p].c1 + reach <= run.c0) ++p;
            for (std::size_t q = p; q < prev1 && runs[q].c0 < run.c1 + reach; ++q)
                if (runs[q].cls == run.cls) uf.unite(runs[q].label, run.label);
            runs.push_back(run);
            c = e;
        }
    }
    row_start[R] = runs.size();
    RasterI32 labels = raster.with_same_meta<std::int32_t>(R, C);
    labels.set_nodata(0);
    std::int32_t* lab = labels.mutable_data();
    std::vector<std::int32_t> compact(uf.parent.size(), 0);
    std::int32_t patches = 0;
    for (std::size_t r = 0; r < R; ++r) {
        for (std::size_t k = row_start[r]; k < row_start[r + 1]; ++k) {
            const std::int32_t root = uf.find(runs[k].label);
            if (compact[root] == 0) compact[root] = ++patches;
            std::fill(lab + r * C + runs[k].c0, lab + r * C + runs[k].c1, compact[root]);
        }
    }
    return std::make_pair(std::move(labels), static_cast<std::size_t>(patches));
}

}  // namespace olv::landscape
