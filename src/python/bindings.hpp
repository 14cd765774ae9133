// Python wrappers, one per registered function. Each family's wrappers live
// in their own file (bind_<family>.cpp); the table in lib.cpp lists them in
// registration order with their signatures and docstrings.
#pragma once

#include "python/py.hpp"

namespace olv::py::bind {

// terrain derivatives
PyObject* slope(Call&);
PyObject* aspect_degrees(Call&);
PyObject* northness_compute(Call&);
PyObject* eastness_compute(Call&);
PyObject* hillshade_compute(Call&);
PyObject* multidirectional_hillshade(Call&);

// horizon scanning
PyObject* sky_view_factor_compute(Call&);
PyObject* openness_positive(Call&);
PyObject* openness_negative(Call&);
PyObject* horizon_angle_map_compute(Call&);

// relief rendering
PyObject* relief_compute(Call&);

}  // namespace olv::py::bind
