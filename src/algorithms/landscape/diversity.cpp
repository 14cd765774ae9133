// Shannon and Simpson diversity of the classes in a moving window.
//
// For each cell, the valid (non-NaN) cells of the (2r + 1) x (2r + 1)
// window clipped to the grid are counted per class; with p_k = count_k /
// total: Shannon = -sum p_k ln p_k, Simpson = 1 - sum p_k^2, summed in
// ascending class order (never -0.0). A window without a valid cell gives
// NaN; the centre plays no special part.
// Cost: the window's values come from the shared window driver; O(w^2 log w)
// per cell for the class counts, w the window's side clipped to the grid.
#include <algorithm>
#include <vector>

#include "algorithms/landscape/landscape.hpp"
#include "core/moving_window.hpp"

namespace olv::landscape {
namespace {

// term(p) summed over the class shares of the window, in ascending class order.
template <class Finish>
Result<RasterF64> diversity(const RasterF64& raster, std::size_t radius, Finish finish) {
    if (radius == 0) return Error::algorithm("Diversity radius must be > 0");
    const WindowShape shape = WindowShape::focal(radius, false, raster.rows(), raster.cols());
    return window_values(raster, shape, [&](double* values, std::size_t n, std::size_t, std::size_t) {
        if (n == 0) return std::numeric_limits<double>::quiet_NaN();
        thread_local std::vector<std::int64_t> cls;
        cls.resize(n);
        for (std::size_t i = 0; i < n; ++i) cls[i] = class_of(values[i]);
        std::sort(cls.begin(), cls.end());
        const double total = static_cast<double>(n);
        double acc = 0.0;
        for (std::size_t i = 0; i < n;) {
            std::size_t j = i + 1;
            while (j < n && cls[j] == cls[i]) ++j;
            acc += finish.term(static_cast<double>(j - i) / total);
            i = j;
        }
        return finish.result(acc);
    });
}

struct ShannonTerms {
    double term(double p) const { return p * std::log(p); }
    double result(double acc) const { return -acc + 0.0; }  // + 0.0 turns -0.0 into 0.0
};
struct SimpsonTerms {
    double term(double p) const { return p * p; }
    double result(double acc) const { return 1.0 - acc; }
};

}  // namespace

Result<RasterF64> shannon_diversity(const RasterF64& raster, std::size_t radius) {
    return diversity(raster, radius, ShannonTerms{});
}

Result<RasterF64> simpson_diversity(const RasterF64& raster, std::size_t radius) {
    return diversity(raster, radius, SimpsonTerms{});
}

}  // namespace olv::landscape
