// Python wrappers, one per registered function. Each family's wrappers live
// in their own file (bind_<family>.cpp); the table in lib.cpp lists them in
// registration order with their signatures and docstrings.
#pragma once

#include "python/py.hpp"

namespace olv::py::bind {

// terrain derivatives
PyObject* slope(Call&);
// These, with the slope wrapper, are defined in bind_terrain.cpp. They reach Python through
// terrain_rows, which stores a pointer to each beside its text signature and docstring.
PyObject* aspect_degrees(Call&);
PyObject* northness_compute(Call&);
PyObject* eastness_compute(Call&);
PyObject* hillshade_compute(Call&);
// Shares its name with a function in olv::terrain, as slope does. bind_terrain.cpp brings that
// namespace in with a using-directive, so it writes the library calls as terrain::... to keep them
// from resolving to these wrappers.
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
// neighbourhood filters
PyObject* morph_erode(Call&);
PyObject* morph_dilate(Call&);
PyObject* morph_opening(Call&);
PyObject* morph_closing(Call&);
PyObject* morph_gradient(Call&);
PyObject* morph_top_hat(Call&);
PyObject* morph_black_hat(Call&);
PyObject* focal_mean(Call&);
PyObject* focal_std(Call&);
PyObject* focal_range(Call&);
PyObject* focal_min(Call&);
PyObject* focal_max(Call&);
PyObject* focal_sum(Call&);
PyObject* focal_median(Call&);
PyObject* feature_preserving_smoothing_compute(Call&);
PyObject* gaussian_smoothing_compute(Call&);
PyObject* sobel_edge_compute(Call&);
PyObject* laplacian_compute(Call&);

// spectral indices
PyObject* ndvi_compute(Call&);
PyObject* ndwi_compute(Call&);
PyObject* savi_compute(Call&);
PyObject* normalized_diff(Call&);
PyObject* mndwi_compute(Call&);
PyObject* nbr_compute(Call&);
PyObject* evi_compute(Call&);
PyObject* bsi_compute(Call&);
PyObject* ndre_compute(Call&);
PyObject* gndvi_compute(Call&);
PyObject* ngrdi_compute(Call&);
PyObject* reci_compute(Call&);
PyObject* ndsi_compute(Call&);
PyObject* ndbi_compute(Call&);
PyObject* ndmi_compute(Call&);
PyObject* msavi_compute(Call&);
PyObject* evi2_compute(Call&);

// SAR
PyObject* sar_linear_to_db(Call&);
PyObject* sar_db_to_linear(Call&);
PyObject* sar_dual_pol_water_index(Call&);
PyObject* sar_water_mask(Call&);
PyObject* sar_lee_filter(Call&);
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

// horizon scanning
PyObject* sky_view_factor_compute(Call&);
PyObject* openness_positive(Call&);
PyObject* openness_negative(Call&);
PyObject* horizon_angle_map_compute(Call&);

// relief rendering
PyObject* relief_compute(Call&);
// cloud
PyObject* cog_fetch(Call&);
PyObject* cog_fetch_full(Call&);
// The spatial and visibility wrappers, such as idw_interpolation and viewshed_compute, are not
// declared in this header. They are referenced only from the Row tables returned by spatial_rows
// and visibility_rows.
PyObject* cog_info(Call&);

}  // namespace olv::py::bind
