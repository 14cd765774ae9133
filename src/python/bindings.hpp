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

// curvature and error propagation
PyObject* curvature_compute(Call&);
PyObject* advanced_curvature(Call&);
PyObject* shape_index_compute(Call&);
PyObject* curvedness_compute(Call&);
PyObject* uncertainty_slope(Call&);

// relative position and roughness
PyObject* tpi_compute(Call&);
PyObject* tri_compute(Call&);
PyObject* dev_compute(Call&);
PyObject* vrm_compute(Call&);
PyObject* convergence_index_compute(Call&);
PyObject* surface_area_ratio_compute(Call&);
PyObject* log_transform_compute(Call&);

// cloud: COG reader, STAC search and asset signing
PyObject* cog_fetch(Call&);
PyObject* cog_fetch_full(Call&);
PyObject* cog_info(Call&);
PyObject* stac_search(Call&);
PyObject* stac_sign_href(Call&);

}  // namespace olv::py::bind
