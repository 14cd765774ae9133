// Connected-patch labelling: two passes with union-find (Rosenfeld & Pfaltz
// 1966; union by rank and path halving, Tarjan 1975).
//
// Rosenfeld, A. & Pfaltz, J.L. (1966) Sequential operations in digital
// picture processing. J. ACM 13(4).
//
// First pass, row-major: a valid cell looks at its earlier neighbours of the
// same class ((-1,-1), (-1,0), (-1,+1), (0,-1) with 8-connectivity, (-1,0),
// (0,-1) without), takes the smallest of their roots and unites the others
// with it; with none it opens a new provisional label. Second pass: every
// label becomes the compact number of its root, handed out 1, 2, 3, ... in
// the order roots are first met, so patches are numbered by the row-major
// position of their first cell. Invalid cells (NaN, or the nodata within
// 1e-10) get 0.
// Cost: two linear passes, near-constant time per union and find.
#include <vector>

#include "algorithms/landscape/landscape.hpp"

namespace olv::landscape {
namespace {

struct UnionFind {
    std::vector<std::int32_t> parent{0};
    std::vector<std::uint8_t> rank{0};

    std::int32_t find(std::int32_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }
    void unite(std::int32_t a, std::int32_t smallest) {
        a = find(a);
        const std::int32_t b = find(smallest);
        if (a == b) return;
        if (rank[a] < rank[b]) {
            parent[a] = b;
        } else if (rank[b] < rank[a]) {
            parent[b] = a;
        } else {
            parent[a] = b;
            ++rank[b];
        }
    }
};

}  // namespace

Result<std::pair<RasterI32, std::size_t>> label_patches(const RasterF64& raster, bool connectivity8) {
    const std::size_t R = raster.rows(), C = raster.cols();
    if (R == 0 || C == 0) return Error::other("Empty raster");
    RasterI32 labels = raster.with_same_meta<std::int32_t>(R, C);
    labels.set_nodata(0);
    std::int32_t* lab = labels.mutable_data();
    std::vector<std::int64_t> cls_prev(C), cls_cur(C);
    std::vector<std::uint8_t> ok_prev(C, 0), ok_cur(C);
    UnionFind uf;
    std::int32_t next = 1;
    const std::ptrdiff_t dc8[] = {-1, 0, 1}, dc4[] = {0};
    for (std::size_t r = 0; r < R; ++r) {
        const double* src = raster.row(r);
        for (std::size_t c = 0; c < C; ++c) {
            ok_cur[c] = valid_class_cell(raster, src[c]);
            cls_cur[c] = class_of(src[c]);
        }
        std::int32_t* row = lab + r * C;
        const std::int32_t* up = r > 0 ? row - C : nullptr;
        for (std::size_t c = 0; c < C; ++c) {
            if (!ok_cur[c]) continue;
            const std::int64_t k = cls_cur[c];
            std::int32_t roots[4];
            int n = 0;
            if (up) {
                const std::ptrdiff_t* dcs = connectivity8 ? dc8 : dc4;
                const int m = connectivity8 ? 3 : 1;
                for (int t = 0; t < m; ++t) {
                    const std::ptrdiff_t cc = static_cast<std::ptrdiff_t>(c) + dcs[t];
                    if (cc < 0 || cc >= static_cast<std::ptrdiff_t>(C)) continue;
                    if (ok_prev[cc] && cls_prev[cc] == k && up[cc] != 0) roots[n++] = uf.find(up[cc]);
                }
            }
            if (c > 0 && ok_cur[c - 1] && cls_cur[c - 1] == k && row[c - 1] != 0) roots[n++] = uf.find(row[c - 1]);
            if (n == 0) {
                if (next == std::numeric_limits<std::int32_t>::max())
                    return Error::other("Too many patches to label in a 32-bit label grid");
                uf.parent.push_back(next);
                uf.rank.push_back(0);
                row[c] = next++;
                continue;
            }
            std::int32_t smallest = roots[0];
            for (int t = 1; t < n; ++t) smallest = std::min(smallest, roots[t]);
            row[c] = smallest;
            for (int t = 0; t < n; ++t) uf.unite(roots[t], smallest);
        }
        std::swap(cls_prev, cls_cur);
        std::swap(ok_prev, ok_cur);
    }
    std::vector<std::int32_t> compact(uf.parent.size(), 0);
    std::int32_t patches = 0;
    for (std::size_t i = 0, n = labels.size(); i < n; ++i) {
        if (lab[i] == 0) continue;
        const std::int32_t root = uf.find(lab[i]);
        if (compact[root] == 0) compact[root] = ++patches;
        lab[i] = compact[root];
    }
    return std::make_pair(std::move(labels), static_cast<std::size_t>(patches));
}

}  // namespace olv::landscape
