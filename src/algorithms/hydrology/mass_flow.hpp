// Shared checks and cell test of the mass-flow inundation models.
#pragma once

#include <cmath>
#include <string>

#include "algorithms/hydrology/routing.hpp"

namespace olv::hydrology::detail {

// Missing in the mass-flow models: NaN, or exactly the nodata value.
inline bool mass_flow_missing(const RasterF64& dem, double v) {
    return std::isnan(v) || (dem.nodata() && v == *dem.nodata());
}

// The DEM's cell size (absolute pixel width) must be non-zero and finite.
inline std::optional<Error> mass_flow_cell_size(const RasterF64& dem) {
    const double cs = dem.cell_size();
    if (cs > 0.0 && std::isfinite(cs)) return std::nullopt;
    return Error::other("cell size must be positive");
}

// Each source in order must lie inside the grid, on a valid cell.
inline std::optional<Error> mass_flow_sources(const RasterF64& dem, const std::vector<Source>& sources) {
    for (const Source& s : sources) {
        const std::string at = "source (" + std::to_string(s.row) + ", " + std::to_string(s.col) + ")";
        if (s.row >= dem.rows() || s.col >= dem.cols())
            return Error::other(at + " is outside the " + std::to_string(dem.rows()) + "x" +
                                std::to_string(dem.cols()) + " grid");
        if (mass_flow_missing(dem, dem(s.row, s.col))) return Error::other(at + " falls on a nodata cell");
    }
    return std::nullopt;
}

}  // namespace olv::hydrology::detail
