// Patch density in a moving window: the number of patches inside each
// cell's window divided by the window's valid cells.
//
// The window is the (2r + 1) x (2r + 1) square clipped to the grid (cells
// beyond the grid count as missing, as do NaN cells). Patches are
// 4-connected runs of one class found by a depth-first flood fill that stays
// inside the window, so a patch the window cuts in two counts twice. A
// window without a valid cell gives NaN.
// Cost: O(w^2) per cell, w the window's side clipped to the grid; the
// buffers are sized to that clipped window, so a radius larger than the grid
// costs no more than one covering it.
#include <algorithm>
#include <vector>

#include "algorithms/landscape/landscape.hpp"
#include "core/parallel.hpp"

namespace olv::landscape {

Result<RasterF64> patch_density(const RasterF64& raster, std::size_t radius) {
    if (radius == 0) return Error::algorithm("Patch density radius must be > 0");
    const std::size_t R = raster.rows(), C = raster.cols();
    RasterF64 out = raster.with_same_meta_uninit<double>();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    out.set_nodata(nan);
    if (R == 0 || C == 0) return out;
    const std::size_t rv = std::min(radius, R), rh = std::min(radius, C);
    const std::size_t wr = std::min(2 * rv + 1, R), wc = std::min(2 * rh + 1, C);
    // Classes once for the whole grid; NaN cells flagged invalid.
    std::vector<std::int64_t> cls(R * C);
    std::vector<std::uint8_t> ok(R * C);
    const double* src = raster.data();
    for (std::size_t i = 0; i < R * C; ++i) {
        ok[i] = !std::isnan(src[i]);
        cls[i] = class_of(src[i]);
    }
    double* dst = out.mutable_data();
    parallel_rows(R, C * wr * wc, [&](std::size_t r0, std::size_t r1) {
        std::vector<std::uint8_t> seen(wr * wc);
        std::vector<std::size_t> stack;
        stack.reserve(wr * wc);
        for (std::size_t r = r0; r < r1; ++r) {
            const std::size_t top = r > rv ? r - rv : 0, bottom = std::min(R, r + rv + 1);
            const std::size_t h = bottom - top;
            for (std::size_t c = 0; c < C; ++c) {
                const std::size_t left = c > rh ? c - rh : 0, right = std::min(C, c + rh + 1);
                const std::size_t w = right - left;
                std::fill_n(seen.begin(), h * w, 0);
                std::size_t valid = 0, patches = 0;
                for (std::size_t u = 0; u < h; ++u) {
                    for (std::size_t v = 0; v < w; ++v) {
                        const std::size_t g = (top + u) * C + left + v;
                        if (!ok[g]) continue;
                        ++valid;
                        if (seen[u * w + v]) continue;
                        ++patches;
                        const std::int64_t k = cls[g];
                        seen[u * w + v] = 1;
                        stack.clear();
                        stack.push_back(u * w + v);
                        while (!stack.empty()) {
                            const std::size_t at = stack.back();
                            stack.pop_back();
                            const std::size_t au = at / w, av = at % w;
                            auto visit = [&](std::size_t bu, std::size_t bv) {
                                const std::size_t b = bu * w + bv;
                                const std::size_t gb = (top + bu) * C + left + bv;
                                if (seen[b] || !ok[gb] || cls[gb] != k) return;
                                seen[b] = 1;
                                stack.push_back(b);
                            };
                            if (au > 0) visit(au - 1, av);
                            if (au + 1 < h) visit(au + 1, av);
                            if (av > 0) visit(au, av - 1);
                            if (av + 1 < w) visit(au, av + 1);
                        }
                    }
                }
                dst[r * C + c] = valid == 0 ? nan : static_cast<double>(patches) / static_cast<double>(valid);
            }
        }
    });
    return out;
}

}  // namespace olv::landscape
