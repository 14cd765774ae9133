// Nearest-neighbour interpolation: every cell takes the value of the sample
// point nearest to its centre, the first in list order among equally near
// points. A point whose squared distance is NaN (a NaN coordinate) never
// wins, nor does one at infinite distance; a cell without a usable point
// stays NaN.
//
// Cost: a k-d tree over the points (O(N log N)), then one exact tree query
// per cell, seeded with the previous cell's winner: O(rows cols log N) on
// evenly spread points instead of the rows cols N of a full scan, with the
// same result (point_grid.hpp says why ties survive the pruning).
#include "algorithms/interpolation/point_grid.hpp"

namespace olv::interpolation {

Result<RasterF64> nearest_neighbor(const std::vector<SamplePoint>& points, const NearestNeighborParams& params) {
    if (points.empty()) return Error::algorithm("No sample points provided");
    if (points.size() >= std::numeric_limits<std::uint32_t>::max())
        return Error::algorithm("Too many sample points");
    OLV_TRY(size_ok, check_grid_size(params.rows, params.cols));
    (void)size_ok;
    const PointTree tree(points);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return interpolate_rows(params.rows, params.cols, params.transform, 16, [&](std::size_t r, double* out) {
        std::int64_t hint = -1;
        for (std::size_t c = 0; c < params.cols; ++c) {
            const Centre q = cell_centre(params.transform, r, c);
            const Hit h = tree.nearest(q.x, q.y, hint);
            if (h.index == std::numeric_limits<std::uint32_t>::max()) {
                out[c] = nan;
            } else {
                out[c] = points[h.index].value;
                hint = h.index;
            }
        }
    });
}

}  // namespace olv::interpolation
