// Connected-patch labelling: two passes with union-find (Rosenfeld & Pfaltz
// 1966; links to the smaller label, path halving, Tarjan 1975), over
// horizontal runs.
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
// run for the unions (runs, not cells, pay for union-find). The first pass
// runs in parallel row bands joined along their seams (below) and keeps only
// the runs (8 bytes each), not a label per cell; the second pass writes
// each run's number straight into the result, int32 or float64.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "algorithms/landscape/landscape.hpp"
#include "core/bytescan.hpp"
#include "core/parallel.hpp"

namespace olv::landscape {
namespace {

// Union-find in which every link points to a smaller label (a root is the
// smallest label of its set), with path halving: a set's root is its first
// run in row-major order, and parent[l] <= l always.
struct UnionFind {
    Cells<std::int32_t> parent;

    // n new singletons; returns the first one's label.
    std::int32_t make(std::size_t n = 1) {
        const auto first = static_cast<std::int32_t>(parent.size());
        parent.resize(parent.size() + n);
        for (std::size_t i = 0; i < n; ++i) parent[first + i] = first + static_cast<std::int32_t>(i);
        return first;
    }
    std::int32_t find(std::int32_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }
    // Joins the sets of the roots a and b; returns the new root.
    std::int32_t link(std::int32_t a, std::int32_t b) {
        if (a < b) std::swap(a, b);
        parent[a] = b;
        return b;
    }
};

struct Run {
    std::uint32_t c0, c1;  // columns c0 .. c1 - 1
    double cls;            // rounded value clamped to the int64 range: equal iff the classes are
    std::int32_t label;
};

// A run as a band keeps it for the second pass.
struct Span {
    std::uint32_t c0, c1;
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

// Per-row scratch of the run cutting: cell keys, segment-start flags (one
// byte per cell, zero-padded to whole blocks of 64) and the segment starts
// (with room for the end and for the eight-slot writes of set_bit_positions).
struct RowScratch {
    std::vector<double> key;
    std::vector<std::uint8_t> start;
    std::vector<std::uint32_t> cut;
    explicit RowScratch(std::size_t C) : key(C), start((C + 63) / 64 * 64, 0), cut(C + 8) {}
};

using Runs = Cells<Run>;

// Cuts one row into runs of valid cells of one class; `label` of each run is
// left for the caller. One vector pass reads the row into cell keys: the
// class key plus 0.0 (a -0 key becomes +0, so equal keys have equal bits),
// NaN where the cell is invalid (class_key passes a NaN on). A second pass
// flags where the key's bits change: a NaN never equals a class key, and
// two invalid neighbours with NaNs of other payloads only cut an invalid
// stretch, which makes no run. The flags become bit masks, 64 cells at a
// time, whose set bits give the segment starts without a branch per cell
// or per segment.
void row_runs(const RasterF64& raster, std::size_t r, RowScratch& w, Runs& runs) {
    const std::size_t C = raster.cols();
    const double* src = raster.row(r);
    double* key = w.key.data();
    std::uint8_t* start = w.start.data();
    std::uint32_t* cut = w.cut.data();
    const auto& nd = raster.nodata();
    if (nd && std::isfinite(*nd)) {
        constexpr double kInvalid = std::numeric_limits<double>::quiet_NaN();
        for (std::size_t c = 0; c < C; ++c)
            key[c] = valid_class_cell(raster, src[c]) ? class_key(src[c]) + 0.0 : kInvalid;
    } else {
        for (std::size_t c = 0; c < C; ++c) key[c] = class_key(src[c]) + 0.0;
    }
    start[0] = 1;
    for (std::size_t c = 1; c < C; ++c)
        start[c] = std::bit_cast<std::uint64_t>(key[c]) != std::bit_cast<std::uint64_t>(key[c - 1]);
    std::size_t n = 0;
    for (std::size_t base = 0; base < C; base += 64)
        n += set_bit_positions(ones_mask(start + base, 64), static_cast<std::uint32_t>(base), cut + n);
    cut[n] = static_cast<std::uint32_t>(C);
    runs.resize(n);
    std::size_t m = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double cls = key[cut[k]];
        runs[m] = Run{cut[k], cut[k + 1], cls, 0};
        m += cls == cls;
    }
    runs.resize(m);
}

// Unites every run of `cur` with the runs of `prev` (the row above) of its
// class that touch it; a run that touched one keeps its set's root as its
// label, so the finds from the next row start at or near a root.
void join_rows(const Runs& prev, Runs& cur, std::uint32_t reach, UnionFind& uf) {
    std::size_t p = 0;
    for (Run& run : cur) {
        // Runs above that touch [c0 - reach, c1 + reach).
        while (p < prev.size() && prev[p].c1 + reach <= run.c0) ++p;
        std::int32_t root = -1;  // of the run's set, once needed
        for (std::size_t q = p; q < prev.size() && prev[q].c0 < run.c1 + reach; ++q) {
            if (prev[q].cls != run.cls) continue;
            if (root < 0) root = uf.find(run.label);
            root = uf.link(uf.find(prev[q].label), root);
        }
        if (root >= 0) run.label = root;
    }
}

// First pass over the rows [r0, r1): the band's runs in row-major order,
// run i with provisional label i + 1 (0 stays the invalid cells), and its
// own union-find forest over them.
struct Band {
    std::size_t r0 = 0, r1 = 0;
    UnionFind uf;
    Cells<Span> spans;
    std::vector<std::size_t> row_start;  // first span of each row, then the end
    bool overflow = false;
};

void label_band(const RasterF64& raster, std::uint32_t reach, Band& band) {
    const std::size_t C = raster.cols();
    UnionFind& uf = band.uf;
    uf.make();  // label 0: invalid cells
    Runs prev, cur;
    RowScratch scratch(C);
    band.row_start.reserve(band.r1 - band.r0 + 1);
    for (std::size_t r = band.r0; r < band.r1; ++r) {
        row_runs(raster, r, scratch, cur);
        if (uf.parent.size() + cur.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            band.overflow = true;
            return;
        }
        if (r == band.r0) {
            // Room for rows like the first (and a quarter more), so the
            // band's spans and labels seldom move as they grow.
            const std::size_t guess = (cur.size() + 4) * (band.r1 - band.r0) * 5 / 4;
            band.spans.reserve(guess);
            uf.parent.reserve(guess + 1);
        }
        const std::size_t done = band.spans.size();
        band.row_start.push_back(done);
        band.spans.resize(done + cur.size());
        Span* span = band.spans.data() + done;
        const std::int32_t first = uf.make(cur.size());
        for (std::size_t i = 0; i < cur.size(); ++i) {
            cur[i].label = first + static_cast<std::int32_t>(i);
            span[i] = Span{cur[i].c0, cur[i].c1};
        }
        if (r > band.r0) join_rows(prev, cur, reach, uf);
        std::swap(prev, cur);
    }
    band.row_start.push_back(band.spans.size());
}

// The first pass of every band, the forests joined and the compact numbers:
// band b's provisional label l is patch number[offset[b] + l].
struct Labelling {
    std::vector<Band> bands;
    std::vector<std::size_t> offset;
    Cells<std::int32_t> number;
    std::size_t patches = 0;
};

// The rows are labelled in bands, in parallel, each band with its own
// provisional labels; the bands' labels are then shifted to follow one
// another in band order (so provisional labels still grow in row-major order
// of their runs), the union-find forests are joined, and the runs on each
// side of every band seam are united. The partition and numbering are those
// of one pass over all rows.
Result<Labelling> label_runs(const RasterF64& raster, bool connectivity8) {
    const std::size_t R = raster.rows(), C = raster.cols();
    if (R == 0 || C == 0) return Error::other("Empty raster");
    const std::uint32_t reach = connectivity8 ? 1 : 0;
    // Bands of at least ~256 K cells, a few per worker.
    const std::size_t min_rows = std::max<std::size_t>(1, (std::size_t{1} << 18) / C);
    const std::size_t nbands = std::max<std::size_t>(1, std::min(R / min_rows, 4 * worker_count()));
    Labelling L;
    std::vector<Band>& bands = L.bands;
    bands.resize(nbands);
    for (std::size_t b = 0; b < nbands; ++b) {
        bands[b].r0 = R * b / nbands;
        bands[b].r1 = R * (b + 1) / nbands;
    }
    parallel_tasks(nbands, [&](std::size_t b) { label_band(raster, reach, bands[b]); });
    // Join the forests: band b's label l becomes offset[b] + l.
    std::vector<std::size_t>& offset = L.offset;
    offset.resize(nbands);
    UnionFind uf;
    std::size_t labels = 1;
    for (const Band& band : bands) labels += band.uf.parent.size() - 1;
    if (labels < static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) uf.parent.reserve(labels);
    uf.make();
    for (std::size_t b = 0; b < nbands; ++b) {
        const UnionFind& local = bands[b].uf;
        offset[b] = uf.parent.size() - 1;
        if (bands[b].overflow || offset[b] + local.parent.size() >=
                                     static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            return Error::other("Too many patches to label in a 32-bit label grid");
        const auto shift = static_cast<std::int32_t>(offset[b]);
        uf.parent.resize(offset[b] + local.parent.size());
        std::int32_t* to = uf.parent.data() + offset[b];
        for (std::size_t l = 1; l < local.parent.size(); ++l) to[l] = local.parent[l] + shift;
        bands[b].uf = UnionFind{};
    }
    // Seams: the last row of band b - 1 against the first row of band b. The
    // runs cut again come in the order the band stored them.
    {
        Runs above, below;
        RowScratch scratch(C);
        for (std::size_t b = 1; b < nbands; ++b) {
            const std::size_t r = bands[b].r0;
            if (r == bands[b].r1 || r == 0) continue;
            const Band& up = bands[b - 1];
            row_runs(raster, r - 1, scratch, above);
            row_runs(raster, r, scratch, below);
            const std::size_t first_up = up.row_start[up.row_start.size() - 2];
            for (std::size_t q = 0; q < above.size(); ++q)
                above[q].label = static_cast<std::int32_t>(offset[b - 1] + first_up + q + 1);
            for (std::size_t q = 0; q < below.size(); ++q)
                below[q].label = static_cast<std::int32_t>(offset[b] + bands[b].row_start[0] + q + 1);
            join_rows(above, below, reach, uf);
        }
    }
    // Provisional labels grow in row-major order of their runs and every
    // link points to a smaller label, so each root is its patch's first run:
    // numbering roots in label order numbers patches by their first cell, and
    // a label's parent, smaller, already has its number when the label is met.
    Cells<std::int32_t>& number = L.number;
    number.resize(uf.parent.size());
    number[0] = 0;
    std::int32_t patches = 0;
    for (std::size_t l = 1; l < uf.parent.size(); ++l) {
        const std::int32_t p = uf.parent[l];
        const bool root = static_cast<std::size_t>(p) == l;
        patches += root;
        number[l] = root ? patches : number[p];
    }
    L.patches = static_cast<std::size_t>(patches);
    return L;
}

// Fills row[a .. b) with v: sixteen cells from a whatever b (most runs and
// gaps are short: no branch on their length), then blocks of eight while
// short of b, so cells past b up to row[max(a + 15, b + 6)] may be written
// too. The caller writes its segments in increasing order, each
// overwriting the spill of the one before, and writes exactly a segment
// whose spill would pass the row's end.
template <class T>
inline void fill_blocks(T* row, std::size_t a, std::size_t b, T v) {
    for (std::size_t k = 0; k < 16; ++k) row[a + k] = v;
    for (std::size_t i = a + 16; i < b; i += 8)
        for (std::size_t k = 0; k < 8; ++k) row[i + k] = v;
}

// Second pass: the label grid written from the bands' runs, band by band in
// parallel (so the first writes into the fresh grid, and their page faults,
// are shared by the workers too). Plain stores: the pages the kernel has
// just cleared are still in cache, which streaming stores would bypass.
// The runs are short on most rasters: the gaps and runs are written in
// blocks, spilling into the next segment (fill_blocks), rather than by a
// fill call each.
template <class T>
Raster<T> write_labels(const RasterF64& raster, const Labelling& L) {
    Raster<T> out = raster.with_same_meta_uninit<T>();
    out.set_nodata(T{0});
    T* dst = out.mutable_data();
    const std::size_t C = raster.cols();
    parallel_tasks(L.bands.size(), [&](std::size_t b) {
        const Band& band = L.bands[b];
        const std::int32_t* num = L.number.data() + L.offset[b] + 1;  // run i: num[i]
        auto put = [C](T* row, std::size_t a, std::size_t e, T v) {
            if (a + 16 <= C && e + 7 <= C)
                fill_blocks(row, a, e, v);
            else
                std::fill(row + a, row + e, v);
        };
        for (std::size_t r = band.r0; r < band.r1; ++r) {
            T* row = dst + r * C;
            std::size_t done = 0;
            for (std::size_t i = band.row_start[r - band.r0], e = band.row_start[r - band.r0 + 1]; i < e; ++i) {
                const Span s = band.spans[i];
                put(row, done, s.c0, T{0});
                put(row, s.c0, s.c1, static_cast<T>(num[i]));
                done = s.c1;
            }
            put(row, done, C, T{0});
        }
    });
    return out;
}

}  // namespace

Result<std::pair<RasterI32, std::size_t>> label_patches(const RasterF64& raster, bool connectivity8) {
    OLV_TRY(L, label_runs(raster, connectivity8));
    return std::make_pair(write_labels<std::int32_t>(raster, L), L.patches);
}

Result<std::pair<RasterF64, std::size_t>> label_patches_f64(const RasterF64& raster, bool connectivity8) {
    OLV_TRY(L, label_runs(raster, connectivity8));
    return std::make_pair(write_labels<double>(raster, L), L.patches);
}

Result<std::size_t> count_patches(const RasterF64& raster, bool connectivity8) {
    OLV_TRY(L, label_runs(raster, connectivity8));
    return L.patches;
}

}  // namespace olv::landscape
