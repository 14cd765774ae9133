// stream_network: stream cells where the flow accumulation reaches a threshold.
//
// A cell is a stream cell (1) when its accumulation, a count of upstream
// cells, is >= threshold; otherwise, and where the accumulation is NaN, 0.
// Cost: one pass, rows in parallel.
//
// stream_network_from_dem: the whole pipeline from elevations (fill, D8
// directions, accumulation, threshold); its cost is that of the fill.
#include "algorithms/hydrology/hydrology.hpp"
#include "core/parallel.hpp"

namespace olv::hydrology {

RasterU8 stream_network(const RasterF64& acc, double threshold) {
    RasterU8 out = map_cells<RasterU8>(acc, 0, [threshold](double a) -> std::uint8_t { return a >= threshold; });
    out.set_nodata(std::nullopt);
    return out;
}

RasterU8 stream_network_from_dem(const RasterF64& dem, double threshold) {
    const RasterU8 fdir = flow_direction(fill_sinks(dem, kFillMinSlope));
    return stream_network(flow_accumulation(fdir), threshold);
}

}  // namespace olv::hydrology
