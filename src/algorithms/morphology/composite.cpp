// Morphological operators built from erosion and dilation: opening,
// closing, gradient, top-hat and black-hat.
//
// opening = dilate(erode(x)), closing = erode(dilate(x)) (the second step
// sees the first step's NaN border, so the border widens again); gradient =
// dilate - erode, top-hat = x - opening, black-hat = closing - x, each NaN
// where either side is NaN. Cost: two rank filters plus one pass.
#include <cmath>
#include <limits>

#include "algorithms/morphology/morphology.hpp"
#include "core/parallel.hpp"

namespace olv::morphology {
namespace {

// out = a - b per cell, NaN where either is NaN.
RasterF64 difference(const RasterF64& a, const RasterF64& b) {
    RasterF64 out = a.with_same_meta_uninit<double>();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    out.set_nodata(nan);
    const std::size_t C = a.cols();
    double* o = out.mutable_data();
    const double* pa = a.data();
    const double* pb = b.data();
    parallel_rows(a.rows(), C, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t i = r0 * C; i < r1 * C; ++i)
            o[i] = (std::isnan(pa[i]) || std::isnan(pb[i])) ? nan : pa[i] - pb[i];
    });
    return out;
}

}  // namespace

Result<RasterF64> opening(const RasterF64& grid, const StructuringElement& se) {
    OLV_TRY(e, erode(grid, se));
    return dilate(e, se);
}

Result<RasterF64> closing(const RasterF64& grid, const StructuringElement& se) {
    OLV_TRY(d, dilate(grid, se));
    return erode(d, se);
}

Result<RasterF64> gradient(const RasterF64& grid, const StructuringElement& se) {
    OLV_TRY(d, dilate(grid, se));
    OLV_TRY(e, erode(grid, se));
    return difference(d, e);
}

Result<RasterF64> top_hat(const RasterF64& grid, const StructuringElement& se) {
    OLV_TRY(o, opening(grid, se));
    RasterF64 out = difference(grid, o);
    return out;
}

Result<RasterF64> black_hat(const RasterF64& grid, const StructuringElement& se) {
    OLV_TRY(c, closing(grid, se));
    return difference(c, grid);
}

}  // namespace olv::morphology
