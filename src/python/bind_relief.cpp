// Python face of relief rendering.
#include "colormap/colormap.hpp"
#include "python/bindings.hpp"
#include "relief/relief.hpp"

namespace olv::py::bind {

PyObject* relief_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    relief::ReliefOptions o;
    o.scheme = colormap::scheme_from_name(c.text("colormap"));
    o.sun_azimuth = c.real("sun_azimuth");
    o.sun_altitude = c.real("sun_altitude");
    o.shadows = c.flag("shadows");
    o.ambient = c.flag("ambient");
    return c.compute([&] { return relief::shaded_relief(dem, o); });
}

}  // namespace olv::py::bind
