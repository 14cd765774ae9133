// Hydrology built on the core routines of hydrology.hpp: depression
// breaching, continuous (D-infinity) and multiple-flow routing, height above
// nearest drainage, basin ruggedness and mass-flow inundation.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "algorithms/hydrology/hydrology.hpp"

namespace olv::hydrology {

struct BreachParams {
    double max_depth = std::numeric_limits<double>::max();                  // largest lowering of one cell
    std::uint64_t max_length = std::numeric_limits<std::uint64_t>::max();  // most steps of one path
    bool fill_remaining = true;  // priority-flood (1e-5) what breaching left
};

// Lindsay (2016) least-cost breaching of every pit, then (optionally) a
// filling of what is left. Never fails.
RasterF64 breach_depressions(const RasterF64& dem, const BreachParams& params);

// Tarboton (1997) flow angle in radians [0, 2 pi) counter-clockwise from
// east, -1 where nothing lies downslope, NaN on missing cells. Fails on a
// zero or non-finite cell size.
Result<RasterF64> flow_direction_dinf(const RasterF64& dem);

// Flow received from upstream, in cells, routed highest cell first over all
// strictly lower neighbours. The DEM is expected drainable (filled). Each
// fails on a zero or non-finite cell size.
Result<RasterF64> flow_accumulation_mfd(const RasterF64& dem, double exponent);

struct AdaptiveMfdParams {
    double convergence = 8.9;
    double min_exponent = 0.5;
    double max_exponent = 20.0;
};
Result<RasterF64> flow_accumulation_mfd_adaptive(const RasterF64& dem, const AdaptiveMfdParams& params);
Result<RasterF64> flow_accumulation_tfga(const RasterF64& dem, double min_gradient);

// Height of each cell above the stream cell (accumulation >= threshold) its
// D8 path reaches; NaN where none is reached or the DEM is missing.
Result<RasterF64> hand(const RasterF64& dem, const RasterU8& fdir, const RasterF64& acc, double threshold);

struct BasinRuggedness {
    std::int32_t watershed_id;
    std::uint64_t area_cells;
    double area_m2, min_elevation, max_elevation, relief, melton_ratio;
};
// One record per label > 0 that has a valid elevation, by label.
Result<std::vector<BasinRuggedness>> melton_ruggedness(const RasterI32& watersheds, const RasterF64& dem,
                                                       double cell_size);

struct Source {
    std::size_t row, col;
};

struct EnergyConeParams {
    std::vector<Source> sources;
    double cone_angle_degrees = 10.0;
    double collapse_height = 0.0;
};
// Height of the highest energy line above each cell (0: not reached).
Result<RasterF64> energy_cone(const RasterF64& dem, const EnergyConeParams& params);

struct LaharzParams {
    std::vector<Source> sources;
    double volume_m3 = 0.0;
    double coef_cross = 0.05;         // c_A
    double coef_planimetric = 200.0;  // c_B
    double spread_aspect = 0.0;
    std::uint64_t max_steps = 100000;
};
// Inundation depth down the D8 paths from the sources (0: not reached).
Result<RasterF64> laharz(const RasterF64& dem, const RasterU8& fdir, const LaharzParams& params);

}  // namespace olv::hydrology

namespace olv::hydrology::detail {

// Fails unless the DEM's cell size is non-zero and finite (negative pixel
// widths count by their absolute value, as everywhere).
inline std::optional<Error> bad_cell_size(const RasterF64& dem) {
    const double cs = dem.cell_size();
    if (cs > 0.0 && std::isfinite(cs)) return std::nullopt;
    char text[32];
    std::snprintf(text, sizeof text, "%g", dem.transform().pixel_width);
    return Error::invalid_parameter("cell_size", text, "must be non-zero and finite");
}

// A new grid shaped and placed like `dem` whose cells the caller writes,
// with nodata NaN.
inline RasterF64 nan_result_like(const RasterF64& dem) {
    RasterF64 out = dem.with_same_meta_uninit<double>();
    out.set_nodata(std::numeric_limits<double>::quiet_NaN());
    return out;
}

// Elevations of the eight neighbours of cell (r, c) in D8 code order (east
// first), NaN where a neighbour lies outside the grid or is missing.
inline void d8_neighbour_heights(const RasterF64& dem, std::size_t r, std::size_t c, double e[8]) {
    const double* z = dem.data();
    const std::size_t rows = dem.rows(), cols = dem.cols();
    for (int k = 0; k < 8; ++k) e[k] = std::numeric_limits<double>::quiet_NaN();
    for_each_d8_neighbour(r, c, rows, cols, [&](std::size_t m, int k) {
        if (!dem.is_missing_value(z[m])) e[k - 1] = z[m];
    });
}

}  // namespace olv::hydrology::detail
