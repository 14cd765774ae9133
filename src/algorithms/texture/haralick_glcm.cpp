// Haralick texture features from a grey-level co-occurrence matrix (GLCM)
// in a moving window.
//
// Haralick, R.M., Shanmugam, K. & Dinstein, I. (1973) Textural features for
// image classification. IEEE Trans. Syst. Man Cybern. 3(6).
//
// Finite values are quantised with the grid's global minimum and maximum:
// level = round((v - min) / (max - min) (L - 1)), clamped to 0 ... L - 1.
// For cell (r, c), every cell p of the (2 radius + 1)^2 window (clipped to
// the grid) is paired with q = p + (dr, dc) for the four offsets (0, d),
// (-d, d), (-d, 0), (-d, -d), wherever q lies in the grid (also outside the
// window) and both are finite; each pair adds 1 to entries (i, j) and
// (j, i). With T the sum of the matrix and P = counts / T:
//   energy = sum P^2, contrast = sum (i-j)^2 P, dissimilarity = sum |i-j| P,
//   homogeneity = sum P / (1 + |i-j|), entropy = -sum P ln P,
//   correlation = sum (i-mu)(j-mu) P / sigma^2 (0 when sigma = 0; P is
//   symmetric, so both margins share mu and sigma).
// No pair (T = 0) gives NaN. The cell's own value plays no special part.
//
// Cost: the window slides along each row, so a step removes the pairs of
// the column leaving it and adds those of the column entering it,
// 8 (2 radius + 1) matrix updates instead of 4 (2 radius + 1)^2. Every
// feature is kept as running integer sums (of counts, |i-j|, (i-j)^2, i,
// i^2, ij and count^2) plus an exact fixed-point sum of c ln c, so a step
// costs O(1) per feature (O(L) for homogeneity) instead of a pass over the
// L^2 matrix, and no rounding drifts along a row.
#include "algorithms/texture/texture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/parallel.hpp"

namespace olv::texture {

std::optional<GlcmTexture> glcm_texture_named(std::string_view name) {
    if (name == "energy" || name == "asm") return GlcmTexture::Energy;
    if (name == "contrast") return GlcmTexture::Contrast;
    if (name == "homogeneity" || name == "idm") return GlcmTexture::Homogeneity;
    if (name == "correlation") return GlcmTexture::Correlation;
    if (name == "entropy") return GlcmTexture::Entropy;
    if (name == "dissimilarity") return GlcmTexture::Dissimilarity;
    return std::nullopt;
}

namespace {

using i128 = __int128;
constexpr long double kFix = 18446744073709551616.0L;  // 2^64: scale of the c ln c sums

// c ln c scaled by 2^64 and rounded, the exact unit of the entropy sums.
i128 clnc_fixed(std::int64_t c) {
    if (c <= 1) return 0;
    const long double v = static_cast<long double>(c) * std::log(static_cast<long double>(c)) * kFix;
    return static_cast<i128>(v + 0.5L);
}

// The co-occurrence counts of one window and their running sums.
class Glcm {
public:
    Glcm(std::size_t levels, bool want_entropy, std::size_t table_size)
        : L_(levels), count_(levels * levels), diag_(levels), entropy_(want_entropy) {
        if (entropy_) {
            table_.resize(table_size + 1);
            for (std::size_t c = 0; c <= table_size; ++c) table_[c] = clnc_fixed(static_cast<std::int64_t>(c));
        }
    }
    void clear() {
        std::fill(count_.begin(), count_.end(), 0);
        std::fill(diag_.begin(), diag_.end(), 0);
        total_ = sq_ = d1_ = d2_ = si_ = si2_ = sij_ = 0;
        clnc_ = 0;
    }
    // Adds (sign +1) or removes (-1) the pair of levels i and j.
    void pair(std::int64_t i, std::int64_t j, std::int64_t sign) {
        bump(static_cast<std::size_t>(i) * L_ + static_cast<std::size_t>(j), sign);
        bump(static_cast<std::size_t>(j) * L_ + static_cast<std::size_t>(i), sign);
        const std::int64_t d = i > j ? i - j : j - i;
        total_ += 2 * sign;
        d1_ += 2 * d * sign;
        d2_ += 2 * d * d * sign;
        diag_[static_cast<std::size_t>(d)] += 2 * sign;
        si_ += (i + j) * sign;
        si2_ += (i * i + j * j) * sign;
        sij_ += 2 * i * j * sign;
    }
    bool empty() const { return total_ < 1; }

    double value(GlcmTexture t) const {
        const double T = static_cast<double>(total_);
        switch (t) {
            case GlcmTexture::Energy: return static_cast<double>(sq_) / (T * T);
            case GlcmTexture::Contrast: return static_cast<double>(d2_) / T;
            case GlcmTexture::Dissimilarity: return static_cast<double>(d1_) / T;
            case GlcmTexture::Homogeneity: {
                double s = 0.0;
                for (std::size_t d = 0; d < L_; ++d)
                    if (diag_[d]) s += static_cast<double>(diag_[d]) / (1.0 + static_cast<double>(d));
                return s / T;
            }
            case GlcmTexture::Correlation: {
                const i128 var = static_cast<i128>(si2_) * total_ - static_cast<i128>(si_) * si_;
                if (var <= 0) return 0.0;
                const i128 cov = static_cast<i128>(sij_) * total_ - static_cast<i128>(si_) * si_;
                return static_cast<double>(static_cast<long double>(cov) / static_cast<long double>(var));
            }
            case GlcmTexture::Entropy: {
                // -sum (c/T) ln(c/T) = ln T - sum(c ln c) / T
                if (sq_ == static_cast<std::int64_t>(total_) * total_) return 0.0;  // one entry holds all
                const long double h = std::log(static_cast<long double>(total_)) -
                                      static_cast<long double>(clnc_) / kFix / static_cast<long double>(total_);
                return h > 0.0L ? static_cast<double>(h) : 0.0;
            }
        }
        return std::numeric_limits<double>::quiet_NaN();
    }

private:
    void bump(std::size_t e, std::int64_t sign) {
        const std::int64_t c = count_[e];
        const std::int64_t n = c + sign;
        sq_ += n * n - c * c;
        if (entropy_) clnc_ += clnc(n) - clnc(c);
        count_[e] = n;
    }
    i128 clnc(std::int64_t c) const {
        return static_cast<std::size_t>(c) < table_.size() ? table_[static_cast<std::size_t>(c)] : clnc_fixed(c);
    }

    std::size_t L_;
    std::vector<std::int64_t> count_, diag_;
    bool entropy_;
    std::vector<i128> table_;
    std::int64_t total_ = 0, sq_ = 0, d1_ = 0, d2_ = 0, si_ = 0, si2_ = 0, sij_ = 0;
    i128 clnc_ = 0;
};

}  // namespace

Result<std::vector<RasterF64>> haralick_glcm_multi(const RasterF64& raster, const GlcmParams& params,
                                                   const std::vector<GlcmTexture>& textures) {
    if (params.radius == 0) return Error::algorithm("GLCM radius must be > 0");
    if (params.n_levels < 2) return Error::algorithm("GLCM n_levels must be >= 2");
    if (params.n_levels > 1024)
        return Error::invalid_parameter("n_levels", std::to_string(params.n_levels), "must be at most 1024");
    if (textures.empty()) return Error::algorithm("haralick_glcm_multi needs at least one texture");
    const std::size_t R = raster.rows(), C = raster.cols();
    const double* src = raster.data();
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::size_t i = 0; i < R * C; ++i) {
        if (!std::isfinite(src[i])) continue;
        lo = std::min(lo, src[i]);
        hi = std::max(hi, src[i]);
    }
    if (!(lo < hi)) return Error::algorithm("Raster has no value range for GLCM");
    const auto top_level = static_cast<double>(params.n_levels - 1);
    // A range wider than the largest double (min near -1e308, max near +1e308) is taken in
    // halves, which are exact and give the same ratio; a finite range is used as it is.
    const double scale = std::isinf(hi - lo) ? 0.5 : 1.0;
    const double base = lo * scale, span = hi * scale - base;
    std::vector<std::int16_t> level(R * C);
    for (std::size_t i = 0; i < R * C; ++i) {
        if (!std::isfinite(src[i])) {
            level[i] = -1;
            continue;
        }
        const double x = std::round((src[i] * scale - base) / span * top_level);
        level[i] = static_cast<std::int16_t>(!(x >= 0.0) ? 0.0 : x > top_level ? top_level : x);
    }
    // A radius or distance beyond the grid acts as one just covering it.
    const std::size_t big = std::max(R, C);
    const auto rad = static_cast<std::ptrdiff_t>(std::min(params.radius, big));
    const auto d = static_cast<std::ptrdiff_t>(std::min(params.distance, big));
    const std::ptrdiff_t offsets[4][2] = {{0, d}, {-d, d}, {-d, 0}, {-d, -d}};
    const auto sR = static_cast<std::ptrdiff_t>(R), sC = static_cast<std::ptrdiff_t>(C);

    std::vector<RasterF64> out;
    std::vector<double*> dst;
    for (std::size_t k = 0; k < textures.size(); ++k) {
        out.push_back(raster.with_same_meta_uninit<double>());
        out.back().set_nodata(std::numeric_limits<double>::quiet_NaN());
        dst.push_back(out.back().mutable_data());
    }
    const bool want_entropy = std::find(textures.begin(), textures.end(), GlcmTexture::Entropy) != textures.end();
    const std::size_t wside = static_cast<std::size_t>(std::min<std::ptrdiff_t>(2 * rad + 1, big));
    const std::size_t table = std::min<std::size_t>(8 * wside * wside, std::size_t{1} << 16);
    parallel_rows(R, C * (8 * static_cast<std::size_t>(2 * rad + 1) + 16), [&](std::size_t r0, std::size_t r1) {
        Glcm m(params.n_levels, want_entropy, table);
        for (std::size_t r = r0; r < r1; ++r) {
            const std::ptrdiff_t top = std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(r) - rad);
            const std::ptrdiff_t bottom = std::min<std::ptrdiff_t>(sR - 1, static_cast<std::ptrdiff_t>(r) + rad);
            auto column = [&](std::ptrdiff_t pc, std::int64_t sign) {
                if (pc < 0 || pc >= sC) return;
                for (std::ptrdiff_t pr = top; pr <= bottom; ++pr) {
                    const std::int16_t i = level[static_cast<std::size_t>(pr * sC + pc)];
                    if (i < 0) continue;
                    for (const auto& o : offsets) {
                        const std::ptrdiff_t qr = pr + o[0], qc = pc + o[1];
                        if (qr < 0 || qr >= sR || qc < 0 || qc >= sC) continue;
                        const std::int16_t j = level[static_cast<std::size_t>(qr * sC + qc)];
                        if (j >= 0) m.pair(i, j, sign);
                    }
                }
            };
            m.clear();
            for (std::ptrdiff_t pc = 0; pc <= rad; ++pc) column(pc, 1);
            for (std::size_t c = 0; c < C; ++c) {
                for (std::size_t k = 0; k < textures.size(); ++k)
                    dst[k][r * C + c] = m.empty() ? std::numeric_limits<double>::quiet_NaN() : m.value(textures[k]);
                const auto sc = static_cast<std::ptrdiff_t>(c);
                column(sc - rad, -1);
                column(sc + rad + 1, 1);
            }
        }
    });
    return out;
}

Result<RasterF64> haralick_glcm(const RasterF64& raster, const GlcmParams& params) {
    OLV_TRY(grids, haralick_glcm_multi(raster, params, {params.texture}));
    return std::move(grids.front());
}

}  // namespace olv::texture
