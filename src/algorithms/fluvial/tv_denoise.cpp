// Direct 1-D total-variation denoising (Condat 2013, "A direct algorithm for
// 1-D total variation denoising", IEEE Signal Processing Letters 20(11)):
// the exact minimiser of 1/2 sum (s - z)^2 + lambda sum |s[i+1] - s[i]|.
// The signal is scanned left to right keeping the range [vmin, vmax] of
// values the current flat run may take and the dual bounds umin, umax; a run
// is written out when its value is forced down or up, and the scan restarts
// after it.
// Cost: O(n) in practice (each restart begins after the run it writes).
#include "algorithms/fluvial/fluvial.hpp"

namespace olv::fluvial {

void tv_denoise(std::span<const double> in, double lambda, std::span<double> out) {
    const std::ptrdiff_t width = static_cast<std::ptrdiff_t>(in.size());
    if (width <= 0) return;
    const auto z = [&](std::ptrdiff_t i) { return in[static_cast<std::size_t>(i)]; };
    const auto put = [&](std::ptrdiff_t i, double v) { out[static_cast<std::size_t>(i)] = v; };
    std::ptrdiff_t k = 0, k0 = 0, kplus = 0, kminus = 0;
    double umin = lambda, umax = -lambda;
    double vmin = z(0) - lambda, vmax = z(0) + lambda;
    const double twolambda = 2.0 * lambda, minlambda = -lambda;
    for (;;) {
        while (k == width - 1) {
            if (umin < 0.0) {
                do put(k0++, vmin); while (k0 <= kminus);
                k = kminus = k0;
                vmin = z(k);
                umin = lambda;
                umax = vmin + umin - vmax;
            } else if (umax > 0.0) {
                do put(k0++, vmax); while (k0 <= kplus);
                k = kplus = k0;
                vmax = z(k);
                umax = minlambda;
                umin = vmax + umax - vmin;
            } else {
                vmin += umin / static_cast<double>(k - k0 + 1);
                do put(k0++, vmin); while (k0 <= k);
                return;
            }
        }
        if ((umin += z(k + 1) - vmin) < minlambda) {
            do put(k0++, vmin); while (k0 <= kminus);
            k = kplus = kminus = k0;
            vmin = z(k);
            vmax = vmin + twolambda;
            umin = lambda;
            umax = minlambda;
        } else if ((umax += z(k + 1) - vmax) > lambda) {
            do put(k0++, vmax); while (k0 <= kplus);
            k = kplus = kminus = k0;
            vmax = z(k);
            vmin = vmax - twolambda;
            umin = lambda;
            umax = minlambda;
        } else {
            ++k;
            if (umin >= lambda) {
                kminus = k;
                vmin += (umin - lambda) / static_cast<double>(kminus - k0 + 1);
                umin = lambda;
            }
            if (umax <= minlambda) {
                kplus = k;
                vmax += (umax + lambda) / static_cast<double>(kplus - k0 + 1);
                umax = minlambda;
            }
        }
    }
}

}  // namespace olv::fluvial
