// Point interpolation: scattered samples (x, y, value) onto a regular grid.
//
// Every routine evaluates a cell at its centre, Part of the grid description:
// x = origin_x + (col + 1/2) pixel_width + (row + 1/2) row_rotation and
// y = origin_y + (col + 1/2) col_rotation + (row + 1/2) pixel_height. Squared
// distances are compared throughout. The result has the record's transform,
// no CRS and nodata NaN; a cell that receives no value holds NaN.
#pragma once

#include <cstddef>
#include <vector>

#include "core/error.hpp"
#include "core/grid.hpp"

namespace olv::interpolation {

struct SamplePoint {
    double x = 0.0, y = 0.0, value = 0.0;
};

struct IdwParams {
    double power = 2.0;
    double snap_distance = 1e-10;  // a point nearer than this gives its value outright
    std::size_t rows = 0, cols = 0;
    GeoTransform transform;
};

struct NaturalNeighborParams {
    GeoTransform transform;
    std::size_t max_neighbors = 20;  // > 0
    std::size_t sample_grid = 11;    // made odd; must be at least 2 before that
    std::size_t rows = 0, cols = 0;
};

struct NearestNeighborParams {
    std::size_t rows = 0, cols = 0;
    GeoTransform transform;
};

Result<RasterF64> idw(const std::vector<SamplePoint>& points, const IdwParams& params);
Result<RasterF64> natural_neighbor(const std::vector<SamplePoint>& points, const NaturalNeighborParams& params);
Result<RasterF64> nearest_neighbor(const std::vector<SamplePoint>& points, const NearestNeighborParams& params);

}  // namespace olv::interpolation
