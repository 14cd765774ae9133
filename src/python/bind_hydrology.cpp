// Python faces of the hydrology core: filling, D8 routing, basins and streams.
#include "algorithms/hydrology/hydrology.hpp"
#include "python/rows.hpp"

namespace olv::py::bind {

namespace hy = olv::hydrology;

// Fills sinks using the library's kFillMinSlope constant. Python passes only the grid, so the
// constant cannot be changed per call.
PyObject* fill_depressions(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return hy::fill_sinks(dem, hy::kFillMinSlope); });
}

// Runs priority flood with kFloodEpsilon as the second argument. priority_flood_flat_compute calls
// the same routine with 0.0 in that place, and that is the only difference between the two.
PyObject* priority_flood_fill(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return hy::priority_flood(dem, hy::kFloodEpsilon); });
}

PyObject* priority_flood_flat_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    // 0.0 replaces kFloodEpsilon; everything else matches priority_flood_fill.
    return c.compute([&] { return hy::priority_flood(dem, 0.0); });
}

PyObject* flow_direction_d8(Call& c) {
    const auto& dem = c.float_grid("dem");
    // The u8 direction codes this returns are the kind of grid that the fdir-based wrappers below
    // read with byte_grid.
    return c.compute([&] { return hy::flow_direction(dem); });
}

PyObject* flow_accumulation_d8(Call& c) {
    const auto& fdir = c.byte_grid("fdir");
    return c.compute([&] { return hy::flow_accumulation(fdir); });
}

PyObject* watershed_compute(Call& c) {
    const auto& fdir = c.byte_grid("fdir");
    // The pour point is read as two counts into 64-bit unsigned values and wrapped by
    // single_pour_point before compute. The signature defaults both to 0, the cell at row 0,
    // column 0.
    const std::uint64_t row = c.count("pour_row");
    const std::uint64_t col = c.count("pour_col");
    const auto points = hy::single_pour_point(row, col);
    // points is also captured by reference, so the lambda must be used while this frame is alive.
    return c.compute([&] { return hy::watershed(fdir, points); });
}

PyObject* stream_network_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    // The DEM goes straight to stream_network_from_dem with the threshold, so callers pass
    // elevations here, not an fdir or accumulation grid. The signature default for the threshold
    // is 1000.0.
    const double threshold = c.real("threshold");
    return c.compute([&] { return hy::stream_network_from_dem(dem, threshold); });
}

PyObject* strahler_order_compute(Call& c) {
    const auto& fdir = c.byte_grid("fdir");
    // Both byte grids are read in signature order, directions first and then the stream mask, and
    // passed to strahler_order in that same order.
    const auto& mask = c.byte_grid("stream_mask");
    return c.compute([&] { return hy::strahler_order(fdir, mask); });
}

PyObject* flow_path_length_compute(Call& c) {
    const auto& fdir = c.byte_grid("fdir");
    return c.compute([&] { return hy::flow_path_length(fdir); });
}

// The family's rows: text signature, docstring, wrapper.
Rows hydrology_rows() {
    // clang-format off
    static constexpr Row rows[] = {
        {"fill_depressions(dem, cell_size=1.0)",
            "Fill sinks (depressions) in a DEM.", fill_depressions},
        {"priority_flood_fill(dem, cell_size=1.0)",
            "Priority-flood depression filling (Barnes 2014).", priority_flood_fill},
        {"flow_direction_d8(dem, cell_size=1.0)",
            "Compute D8 flow direction. Returns u8 direction codes.", flow_direction_d8},
        {"flow_accumulation_d8(fdir, cell_size=1.0)",
            "Compute flow accumulation from D8 flow direction raster.", flow_accumulation_d8},
        {"stream_network_compute(dem, cell_size=1.0, threshold=1000.0)",
            "Extract stream network from flow accumulation.", stream_network_compute},
        {"watershed_compute(fdir, cell_size=1.0, pour_row=0, pour_col=0)",
            "Delineate watershed from D8 flow direction with pour point.", watershed_compute},
        {"priority_flood_flat_compute(dem, cell_size=1.0)",
            "Priority-flood with flat resolution.", priority_flood_flat_compute},
        {"strahler_order_compute(fdir, stream_mask, cell_size=1.0)",
            "Compute Strahler stream order from flow direction and stream mask.", strahler_order_compute},
        {"flow_path_length_compute(fdir, cell_size=1.0)",
            "Compute flow path length from D8 flow direction.", flow_path_length_compute},
    };
    // clang-format on
    return rows;
}

}  // namespace olv::py::bind
