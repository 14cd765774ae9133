// Valley depth: the height of enclosed high ground above its spill level.
//
// The DEM is turned upside down, I = zmax - z, and flooded to its spill
// level F (core/spill_flood.hpp, a priority flood with no increment) from
// the valid cells of the grid edge; the result is max(0, F - I). In DEM
// terms it is how far a cell stands above the lowest saddle through which
// its enclosing high ground connects to the grid border or to higher ground:
// large on hills, 0 in open valleys (unlike tools that call the depth below
// a ridge line "valley depth").
// Valid regions cut off from the grid edge by missing cells (a DEM clipped
// to a basin, with a collar of NaN) are flooded afterwards from their cells
// that touch a missing cell (8-neighbourhood), so they get the same measure
// towards their own border; cells reached from the edge are not changed.
// Cost: O(n log n) for the flood, the rest one pass each.
// Missing cells: NaN, or within 2.220446049250313e-16 of the grid's nodata;
// they give NaN.
#include <algorithm>
#include <cmath>
#include <limits>

#include "algorithms/terrain/landform.hpp"
#include "core/spill_flood.hpp"

namespace olv::terrain {

Result<RasterF64> valley_depth(const RasterF64& dem) {
    const std::size_t rows = dem.rows(), cols = dem.cols(), n = dem.size();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double zmax = -std::numeric_limits<double>::infinity();
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        const double z = dem.at_flat(i);
        if (dem.is_missing_value(z)) continue;
        any = true;
        zmax = std::max(zmax, z);
    }
    if (!any) return Error::other("DEM contains no valid elevation data");
    std::vector<double> inv(n), fill(n, nan);
    for (std::size_t i = 0; i < n; ++i) {
        const double z = dem.at_flat(i);
        inv[i] = dem.is_missing_value(z) ? nan : zmax - z;
    }
    SpillFlood flood(inv.data(), fill.data(), rows, cols, [&](std::size_t i) { return std::isnan(inv[i]); });
    for (std::size_t c = 0; c < cols; ++c) {
        flood.seed(c);
        flood.seed((rows - 1) * cols + c);
    }
    for (std::size_t r = 0; r < rows; ++r) {
        flood.seed(r * cols);
        flood.seed(r * cols + cols - 1);
    }
    flood.run();
    // Regions walled off from the edge drain towards their missing border.
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cols; ++c) {
            const std::size_t i = r * cols + c;
            if (flood.reached(i) || flood.blocked(i)) continue;
            bool touches = false;
            for (std::size_t rr = r == 0 ? 0 : r - 1; rr <= std::min(rows - 1, r + 1) && !touches; ++rr)
                for (std::size_t cc = c == 0 ? 0 : c - 1; cc <= std::min(cols - 1, c + 1); ++cc)
                    if (flood.blocked(rr * cols + cc)) touches = true;
            if (touches) flood.seed(i);
        }
    }
    flood.run();
    RasterF64 out = dem.with_same_meta_uninit<double>();
    out.set_nodata(nan);
    double* o = out.mutable_data();
    for (std::size_t i = 0; i < n; ++i)
        o[i] = (std::isnan(fill[i]) || std::isnan(inv[i])) ? nan : std::max(0.0, fill[i] - inv[i]);
    return out;
}

}  // namespace olv::terrain
