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

// hydrology core
PyObject* fill_depressions(Call&);
PyObject* priority_flood_fill(Call&);
PyObject* priority_flood_flat_compute(Call&);
PyObject* flow_direction_d8(Call&);
PyObject* flow_accumulation_d8(Call&);
PyObject* watershed_compute(Call&);
PyObject* stream_network_compute(Call&);
PyObject* strahler_order_compute(Call&);
PyObject* flow_path_length_compute(Call&);

}  // namespace olv::py::bind
