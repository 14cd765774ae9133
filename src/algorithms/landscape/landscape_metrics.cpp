// Landscape-level metrics of a classification (McGarigal & Marks 1995,
// FRAGSTATS).
//
// With N valid cells and p_k = count_k / N for each class present:
// shdi = -sum p_k ln p_k (Shannon), sidi = 1 - sum p_k^2 (Simpson), both
// summed in ascending class order so the result never depends on a hash
// order; num_classes the number of classes; total_cells N; total_area_m2
// N |pixel_width pixel_height|; num_patches the number of 8-connected
// patches (label_patches).
// Cost: one counting pass with a hash map plus the labelling pass.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "algorithms/landscape/landscape.hpp"

namespace olv::landscape {

Result<LandscapeMetrics> landscape_metrics(const RasterF64& raster) {
    std::unordered_map<std::int64_t, std::size_t> counts;
    std::size_t n = 0;
    const double* p = raster.data();
    std::int64_t last = 0;
    std::size_t* last_count = nullptr;
    for (std::size_t i = 0, size = raster.size(); i < size; ++i) {
        if (!valid_class_cell(raster, p[i])) continue;
        const std::int64_t k = class_of(p[i]);
        if (!last_count || k != last) {
            last = k;
            last_count = &counts[k];
        }
        ++*last_count;
        ++n;
    }
    if (n == 0) return Error::other("No valid cells in classification");
    std::vector<std::pair<std::int64_t, std::size_t>> sorted(counts.begin(), counts.end());
    std::sort(sorted.begin(), sorted.end());
    LandscapeMetrics m;
    double sum_plnp = 0.0, sum_p2 = 0.0;
    for (const auto& [k, count] : sorted) {
        const double share = static_cast<double>(count) / static_cast<double>(n);
        sum_plnp += share * std::log(share);
        sum_p2 += share * share;
    }
    m.shdi = -sum_plnp + 0.0;  // + 0.0 turns -0.0 into 0.0
    m.sidi = 1.0 - sum_p2;
    m.num_classes = sorted.size();
    m.total_cells = n;
    m.total_area_m2 = static_cast<double>(n) * std::fabs(raster.transform().pixel_width *
                                                         raster.transform().pixel_height);
    OLV_TRY(patches, count_patches(raster, true));
    m.num_patches = patches;
    return m;
}

}  // namespace olv::landscape
