// Valid-cell gathering, quantile start and nearest-centroid assignment.
//
// Assignment is exact to the scan "smallest |v - c_j|, replaced only on a
// strictly smaller distance": up to 16 centroids it is that scan, run across
// a block of values at once so it vectorises; above, the centroids are
// sorted once and each value binary-searches its neighbours, then widens to
// every centroid at the same (rounded) distance to pick the lowest index.
// Member counts and sums come from the same blocks without a branch.
// Cost: O(n min(k, log k)) per assignment; the quantile start is one
// counting pass over the values (plus selection among a few per cent of them).
#include "algorithms/classification/clustering.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "core/parallel.hpp"

namespace olv::classification {

namespace {

constexpr std::size_t kGatherBlock = std::size_t{1} << 16;

// Start, in the list of valid values, of each block of kGatherBlock cells
// (one more entry: the total), counted in parallel.
std::vector<std::size_t> valid_starts(const RasterF64& raster) {
    const double* p = raster.data();
    const std::size_t size = raster.size(), nblocks = (size + kGatherBlock - 1) / kGatherBlock;
    std::vector<std::size_t> start(nblocks + 1, 0);
    parallel_rows(nblocks, kGatherBlock, [&](std::size_t b0, std::size_t b1) {
        for (std::size_t b = b0; b < b1; ++b) {
            std::size_t n = 0;
            for (std::size_t i = b * kGatherBlock, e = std::min(size, i + kGatherBlock); i < e; ++i)
                n += std::isfinite(p[i]) ? 1 : 0;
            start[b + 1] = n;
        }
    });
    for (std::size_t b = 0; b < nblocks; ++b) start[b + 1] += start[b];
    return start;
}

}  // namespace

ValidCells gather_valid(const RasterF64& raster) {
    ValidCells cells;
    const double* p = raster.data();
    const std::size_t size = raster.size();
    const std::vector<std::size_t> start = valid_starts(raster);
    cells.value.resize(start.back());
    double* dst = cells.value.data();
    parallel_rows(start.size() - 1, kGatherBlock, [&](std::size_t b0, std::size_t b1) {
        for (std::size_t b = b0; b < b1; ++b) {
            std::size_t k = start[b];
            for (std::size_t i = b * kGatherBlock, e = std::min(size, i + kGatherBlock); i < e; ++i)
                if (std::isfinite(p[i])) dst[k++] = p[i];
        }
    });
    return cells;
}

namespace {

// Values at the sorted positions `order` (ascending, distinct) by selection
// over a copy: each within the part left of the next one, from the last
// down. O(n log k).
std::vector<double> select_all(const std::vector<double>& values, const std::vector<std::size_t>& order) {
    std::vector<double> work(values);
    std::vector<double> at(order.size());
    std::size_t end = work.size();
    for (std::size_t t = order.size(); t-- > 0;) {
        std::nth_element(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(order[t]),
                         work.begin() + static_cast<std::ptrdiff_t>(end));
        at[t] = work[order[t]];
        end = order[t];
    }
    return at;
}

constexpr std::size_t kSample = std::size_t{1} << 16;  // values sampled to bracket the positions
constexpr std::size_t kMargin = 1024;                  // sample ranks on each side of a position
constexpr std::size_t kBracketMax = 16;                // positions bracketed in one pass

// Values at the sorted positions `order` by one bracketing pass: a strided
// sample gives, for each position, a range of values expected to hold it;
// one parallel pass counts the values below each range and gathers those
// inside; the wanted value is then selected among the gathered ones. True
// in `found` where the range held its position (a range that misses it, from
// an unrepresentative sample, leaves the position to select_all).
void select_bracketed(const std::vector<double>& values, const std::vector<std::size_t>& order,
                      std::vector<double>& at, std::vector<bool>& found) {
    const std::size_t n = values.size(), T = order.size();
    std::vector<double> sample(kSample);
    for (std::size_t i = 0; i < kSample; ++i)
        sample[i] = values[static_cast<std::size_t>(static_cast<unsigned __int128>(i) * n / kSample)];
    std::sort(sample.begin(), sample.end());
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> lo(T), hi(T);
    for (std::size_t t = 0; t < T; ++t) {
        const auto r = static_cast<std::size_t>(static_cast<unsigned __int128>(order[t]) * kSample / n);
        lo[t] = r >= kMargin ? sample[r - kMargin] : -inf;
        hi[t] = r + kMargin < kSample ? sample[r + kMargin] : inf;
    }
    const std::size_t nchunks = (n + kGatherBlock - 1) / kGatherBlock;
    std::vector<std::size_t> below(nchunks * T, 0);
    std::vector<std::vector<double>> inside(nchunks * T);
    parallel_rows(nchunks, kGatherBlock * T, [&](std::size_t c0, std::size_t c1) {
        // Counting runs across a block of values; the few values inside some
        // range are then handed to theirs.
        constexpr std::size_t kRun = 256;
        std::uint8_t hit[kRun];
        for (std::size_t ch = c0; ch < c1; ++ch) {
            std::size_t* less = below.data() + ch * T;
            std::vector<double>* in = inside.data() + ch * T;
            for (std::size_t i = ch * kGatherBlock, e = std::min(n, i + kGatherBlock); i < e; i += kRun) {
                const double* x = values.data() + i;
                const std::size_t m = std::min(kRun, e - i);
                std::fill_n(hit, m, std::uint8_t{0});
                for (std::size_t t = 0; t < T; ++t) {
                    const double l = lo[t], h = hi[t];
                    std::size_t count = 0;
                    for (std::size_t r = 0; r < m; ++r) {
                        count += x[r] < l ? 1 : 0;
                        hit[r] |= (x[r] >= l) & (x[r] <= h);
                    }
                    less[t] += count;
                }
                for (std::size_t r = 0; r < m; ++r) {
                    if (!hit[r]) continue;
                    for (std::size_t t = 0; t < T; ++t)
                        if (x[r] >= lo[t] && x[r] <= hi[t]) in[t].push_back(x[r]);
                }
            }
        }
    });
    for (std::size_t t = 0; t < T; ++t) {
        std::size_t less = 0, count = 0;
        for (std::size_t ch = 0; ch < nchunks; ++ch) {
            less += below[ch * T + t];
            count += inside[ch * T + t].size();
        }
        if (order[t] < less || order[t] >= less + count) continue;
        std::vector<double> cand;
        cand.reserve(count);
        for (std::size_t ch = 0; ch < nchunks; ++ch) {
            std::vector<double>& part = inside[ch * T + t];
            cand.insert(cand.end(), part.begin(), part.end());
            std::vector<double>().swap(part);
        }
        const auto p = static_cast<std::ptrdiff_t>(order[t] - less);
        std::nth_element(cand.begin(), cand.begin() + p, cand.end());
        at[t] = cand[static_cast<std::size_t>(p)];
        found[t] = true;
    }
}

}  // namespace

// The sorted values are only read at k positions: small lists select them
// from a copy, large ones bracket them in one pass (above); the values are
// those of a full sort either way.
std::vector<double> quantile_start(const std::vector<double>& values, std::size_t k) {
    const std::size_t n = values.size();
    std::vector<std::size_t> pos(k);
    for (std::size_t j = 0; j < k; ++j) {
        // j n / k without overflow: n and k are cell counts.
        const auto jn = static_cast<unsigned __int128>(j) * n / k;
        pos[j] = std::min(n / (2 * k) + static_cast<std::size_t>(jn), n - 1);
    }
    std::vector<std::size_t> order(pos);
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    std::vector<double> at(order.size());
    std::vector<bool> found(order.size(), false);
    if (n >= 16 * kSample && order.size() <= kBracketMax) select_bracketed(values, order, at, found);
    if (std::find(found.begin(), found.end(), false) != found.end()) at = select_all(values, order);
    std::vector<double> c(k);
    for (std::size_t j = 0; j < k; ++j)
        c[j] = at[static_cast<std::size_t>(std::lower_bound(order.begin(), order.end(), pos[j]) - order.begin())];
    return c;
}

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 16;
constexpr std::size_t kBlock = 256;
constexpr std::size_t kScanMax = 16;

// Four doubles as one value (GCC vector extension): element-wise
// arithmetic, so every instruction set gives the same bits, and the lanes
// stay in registers where a loop over a small array would not.
using Lanes = double __attribute__((vector_size(32)));
// (Filled through references: a 32-byte vector passed by value would take
// another calling convention with and without AVX.)
inline void load4(Lanes& v, const double* p) { std::memcpy(&v, p, sizeof v); }
inline void splat4(Lanes& v, double x) { v = Lanes{x, x, x, x}; }

// Nearest centroids of n <= kBlock values by the plain scan, as doubles (so
// every select is one width). A NaN value is near no centroid: index 0.
void scan_block(const double* v, std::size_t n, const std::vector<double>& centroids, double* idx) {
    const std::size_t k = centroids.size();
    const double* c = centroids.data();
    const double inf = std::numeric_limits<double>::infinity();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        Lanes va, vb, ba, ia;
        load4(va, v + i);
        load4(vb, v + i + 4);
        splat4(ba, inf);
        splat4(ia, 0.0);
        Lanes bb = ba, ib = ia;
        for (std::size_t j = 0; j < k; ++j) {
            Lanes cj, jj;
            splat4(cj, c[j]);
            splat4(jj, static_cast<double>(j));
            Lanes da = va - cj, db = vb - cj;
            da = da < 0.0 ? -da : da;
            db = db < 0.0 ? -db : db;
            const auto lta = da < ba, ltb = db < bb;
            ba = lta ? da : ba;
            ia = lta ? jj : ia;
            bb = ltb ? db : bb;
            ib = ltb ? jj : ib;
        }
        std::memcpy(idx + i, &ia, sizeof ia);
        std::memcpy(idx + i + 4, &ib, sizeof ib);
    }
    for (; i < n; ++i) {
        double best = inf, id = 0.0;
        for (std::size_t j = 0; j < k; ++j) {
            const double d = std::fabs(v[i] - c[j]);
            if (d < best) {
                best = d;
                id = static_cast<double>(j);
            }
        }
        idx[i] = id;
    }
}

// Adds each cluster's member count and value sum over a block to cnt and
// tot, in a fixed order: four lanes by position, then the lanes in order.
// A member adds 1 * v, any other value 0 * v: no branch, and the same sum as
// adding v to the members alone (v is finite, and a sum that starts at +0
// never becomes -0).
void block_sums(const double* v, const double* idx, std::size_t n, std::size_t k, std::size_t* cnt, double* tot) {
    const std::size_t n4 = n - n % 4;
    for (std::size_t j = 0; j < k; ++j) {
        Lanes jj, one, zero;
        splat4(jj, static_cast<double>(j));
        splat4(one, 1.0);
        splat4(zero, 0.0);
        Lanes s = zero, m = zero;
        for (std::size_t i = 0; i < n4; i += 4) {
            Lanes at, x;
            load4(at, idx + i);
            load4(x, v + i);
            const Lanes in = at == jj ? one : zero;
            s += in * x;
            m += in;
        }
        for (std::size_t i = n4; i < n; ++i) {
            const double in = idx[i] == static_cast<double>(j) ? 1.0 : 0.0;
            s[0] += in * v[i];
            m[0] += in;
        }
        tot[j] += (s[0] + s[1]) + (s[2] + s[3]);
        cnt[j] += static_cast<std::size_t>((m[0] + m[1]) + (m[2] + m[3]));
    }
}

// Centroids in ascending order (NaN left out) with their indexes.
struct SortedCentroids {
    std::vector<double> value;
    std::vector<std::uint32_t> index;
    explicit SortedCentroids(const std::vector<double>& c) {
        std::vector<std::uint32_t> order;
        for (std::size_t j = 0; j < c.size(); ++j)
            if (!std::isnan(c[j])) order.push_back(static_cast<std::uint32_t>(j));
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return c[a] < c[b]; });
        for (auto j : order) {
            value.push_back(c[j]);
            index.push_back(j);
        }
    }
    std::uint32_t nearest(double v) const {
        const std::size_t n = value.size();
        const std::size_t p = static_cast<std::size_t>(std::lower_bound(value.begin(), value.end(), v) - value.begin());
        const double inf = std::numeric_limits<double>::infinity();
        const double dl = p > 0 ? std::fabs(v - value[p - 1]) : inf;
        const double dr = p < n ? std::fabs(v - value[p]) : inf;
        const double d = std::min(dl, dr);
        if (!(d < inf)) return 0;
        std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
        for (std::size_t q = p; q-- > 0 && std::fabs(v - value[q]) == d;) best = std::min(best, index[q]);
        for (std::size_t q = p; q < n && std::fabs(v - value[q]) == d; ++q) best = std::min(best, index[q]);
        return best;
    }
};

// Nearest centroids of blocks of values: the scan up to kScanMax centroids,
// the binary search above.
class Nearest {
public:
    explicit Nearest(const std::vector<double>& centroids)
        : centroids_(centroids), sorted_(centroids.size() <= kScanMax ? std::vector<double>() : centroids) {}
    bool scans() const { return centroids_.size() <= kScanMax; }
    void block(const double* v, std::size_t n, double* idx) const {
        if (scans()) {
            scan_block(v, n, centroids_, idx);
            return;
        }
        for (std::size_t i = 0; i < n; ++i) idx[i] = static_cast<double>(sorted_.nearest(v[i]));
    }

private:
    const std::vector<double>& centroids_;
    SortedCentroids sorted_;
};

}  // namespace

void assign(const std::vector<double>& values, const std::vector<double>& centroids,
            std::vector<std::uint32_t>* label, ClusterSums* sums) {
    const std::size_t n = values.size(), k = centroids.size();
    if (label) label->resize(n);
    const std::size_t nchunks = (n + kChunk - 1) / kChunk;
    // Sums per chunk, joined in chunk order; with very many clusters the
    // per-chunk tables would outgrow the data, so one ordered pass sums instead.
    const bool chunk_sums = sums && nchunks * k <= (std::size_t{1} << 22);
    std::vector<std::size_t> counts(chunk_sums ? nchunks * k : 0);
    std::vector<double> totals(chunk_sums ? nchunks * k : 0);
    const Nearest nearest(centroids);
    std::uint32_t* lab = label ? label->data() : nullptr;
    parallel_rows(nchunks, kChunk * (nearest.scans() ? 2 * k : 8), [&](std::size_t c0, std::size_t c1) {
        double idx[kBlock];
        for (std::size_t ch = c0; ch < c1; ++ch) {
            const std::size_t b = ch * kChunk, e = std::min(n, b + kChunk);
            for (std::size_t i = b; i < e; i += kBlock) {
                const std::size_t m = std::min(kBlock, e - i);
                nearest.block(values.data() + i, m, idx);
                if (lab)
                    for (std::size_t t = 0; t < m; ++t) lab[i + t] = static_cast<std::uint32_t>(idx[t]);
                if (chunk_sums) block_sums(values.data() + i, idx, m, k, counts.data() + ch * k, totals.data() + ch * k);
            }
        }
    });
    if (!sums) return;
    sums->count.assign(k, 0);
    sums->sum.assign(k, 0.0);
    if (!chunk_sums) {
        // A label is needed for the ordered pass.
        std::vector<std::uint32_t> own;
        if (!lab) {
            assign(values, centroids, &own, nullptr);
            lab = own.data();
        }
        for (std::size_t i = 0; i < n; ++i) {
            ++sums->count[lab[i]];
            sums->sum[lab[i]] += values[i];
        }
        return;
    }
    for (std::size_t ch = 0; ch < nchunks; ++ch) {
        for (std::size_t j = 0; j < k; ++j) {
            sums->count[j] += counts[ch * k + j];
            sums->sum[j] += totals[ch * k + j];
        }
    }
}

RasterF64 class_raster(const RasterF64& raster, const std::vector<double>& centroids) {
    RasterF64 out = raster.with_same_meta_uninit<double>();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    out.set_nodata(nan);
    double* dst = out.mutable_data();
    const double* src = raster.data();
    const Nearest nearest(centroids);
    const bool none = centroids.empty();
    const std::size_t n = out.size(), nblocks = (n + kBlock - 1) / kBlock;
    const bool stream = out.size() * sizeof(double) >= detail::stream_threshold_bytes();
    parallel_rows(nblocks, kBlock * (nearest.scans() ? centroids.size() + 1 : 8), [&](std::size_t b0, std::size_t b1) {
        alignas(64) double idx[kBlock];
        for (std::size_t b = b0; b < b1; ++b) {
            const std::size_t i = b * kBlock, m = std::min(kBlock, n - i);
            if (none)
                std::fill_n(idx, m, 0.0);
            else
                nearest.block(src + i, m, idx);
            for (std::size_t t = 0; t < m; ++t) idx[t] = std::isfinite(src[i + t]) ? idx[t] + 1.0 : nan;
            if (stream)
                detail::stream_doubles(dst + i, idx, m);
            else
                std::copy_n(idx, m, dst + i);
        }
        if (stream) detail::stream_fence();
    });
    return out;
}

}  // namespace olv::classification
