// Module entry and the function table.
//
// The table is the only registry: one row per Python function, in
// registration order, with its text signature, its docstring and its
// wrapper. Importing builds one PyMethodDef per row (the signature becomes
// the CPython text signature, so inspect.signature shows it) and adds them in
// order. The module object is created once per process and handed out again
// on a repeated initialisation; sub-interpreters are refused.
#define OLV_NUMPY_IMPORT
#include "python/bindings.hpp"

#include <array>
#include <exception>
#include <new>
#include <string>
#include <utility>

namespace olv::py {
namespace {

struct Row {
    const char* signature;  // "name(params)"
    const char* doc;        // description after the "--" line
    Wrapper fn;
};

constexpr const char* kModuleDoc =
    "Olvanta: High-performance geospatial analysis from Python.\n"
    "\n"
    "Usage:\n"
    "    import numpy as np\n"
    "    import olvanta\n"
    "\n"
    "    dem = np.random.rand(100, 100) * 1000  # elevation in meters\n"
    "    slp = olvanta.slope(dem, cell_size=30.0)\n"
    "    asp = olvanta.aspect_degrees(dem, cell_size=30.0)\n"
    "    hs  = olvanta.hillshade_compute(dem, cell_size=30.0)";

// clang-format off
constexpr Row kTable[] = {
    {"slope(dem, cell_size=1.0, units=\"degrees\")",
     "Compute slope from a DEM.\n"
     "\n"
     "Args:\n"
     "    dem: 2D numpy array (f64) of elevation values\n"
     "    cell_size: Cell size in map units (meters)\n"
     "    units: \"degrees\" (default) or \"percent\"\n"
     "\n"
     "Returns:\n"
     "    2D numpy array of slope values",
     bind::slope},
    {"aspect_degrees(dem, cell_size=1.0)",
     "Compute aspect in degrees (0-360, 0=North, clockwise).", bind::aspect_degrees},
    {"hillshade_compute(dem, cell_size=1.0, azimuth=315.0, altitude=45.0)",
     "Compute hillshade from a DEM.", bind::hillshade_compute},
    {"multidirectional_hillshade(dem, cell_size=1.0)",
     "Compute multidirectional hillshade.", bind::multidirectional_hillshade},
    {"curvature_compute(dem, cell_size=1.0, ctype=\"general\")",
     "Compute curvature. ctype selects \"general\", \"profile\" or \"plan\" curvature.",
     bind::curvature_compute},
    {"tpi_compute(dem, cell_size=1.0, radius=3)",
     "Compute TPI (Topographic Position Index).", bind::tpi_compute},
    {"tri_compute(dem, cell_size=1.0)",
     "Compute TRI (Terrain Ruggedness Index).", bind::tri_compute},
    {"northness_compute(dem, cell_size=1.0)",
     "Compute northness (cos of aspect).", bind::northness_compute},
    {"eastness_compute(dem, cell_size=1.0)",
     "Compute eastness (sin of aspect).", bind::eastness_compute},
    {"dev_compute(dem, cell_size=1.0, radius=10)",
     "Compute DEV (Deviation from Mean Elevation).", bind::dev_compute},
    {"shape_index_compute(dem, cell_size=1.0)",
     "Compute shape index.", bind::shape_index_compute},
    {"curvedness_compute(dem, cell_size=1.0)",
     "Compute curvedness.", bind::curvedness_compute},
    {"sky_view_factor_compute(dem, cell_size=1.0, directions=16, radius=10)",
     "Compute sky view factor.", bind::sky_view_factor_compute},
    {"uncertainty_slope(dem, cell_size=1.0, dem_rmse=1.0)",
     "Compute uncertainty maps (slope RMSE) from DEM error.", bind::uncertainty_slope},
    {"openness_positive(dem, cell_size=1.0, directions=8, radius=10)",
     "Compute positive openness (above-horizon visibility).", bind::openness_positive},
    {"openness_negative(dem, cell_size=1.0, directions=8, radius=10)",
     "Compute negative openness (below-horizon enclosure).", bind::openness_negative},
    {"vrm_compute(dem, cell_size=1.0, radius=1)",
     "Compute VRM (Vector Ruggedness Measure).", bind::vrm_compute},
    {"advanced_curvature(dem, cell_size=1.0, ctype=\"mean_h\")",
     "Compute advanced curvature (Florinsky system).\n"
     "\n"
     "ctype options: \"mean_h\", \"gaussian_k\", \"unsphericity_m\", \"difference_e\",\n"
     "\"minimal_kmin\", \"maximal_kmax\", \"horizontal_kh\", \"vertical_kv\",\n"
     "\"horizontal_excess_khe\", \"vertical_excess_kve\", \"accumulation_ka\",\n"
     "\"ring_kr\", \"rotor\", \"laplacian\"",
     bind::advanced_curvature},
    {"fill_depressions(dem, cell_size=1.0)",
     "Fill sinks (depressions) in a DEM.", bind::fill_depressions},
    {"priority_flood_fill(dem, cell_size=1.0)",
     "Priority-flood depression filling (Barnes 2014).", bind::priority_flood_fill},
    {"flow_direction_d8(dem, cell_size=1.0)",
     "Compute D8 flow direction. Returns u8 direction codes.", bind::flow_direction_d8},
    {"flow_accumulation_d8(fdir, cell_size=1.0)",
     "Compute flow accumulation from D8 flow direction raster.", bind::flow_accumulation_d8},
    {"stream_network_compute(dem, cell_size=1.0, threshold=1000.0)",
     "Extract stream network from flow accumulation.", bind::stream_network_compute},
    // spectral indices
    {"ndvi_compute(nir, red)",
     "Compute NDVI from NIR and Red bands.", bind::ndvi_compute},
    {"ndwi_compute(green, nir)",
     "Compute NDWI from Green and NIR bands.", bind::ndwi_compute},
    {"savi_compute(nir, red, l_factor=0.5)",
     "Compute SAVI from NIR and Red bands.", bind::savi_compute},
    {"normalized_diff(a, b)",
     "Compute normalized difference: (A - B) / (A + B).", bind::normalized_diff},
    {"mndwi_compute(green, swir)",
     "Compute MNDWI (Modified NDWI) from Green and SWIR bands.", bind::mndwi_compute},
    {"nbr_compute(nir, swir)",
     "Compute NBR (Normalized Burn Ratio) from NIR and SWIR bands.", bind::nbr_compute},
    {"evi_compute(nir, red, blue, g=2.5, c1=6.0, c2=7.5, l=1.0)",
     "Compute EVI (Enhanced Vegetation Index) from NIR, Red, and Blue bands.", bind::evi_compute},
    {"bsi_compute(swir, nir, red, blue)",
     "Compute BSI (Bare Soil Index) from SWIR, NIR, Red, and Blue bands.", bind::bsi_compute},
    {"ndre_compute(nir, red_edge)",
     "Compute NDRE (Normalized Difference Red Edge) from NIR and RedEdge bands.", bind::ndre_compute},
    {"gndvi_compute(nir, green)",
     "Compute GNDVI (Green NDVI) from NIR and Green bands.", bind::gndvi_compute},
    {"ngrdi_compute(green, red)",
     "Compute NGRDI (Normalized Green-Red Difference) from Green and Red bands.", bind::ngrdi_compute},
    {"reci_compute(nir, red_edge)",
     "Compute RECI (Red Edge Chlorophyll Index) from NIR and RedEdge bands.", bind::reci_compute},
    {"ndsi_compute(green, swir)",
     "Compute NDSI (Normalized Difference Snow Index) from Green and SWIR bands.", bind::ndsi_compute},
    {"ndbi_compute(swir, nir)",
     "Compute NDBI (Normalized Difference Built-up Index) from SWIR and NIR bands.", bind::ndbi_compute},
    {"ndmi_compute(nir, swir)",
     "Compute NDMI (Normalized Difference Moisture Index) from NIR and SWIR bands.", bind::ndmi_compute},
    {"msavi_compute(nir, red)",
     "Compute MSAVI (Modified Soil-Adjusted Vegetation Index) from NIR and Red bands.", bind::msavi_compute},
    {"evi2_compute(nir, red)",
     "Compute EVI2 (Two-band Enhanced Vegetation Index) from NIR and Red bands.", bind::evi2_compute},
    // (after evi2_compute)
    {"morph_erode(data, radius=1)",
     "Morphological erosion with square kernel.", bind::morph_erode},
    {"morph_dilate(data, radius=1)",
     "Morphological dilation with square kernel.", bind::morph_dilate},
    {"morph_opening(data, radius=1)",
     "Morphological opening (erosion followed by dilation).", bind::morph_opening},
    {"morph_closing(data, radius=1)",
     "Morphological closing (dilation followed by erosion).", bind::morph_closing},
    {"morph_gradient(data, radius=1)",
     "Morphological gradient (dilation minus erosion).", bind::morph_gradient},
    {"morph_top_hat(data, radius=1)",
     "Top-hat transform (original minus opening). Extracts bright features.", bind::morph_top_hat},
    {"morph_black_hat(data, radius=1)",
     "Black-hat transform (closing minus original). Extracts dark features.", bind::morph_black_hat},
    {"focal_mean(data, radius=1, circular=False)", "Focal mean statistic.", bind::focal_mean},
    {"focal_std(data, radius=1, circular=False)", "Focal standard deviation.", bind::focal_std},
    {"focal_range(data, radius=1, circular=False)", "Focal range (max - min).", bind::focal_range},
    {"focal_min(data, radius=1, circular=False)", "Focal minimum statistic.", bind::focal_min},
    {"focal_max(data, radius=1, circular=False)", "Focal maximum statistic.", bind::focal_max},
    {"focal_sum(data, radius=1, circular=False)", "Focal sum statistic.", bind::focal_sum},
    {"focal_median(data, radius=1, circular=False)", "Focal median statistic.", bind::focal_median},
    {"surface_area_ratio_compute(dem, cell_size=1.0)",
     "Compute surface area ratio (Jenness 2004).", bind::surface_area_ratio_compute},
    {"convergence_index_compute(dem, cell_size=1.0, radius=1)",
     "Compute convergence index.", bind::convergence_index_compute},
    // (after cost_distance_compute)
    {"feature_preserving_smoothing_compute(dem, cell_size=1.0, iterations=3, threshold=15.0)",
     "Feature-preserving DEM smoothing.", bind::feature_preserving_smoothing_compute},
    {"gaussian_smoothing_compute(dem, cell_size=1.0, sigma=1.0)",
     "Gaussian smoothing of a DEM.", bind::gaussian_smoothing_compute},
    {"log_transform_compute(data)",
     "Sign-preserving log transform: f(x) = sign(x) * ln(1 + |x|).", bind::log_transform_compute},
    {"horizon_angle_map_compute(dem, cell_size=1.0, direction_degrees=0.0, max_distance=100)",
     "Compute horizon angle map for a single azimuth direction.", bind::horizon_angle_map_compute},
    {"watershed_compute(fdir, cell_size=1.0, pour_row=0, pour_col=0)",
     "Delineate watershed from D8 flow direction with pour point.", bind::watershed_compute},
    {"priority_flood_flat_compute(dem, cell_size=1.0)",
     "Priority-flood with flat resolution.", bind::priority_flood_flat_compute},
    {"strahler_order_compute(fdir, stream_mask, cell_size=1.0)",
     "Compute Strahler stream order from flow direction and stream mask.", bind::strahler_order_compute},
    {"flow_path_length_compute(fdir, cell_size=1.0)",
     "Compute flow path length from D8 flow direction.", bind::flow_path_length_compute},
    // (after landscape_metrics_compute)
    {"sobel_edge_compute(data)",
     "Sobel edge detection (gradient magnitude).", bind::sobel_edge_compute},
    {"laplacian_compute(data)",
     "Laplacian edge detection (second derivative).", bind::laplacian_compute},
    {"relief_compute(dem, cell_size=1.0, colormap=\"terrain\", sun_azimuth=315.0, sun_altitude=45.0, "
     "shadows=True, ambient=False)",
     "Compute a full shaded-relief composite: terrain colour map, sphere shade, optional ray-traced\n"
     "shadows and optional ambient occlusion (sky view factor).\n"
     "\n"
     "Args:\n"
     "    dem: 2D numpy array (f64) of elevation values\n"
     "    cell_size: Cell size in map units (meters)\n"
     "    colormap: terrain, divergent, grayscale (or greyscale), ndvi, bwr (or blue-white-red),\n"
     "        geomorphons, water or accumulation; case-insensitive; unknown names fall back to terrain\n"
     "    sun_azimuth: Sun azimuth in degrees clockwise from north\n"
     "    sun_altitude: Sun altitude in degrees above the horizon\n"
     "    shadows: Darken cells in ray-traced soft shadow\n"
     "    ambient: Darken cells that see little of the sky\n"
     "\n"
     "Returns:\n"
     "    (H, W, 4) uint8 numpy array, row-major RGBA",
     bind::relief_compute},
    // SAR
    {"sar_linear_to_db(backscatter, cell_size=1.0)",
     "Convert linear-power SAR backscatter to decibels (10·log10).\n"
     "\n"
     "Args:\n"
     "    backscatter: 2D numpy array (f64) of linear power\n"
     "    cell_size: Cell size in map units\n"
     "\n"
     "Returns:\n"
     "    2D numpy array of dB values (non-positive inputs -> NaN).",
     bind::sar_linear_to_db},
    {"sar_db_to_linear(backscatter_db, cell_size=1.0)",
     "Convert decibel SAR backscatter back to linear power (10^(x/10)).", bind::sar_db_to_linear},
    {"sar_dual_pol_water_index(co_pol, cross_pol, cell_size=1.0)",
     "Dual-pol SAR water index: (co_pol - cross_pol) / (co_pol + cross_pol).\n"
     "\n"
     "For Sentinel-1, pass co_pol = VV and cross_pol = VH (linear power).",
     bind::sar_dual_pol_water_index},
    {"sar_water_mask(raster, threshold, water_above=False, cell_size=1.0)",
     "Threshold a backscatter or index raster into a binary water mask.\n"
     "\n"
     "Args:\n"
     "    raster: 2D numpy array (f64) of backscatter (dB) or of a water index\n"
     "    threshold: Threshold value; a value equal to it is land\n"
     "    water_above: If True, water is above the threshold (water index);\n"
     "        if False (default), water is below it (backscatter)\n"
     "    cell_size: Cell size in map units\n"
     "\n"
     "Returns:\n"
     "    2D numpy array (uint8): 1=water, 0=land, 255=nodata.",
     bind::sar_water_mask},
    {"sar_lee_filter(image, window_size=7, looks=1.0, cell_size=1.0)",
     "Lee adaptive speckle filter (Lee 1980) for SAR backscatter.\n"
     "\n"
     "Args:\n"
     "    image: 2D numpy array (f64) of backscatter in linear power\n"
     "    window_size: Odd window size >= 3 (default 7)\n"
     "    looks: Equivalent number of looks (ENL) of the image, > 0 (default 1.0)\n"
     "    cell_size: Cell size in map units\n"
     "\n"
     "Returns:\n"
     "    2D numpy array (f64), speckle-filtered.",
     bind::sar_lee_filter},
    // Cloud functions come last: cog_fetch, cog_fetch_full, cog_info,
    // stac_search, stac_sign_href.
    {"cog_fetch(url, bbox, overview=None)",
     "Fetch a bounding-box window from a remote Cloud-Optimized GeoTIFF.\n"
     "\n"
     "Args:\n"
     "    url: http(s):// or s3:// URL of the COG\n"
     "    bbox: (min_x, min_y, max_x, max_y) in the COG's coordinate system\n"
     "    overview: None for full resolution, or the image level (0 full, k the k-th overview)\n"
     "\n"
     "Returns:\n"
     "    (array, meta): 2D float64 array (NaN where tiles are missing) and a dict with\n"
     "    \"transform\" (GDAL order), \"crs\", \"nodata\", \"width\", \"height\"",
     bind::cog_fetch},
    {"cog_fetch_full(url, overview=None)",
     "Fetch the full extent of a remote COG (optionally at an overview level).", bind::cog_fetch_full},
    {"cog_info(url)",
     "Read a remote COG's header metadata without downloading pixel data.", bind::cog_info},
};
// clang-format on

constexpr std::size_t kFunctions = std::size(kTable);

// Never destroyed: they hold Python objects and must outlive interpreter shutdown.
Signature* g_signatures = nullptr;
std::string* g_docs = nullptr;
PyMethodDef g_methods[kFunctions + 1];
PyObject* g_module = nullptr;

// The one exception boundary of the module.
PyObject* invoke(std::size_t i, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    try {
        Call call(g_signatures[i], args, nargs, kwnames);
        return kTable[i].fn(call);
    } catch (const PyErrorSet&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_Format(PyExc_RuntimeError, "olvanta internal error: %s", e.what());
        return nullptr;
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "olvanta internal error");
        return nullptr;
    }
}

template <std::size_t I>
PyObject* dispatch(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return invoke(I, args, nargs, kwnames);
}

using FastKw = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

template <std::size_t... I>
constexpr std::array<FastKw, sizeof...(I)> make_dispatchers(std::index_sequence<I...>) {
    return {&dispatch<I>...};
}
constexpr auto kDispatch = make_dispatchers(std::make_index_sequence<kFunctions>{});

int build_methods() {
    try {
        g_signatures = new Signature[kFunctions];
        g_docs = new std::string[kFunctions];
        for (std::size_t i = 0; i < kFunctions; ++i) {
            const std::string sig = kTable[i].signature;
            g_signatures[i] = parse_signature(sig);
            g_docs[i] = sig + "\n--\n\n" + kTable[i].doc;
            g_methods[i] = PyMethodDef{g_signatures[i].function.c_str(),
                                       reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kDispatch[i])),
                                       METH_FASTCALL | METH_KEYWORDS, g_docs[i].c_str()};
        }
        g_methods[kFunctions] = PyMethodDef{nullptr, nullptr, 0, nullptr};
        return 0;
    } catch (const PyErrorSet&) {
        return -1;
    }
}

PyObject* module_create(PyObject* spec, PyModuleDef*) {
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError, "olvanta cannot be loaded in a sub-interpreter");
        return nullptr;
    }
    if (g_module) return Py_NewRef(g_module);
    Ref name(PyObject_GetAttrString(spec, "name"));
    if (!name) return nullptr;
    PyObject* m = PyModule_NewObject(name.get());
    if (!m) return nullptr;
    return m;
}

int module_exec(PyObject* m) {
    if (g_module) return 0;  // already initialised: the same module again
    if (PyArray_ImportNumPyAPI() < 0) return -1;
    if (build_methods() < 0) return -1;
    if (PyModule_SetDocString(m, kModuleDoc) < 0) return -1;
    if (PyModule_AddFunctions(m, g_methods) < 0) return -1;
    g_module = Py_NewRef(m);
    return 0;
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(&module_create)},
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
    {0, nullptr},
};

PyModuleDef g_def = {PyModuleDef_HEAD_INIT, "olvanta", kModuleDoc, 0, nullptr, g_slots, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace olv::py

extern "C" PyMODINIT_FUNC PyInit_olvanta(void) { return PyModuleDef_Init(&olv::py::g_def); }
