// Python faces of the hydrology core: filling, D8 routing, basins and streams.
#include "algorithms/hydrology/hydrology.hpp"
#include "python/bindings.hpp"

namespace olv::py::bind {

namespace hy = olv::hydrology;

PyObject* fill_depressions(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return hy::fill_sinks(dem, 0.01); });
}

PyObject* priority_flood_fill(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return hy::priority_flood(dem, 1e-5); });
}

PyObject* priority_flood_flat_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return hy::priority_flood(dem, 0.0); });
}

PyObject* flow_direction_d8(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return hy::flow_direction(dem); });
}

PyObject* flow_accumulation_d8(Call& c) {
    const auto& fdir = c.byte_grid("fdir");
    return c.compute([&] { return hy::flow_accumulation(fdir); });
}

PyObject* watershed_compute(Call& c) {
    const auto& fdir = c.byte_grid("fdir");
    const std::uint64_t row = c.count("pour_row");
    const std::uint64_t col = c.count("pour_col");
    std::vector<hy::PourPoint> points;
    if (row != 0 || col != 0) points.push_back({static_cast<std::size_t>(row), static_cast<std::size_t>(col)});
    return c.compute([&] { return hy::watershed(fdir, points); });
}

PyObject* stream_network_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    const double threshold = c.real("threshold");
    return c.compute([&] {
        RasterU8 fdir = hy::flow_direction(hy::fill_sinks(dem, 0.01));
        return hy::stream_network(hy::flow_accumulation(fdir), threshold);
    });
}

PyObject* strahler_order_compute(Call& c) {
    const auto& fdir = c.byte_grid("fdir");
    const auto& mask = c.byte_grid("stream_mask");
    return c.compute([&] { return hy::strahler_order(fdir, mask); });
}

PyObject* flow_path_length_compute(Call& c) {
    const auto& fdir = c.byte_grid("fdir");
    return c.compute([&] { return hy::flow_path_length(fdir); });
}

}  // namespace olv::py::bind
