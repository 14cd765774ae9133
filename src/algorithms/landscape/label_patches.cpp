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
// Second pass: every cell's provisional label becomes the compact number of
// its root, handed out 1, 2, 3, ... in the order roots are first met, so
// patches are numbered by the row-major position of their first cell. Invalid cells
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
    RasterI32 labels = raster.with_same_meta<std::int32_t>(R, C);
    labels.set_nodata(0);
    std::int32_t* lab = labels.mutable_data();
    UnionFind uf;
    uf.make();  // label 0: invalid cells
    std::vector<Run> prev, cur;
    std::vector<double> key(C);
    std::vector<std::uint8_t> ok(C);
    const std::uint32_t reach = connectivity8 ? 1 : 0;
    for (std::size_t r = 0; r < R; ++r) {
        row_keys(raster, raster.row(r), C, ok.data(), key.data());
        cur.clear();
        std::size_t p = 0;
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
            while (p < prev.size() && prev[p].c1 + reach <= run.c0) ++p;
            for (std::size_t q = p; q < prev.size() && prev[q].c0 < run.c1 + reach; ++q)
                if (prev[q].cls == run.cls) uf.unite(prev[q].label, run.label);
            std::fill(lab + r * C + c, lab + r * C + e, run.label);
            cur.push_back(run);
            c = e;
        }
        std::swap(prev, cur);
    }
    // Provisional labels grow in row-major order of their runs, so the first
    // label met of each patch is its smallest: numbering roots in label order
    // numbers patches by their first cell.
    std::vector<std::int32_t> number(uf.parent.size(), 0), compact(uf.parent.size(), 0);
    std::int32_t patches = 0;
    for (std::size_t l = 1; l < uf.parent.size(); ++l) {
        const std::int32_t root = uf.find(static_cast<std::int32_t>(l));
        if (compact[root] == 0) compact[root] = ++patches;
        number[l] = compact[root];
    }
    for (std::size_t i = 0, n = labels.size(); i < n; ++i) lab[i] = number[lab[i]];
    return std::make_pair(std::move(labels), static_cast<std::size_t>(patches));
}

}  // namespace olv::landscape
