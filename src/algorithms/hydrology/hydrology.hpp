// Hydrology core: depression filling, D8 routing, watersheds and streams.
//
// These are the routines other families build on (breaching, multiple-flow
// routing, wetness index, HAND, valley depth, the fluvial stream graph):
// `fill_sinks` and `priority_flood` make a DEM drainable, `flow_direction`
// and `flow_accumulation` route it with single (D8) directions.
//
// D8 codes, their steps and targets: core/d8.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/d8.hpp"
#include "core/error.hpp"
#include "core/grid.hpp"

namespace olv::hydrology {

// Calls f(flat index, code) for each neighbour of cell (r, c) inside a
// rows x cols grid, in code order; `code` is the direction from (r, c) to it.
template <class F>
inline void for_each_d8_neighbour(std::size_t r, std::size_t c, std::size_t rows, std::size_t cols, F&& f) {
    for (int k = 1; k <= 8; ++k) {
        const std::ptrdiff_t nr = static_cast<std::ptrdiff_t>(r) + kD8[k].dr;
        const std::ptrdiff_t nc = static_cast<std::ptrdiff_t>(c) + kD8[k].dc;
        if (nr < 0 || nc < 0 || nr >= static_cast<std::ptrdiff_t>(rows) || nc >= static_cast<std::ptrdiff_t>(cols))
            continue;
        f(static_cast<std::size_t>(nr) * cols + static_cast<std::size_t>(nc), k);
    }
}

// The code that points back from the neighbour in direction `code`.
inline constexpr int d8_back(int code) { return (code + 3) % 8 + 1; }

// Flat-index step of each D8 code on a grid `cols` wide (index 0: no step).
inline void d8_offsets(std::size_t cols, std::ptrdiff_t off[9]) {
    off[0] = 0;
    for (int k = 1; k <= 8; ++k) off[k] = kD8[k].dr * static_cast<std::ptrdiff_t>(cols) + kD8[k].dc;
}

// The codes of `fdir` with 0 wherever the flow does not reach an in-grid
// neighbour (codes outside 1..8, targets off the grid).
std::vector<std::uint8_t> d8_inner_codes(const RasterU8& fdir);

// Minimum gradient with which every pipeline of the library makes a DEM
// drainable through `fill_sinks` (height per cell width): large enough that
// the filled flats drain in the first floating-point digits, small enough to
// leave real slopes alone.
inline constexpr double kFillMinSlope = 0.01;

// Step of `priority_flood` for a drainable surface (absolute height added
// per cell along the flood). A step of 0 fills depressions flat.
inline constexpr double kFloodEpsilon = 1e-5;

// Planchon & Darboux (2001) fill with a minimum gradient `min_slope` (height
// per unit distance) towards the outlets: grid-edge cells and cells next to
// a missing cell. Missing cells come back NaN; the result's nodata is NaN.
RasterF64 fill_sinks(const RasterF64& dem, double min_slope);

// The Planchon-Darboux sweeps exactly as published (alternating raster
// scans until nothing changes). `fill_sinks` reaches the same surface in one
// ordered pass; this form remains for inputs where that pass does not apply
// (non-finite heights or a gradient too small to register in floating point).
RasterF64 fill_sinks_sweeping(const RasterF64& dem, double min_slope);

// Barnes et al. (2014) priority-flood from the grid edge, each step adding
// `epsilon` (absolute height). Missing cells keep their raw value; valid
// cells cut off from the edge by missing cells come back NaN. The result
// keeps the input's nodata.
RasterF64 priority_flood(const RasterF64& dem, double epsilon);

// The same flood taken step by step off the value-keyed heap; `priority_flood`
// gives the same surface faster and falls back to this form where the
// shortcut does not apply.
RasterF64 priority_flood_by_heap(const RasterF64& dem, double epsilon);

// Steepest-descent D8 code of each cell (ties: the lowest code wins).
RasterU8 flow_direction(const RasterF64& dem);

// Number of upstream cells draining through each cell (the cell itself not counted).
RasterF64 flow_accumulation(const RasterU8& fdir);

struct PourPoint {
    std::size_t row, col;
};

// Basin labels from 1: of the given pour points (in list order), or, with an
// empty list, of every outlet of the grid. 0 = in no labelled basin.
RasterI32 watershed(const RasterU8& fdir, const std::vector<PourPoint>& pour_points);

// The pour-point list of a request for one pour point: that point, except
// that (0, 0), the default of a caller that names none, asks for every
// basin of the grid (the empty list).
inline std::vector<PourPoint> single_pour_point(std::size_t row, std::size_t col) {
    if (row == 0 && col == 0) return {};
    return {PourPoint{row, col}};
}

// 1 where the accumulation is >= threshold, else 0.
RasterU8 stream_network(const RasterF64& acc, double threshold);

// The stream cells of a DEM: `fill_sinks` with kFillMinSlope, `flow_direction`,
// `flow_accumulation`, then `stream_network` with `threshold` (a count of
// upstream cells, not an area). The intermediate grids are released.
RasterU8 stream_network_from_dem(const RasterF64& dem, double threshold);

// Strahler order of the stream cells (non-zero in `streams`), 0 elsewhere.
Result<RasterF64> strahler_order(const RasterU8& fdir, const RasterU8& streams);

// Length of each cell's D8 path in cell widths (1 per straight step, sqrt 2 per diagonal one).
RasterF64 flow_path_length(const RasterU8& fdir);

}  // namespace olv::hydrology
