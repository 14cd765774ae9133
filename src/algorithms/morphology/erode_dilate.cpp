// Grey-level erosion (minimum over the structuring element) and dilation
// (maximum).
//
// Square elements go through the moving-window driver (van Herk 1992 / Gil &
// Werman 1993 block minima: three comparisons per cell and pass whatever the
// radius); other elements reduce their horizontal runs with the same scheme.
// Edges and missing cells: a border as wide as the element's half-size stays
// NaN; a missing centre (NaN, or within machine epsilon of nodata) gives NaN,
// and so does any missing cell under the element. An element without offsets
// gives +inf (erosion) or -inf (dilation).
#include <limits>

#include "algorithms/morphology/morphology.hpp"
#include "core/moving_window.hpp"

namespace olv::morphology {
namespace {

// A NaN-stopping reduction that also reads nodata cells as missing.
template <class Base>
struct MissingStops : Base {
    const RasterF64* grid;
    double lift(double x) const {
        return grid->is_missing_value(x) ? std::numeric_limits<double>::quiet_NaN() : x;
    }
};

template <class Base>
Result<RasterF64> rank_filter(const RasterF64& grid, const StructuringElement& se) {
    if (auto ok = se.validate(); !ok) return ok.error();
    const std::size_t R = grid.rows(), C = grid.cols(), w = se.half_size();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // No cell lies w away from every edge: all NaN, without building the element.
    if (w >= R || w >= C || 2 * w >= R || 2 * w >= C) {
        RasterF64 out = grid.with_same_meta_uninit<double>();
        out.set_nodata(nan);
        std::fill_n(out.mutable_data(), out.size(), nan);
        return out;
    }
    const WindowShape shape = se.kind() == StructuringElement::Kind::Square
                                  ? WindowShape::square(w)
                                  : WindowShape::from_offsets(se.offsets());
    MissingStops<Base> op;
    op.grid = &grid;
    return window_reduce(grid, shape, op, [&](double v, std::size_t r, std::size_t c) {
        if (r < w || r + w >= R || c < w || c + w >= C || grid.is_missing(r, c)) return nan;
        return v;
    });
}

}  // namespace

Result<RasterF64> erode(const RasterF64& grid, const StructuringElement& se) {
    return rank_filter<NanStopMin>(grid, se);
}

Result<RasterF64> dilate(const RasterF64& grid, const StructuringElement& se) {
    return rank_filter<NanStopMax>(grid, se);
}

}  // namespace olv::morphology
