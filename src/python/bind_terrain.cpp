// Python faces of the terrain derivatives.
#include "algorithms/terrain/terrain.hpp"
#include "python/bindings.hpp"

namespace olv::py::bind {

using namespace olv::terrain;

PyObject* slope(Call& c) {
    const auto& dem = c.float_grid("dem");
    const std::string units = c.text("units");
    const auto u = (units == "percent" || units == "pct") ? SlopeUnits::Percent : SlopeUnits::Degrees;
    return c.compute([&] { return terrain::slope(dem, u, 1.0); });
}

PyObject* aspect_degrees(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return aspect(dem, AspectUnits::Degrees); });
}

PyObject* northness_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return northness(dem); });
}

PyObject* eastness_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return eastness(dem); });
}

PyObject* hillshade_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    HillshadeParams p;
    p.azimuth = c.real("azimuth");
    p.altitude = c.real("altitude");
    return c.compute([&] { return hillshade(dem, p); });
}

PyObject* multidirectional_hillshade(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return terrain::multidirectional_hillshade(dem, MultidirectionalParams{}); });
}

}  // namespace olv::py::bind
