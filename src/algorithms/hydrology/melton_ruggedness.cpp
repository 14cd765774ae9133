// melton_ruggedness: relief, area and Melton ratio of each labelled basin.
//
// Melton, M.A. (1965) The geomorphic and paleoclimatic significance of
// alluvial deposits in southern Arizona. Journal of Geology 73, 1-38.
//
// For every label > 0: the count of its cells with a non-NaN height, their
// lowest and highest height; area = count * cs^2, relief = max - min and
// ratio = relief / sqrt(area). Records come out by label.
// Cost: one pass with a hash map of labels, then a sort of the labels.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "algorithms/hydrology/routing.hpp"

namespace olv::hydrology {

Result<std::vector<BasinRuggedness>> melton_ruggedness(const RasterI32& watersheds, const RasterF64& dem,
                                                       double cell_size) {
    if (!(cell_size > 0.0) || !std::isfinite(cell_size)) return Error::other("Cell size must be positive");
    if (dem.rows() != watersheds.rows() || dem.cols() != watersheds.cols())
        return Error::size_mismatch(watersheds.rows(), watersheds.cols(), dem.rows(), dem.cols());
    struct Acc {
        std::uint64_t count = 0;
        double lo = 0.0, hi = 0.0;
    };
    std::unordered_map<std::int32_t, Acc> basins;
    const std::int32_t* label = watersheds.data();
    const double* z = dem.data();
    for (std::size_t i = 0; i < dem.size(); ++i) {
        if (label[i] <= 0 || std::isnan(z[i])) continue;
        Acc& b = basins[label[i]];
        if (b.count == 0) b.lo = b.hi = z[i];
        b.lo = std::min(b.lo, z[i]);
        b.hi = std::max(b.hi, z[i]);
        ++b.count;
    }
    std::vector<BasinRuggedness> out;
    out.reserve(basins.size());
    for (const auto& [id, b] : basins) {
        const double area = static_cast<double>(b.count) * cell_size * cell_size;
        const double relief = b.hi - b.lo;
        out.push_back({id, b.count, area, b.lo, b.hi, relief, relief / std::sqrt(area)});
    }
    std::sort(out.begin(), out.end(),
              [](const BasinRuggedness& a, const BasinRuggedness& b) { return a.watershed_id < b.watershed_id; });
    return out;
}

}  // namespace olv::hydrology
