// Smoothing and edge filters.
#pragma once

#include <cstddef>

#include "core/error.hpp"
#include "core/grid.hpp"

namespace olv::filters {

Result<RasterF64> gaussian_smoothing(const RasterF64& dem, std::size_t radius, double sigma);

// The kernel half-width that covers three spreads: max(1, ceil(3 sigma)).
// A negative or NaN product counts as 0 (radius 1); one too large for a size
// saturates (the kernel is then cut to the grid).
std::size_t gaussian_radius(double sigma);

struct FeaturePreservingParams {
    std::size_t radius = 2;
    std::size_t iterations = 3;
    double threshold = 15.0;  // degrees
};
Result<RasterF64> feature_preserving_smoothing(const RasterF64& dem, const FeaturePreservingParams& params);

// Unit surface normal (x east, y south, z up) of a cell from central
// differences; (0, 0, 1) outside the interior.
struct Normal {
    double x, y, z;
};
Normal compute_normal(const RasterF64& grid, std::size_t row, std::size_t col, double L);

Result<RasterF64> sobel_edge(const RasterF64& grid);
Result<RasterF64> laplacian(const RasterF64& grid);

}  // namespace olv::filters
