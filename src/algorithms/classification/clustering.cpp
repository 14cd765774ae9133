// Valid-cell gathering, quantile start and nearest-centroid assignment.
//
// Assignment is exact to the scan "smallest |v - c_j|, replaced only on a
// strictly smaller distance": up to 16 centroids it is that scan, run across
// a block of values at once so it vectorises; above, the centroids are
// sorted once and each value binary-searches its neighbours, then widens to
// every centroid at the same (rounded) distance to pick the lowest index.
// Cost: O(n min(k, log k)) per assignment.
#include "algorithms/classification/clustering.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/parallel.hpp"

namespace olv::classification {

ValidCells gather_valid(const RasterF64& raster) {
    ValidCells cells;
    const double* p = raster.data();
    const std::size_t size = raster.size();
    std::size_t n = 0;
    for (std::size_t i = 0; i < size; ++i) n += std::isfinite(p[i]) ? 1 : 0;
    cells.value.resize(n);
    for (std::size_t i = 0, k = 0; i < size; ++i)
        if (std::isfinite(p[i])) cells.value[k++] = p[i];
    return cells;
}

// The sorted values are only read at k positions: each is found by selection
// inside the part left of the next one, O(n log k) instead of a full sort,
// with the same values.
std::vector<double> quantile_start(const std::vector<double>& values, std::size_t k) {
    std::vector<double> work(values);
    const std::size_t n = work.size();
    std::vector<std::size_t> pos(k);
    for (std::size_t j = 0; j < k; ++j) {
        // j n / k without overflow: n and k are cell counts.
        const auto jn = static_cast<unsigned __int128>(j) * n / k;
        pos[j] = std::min(n / (2 * k) + static_cast<std::size_t>(jn), n - 1);
    }
    std::vector<std::size_t> order(pos);
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    // Select from the last position down, each within the prefix before it.
    std::size_t end = n;
    for (std::size_t t = order.size(); t-- > 0;) {
        std::nth_element(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(order[t]),
                         work.begin() + static_cast<std::ptrdiff_t>(end));
        end = order[t];
    }
    std::vector<double> c(k);
    for (std::size_t j = 0; j < k; ++j) c[j] = work[pos[j]];
    return c;
}

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 16;
constexpr std::size_t kScanMax = 16;

// Nearest centroids of n <= 256 values by the plain scan; with `cnt` and
// `tot`, also adds each cluster's member count and value sum (in a fixed
// order: four lanes by position, then the lanes in order).
void scan_block(const double* v, std::size_t n, const std::vector<double>& centroids, std::uint32_t* out,
                std::size_t* cnt, double* tot) {
    double best[256], idx[256];  // the index as a double keeps every select one width
    for (std::size_t i = 0; i < n; ++i) {
        best[i] = std::numeric_limits<double>::infinity();
        idx[i] = 0.0;
    }
    for (std::size_t j = 0; j < centroids.size(); ++j) {
        const double c = centroids[j];
        const auto jj = static_cast<double>(j);
        for (std::size_t i = 0; i < n; ++i) {
            const double d = std::fabs(v[i] - c);
            const bool better = d < best[i];
            best[i] = better ? d : best[i];
            idx[i] = better ? jj : idx[i];
        }
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint32_t>(idx[i]);
    if (!cnt) return;
    for (std::size_t j = 0; j < centroids.size(); ++j) {
        const auto jj = static_cast<double>(j);
        double s[4] = {0.0, 0.0, 0.0, 0.0}, m[4] = {0.0, 0.0, 0.0, 0.0};
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            for (std::size_t l = 0; l < 4; ++l) {
                const bool in = idx[i + l] == jj;
                s[l] += in ? v[i + l] : 0.0;
                m[l] += in ? 1.0 : 0.0;
            }
        }
        for (; i < n; ++i) {
            const bool in = idx[i] == jj;
            s[0] += in ? v[i] : 0.0;
            m[0] += in ? 1.0 : 0.0;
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

}  // namespace

void assign(const std::vector<double>& values, const std::vector<double>& centroids,
            std::vector<std::uint32_t>& label, ClusterSums* sums) {
    const std::size_t n = values.size(), k = centroids.size();
    label.resize(n);
    const std::size_t nchunks = (n + kChunk - 1) / kChunk;
    // Sums per chunk, joined in chunk order; with very many clusters the
    // per-chunk tables would outgrow the data, so one ordered pass sums instead.
    const bool chunk_sums = sums && nchunks * k <= (std::size_t{1} << 22);
    std::vector<std::size_t> counts(chunk_sums ? nchunks * k : 0);
    std::vector<double> totals(chunk_sums ? nchunks * k : 0);
    const bool scan = k <= kScanMax;
    const SortedCentroids sorted(scan ? std::vector<double>() : centroids);
    parallel_rows(nchunks, kChunk * (scan ? k : 8), [&](std::size_t c0, std::size_t c1) {
        for (std::size_t ch = c0; ch < c1; ++ch) {
            const std::size_t b = ch * kChunk, e = std::min(n, b + kChunk);
            if (scan) {
                std::size_t* cnt = chunk_sums ? counts.data() + ch * k : nullptr;
                double* tot = chunk_sums ? totals.data() + ch * k : nullptr;
                for (std::size_t i = b; i < e; i += 256)
                    scan_block(values.data() + i, std::min<std::size_t>(256, e - i), centroids, label.data() + i,
                               cnt, tot);
                continue;
            }
            for (std::size_t i = b; i < e; ++i) label[i] = sorted.nearest(values[i]);
            if (chunk_sums) {
                std::size_t* cnt = counts.data() + ch * k;
                double* tot = totals.data() + ch * k;
                for (std::size_t i = b; i < e; ++i) {
                    ++cnt[label[i]];
                    tot[label[i]] += values[i];
                }
            }
        }
    });
    if (!sums) return;
    sums->count.assign(k, 0);
    sums->sum.assign(k, 0.0);
    if (!chunk_sums) {
        for (std::size_t i = 0; i < n; ++i) {
            ++sums->count[label[i]];
            sums->sum[label[i]] += values[i];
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

RasterF64 class_raster(const RasterF64& raster, const std::vector<std::uint32_t>& label) {
    RasterF64 out = raster.with_same_meta_uninit<double>();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    out.set_nodata(nan);
    double* dst = out.mutable_data();
    const double* src = raster.data();
    for (std::size_t i = 0, k = 0, n = out.size(); i < n; ++i)
        dst[i] = std::isfinite(src[i]) ? static_cast<double>(label[k++]) + 1.0 : nan;
    return out;
}

}  // namespace olv::classification
