// Measures of a categorical raster: connected patches, landscape-wide
// diversity, and moving-window patch density and diversity.
//
// The class of a cell is its value rounded to the nearest integer (halves
// away from zero) as a signed 64-bit integer, saturating at the ends of its
// range.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/error.hpp"
#include "core/grid.hpp"

namespace olv::landscape {

struct LandscapeMetrics {
    double shdi = 0.0;
    double sidi = 0.0;
    std::size_t num_patches = 0;
    std::size_t num_classes = 0;
    double total_area_m2 = 0.0;
    std::size_t total_cells = 0;
};

// The class code of a value; NaN gives 0 (callers skip NaN cells).
inline std::int64_t class_of(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

// Labels of the patches of equal class (8- or 4-connected), numbered 1..n by
// the row-major position of each patch's first cell, 0 at invalid cells;
// and n.
Result<std::pair<RasterI32, std::size_t>> label_patches(const RasterF64& raster, bool connectivity8);
// The same labels as 64-bit floats (each exactly), written straight into the
// result grid; and n.
Result<std::pair<RasterF64, std::size_t>> label_patches_f64(const RasterF64& raster, bool connectivity8);
// The number of patches alone, without a label grid.
Result<std::size_t> count_patches(const RasterF64& raster, bool connectivity8);
Result<LandscapeMetrics> landscape_metrics(const RasterF64& raster);
Result<RasterF64> patch_density(const RasterF64& raster, std::size_t radius);
Result<RasterF64> shannon_diversity(const RasterF64& raster, std::size_t radius);
Result<RasterF64> simpson_diversity(const RasterF64& raster, std::size_t radius);

// Valid cell for labelling and landscape metrics: not NaN and, when the grid
// has a finite nodata, at least 1e-10 away from it. Infinities are valid.
inline bool valid_class_cell(const RasterF64& g, double v) {
    if (std::isnan(v)) return false;
    const auto& nd = g.nodata();
    return !(nd && std::isfinite(*nd) && std::fabs(v - *nd) < 1e-10);
}

}  // namespace olv::landscape
