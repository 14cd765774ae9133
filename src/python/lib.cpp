// Module entry and the registration order.
//
// Each family's binding file holds its rows (text signature, docstring,
// wrapper, see rows.hpp); this file holds only the order of the names and
// joins the families' rows into it. Importing builds one PyMethodDef per row
// (the signature becomes the CPython text signature, so inspect.signature
// shows it) and adds them in that order. A row whose name is not in the order
// is a build mistake and fails the import. The module object is created once
// per process and handed out again on a repeated initialisation;
// sub-interpreters are refused.
#define OLV_NUMPY_IMPORT
#include "python/rows.hpp"

#include "core/parallel.hpp"
#include "core/simd.hpp"

#include <array>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace olv::py {
namespace bind {
Rows terrain_rows();
Rows curvature_rows();
Rows position_rows();
Rows filters_rows();
Rows hydrology_rows();
Rows routing_rows();
Rows horizon_rows();
Rows imagery_rows();
Rows relief_rows();
Rows spatial_rows();
Rows model_rows();
Rows fluvial_rows();
Rows cloud_rows();
Rows visibility_rows();
Rows landform_rows();
}  // namespace bind

namespace {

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

// The registration order: every function of the module, by name.
// clang-format off
constexpr std::string_view kOrder[] = {
    "slope", "aspect_degrees", "hillshade_compute", "multidirectional_hillshade",
    "curvature_compute", "tpi_compute", "tri_compute", "geomorphons_compute", "northness_compute",
    "eastness_compute", "dev_compute", "shape_index_compute", "curvedness_compute",
    "sky_view_factor_compute", "uncertainty_slope", "viewshed_compute", "openness_positive",
    "openness_negative", "mrvbf_compute", "vrm_compute", "advanced_curvature", "fill_depressions",
    "priority_flood_fill", "flow_direction_d8", "flow_direction_dinf", "flow_accumulation_d8",
    "twi_compute", "hand_compute", "breach_fill", "flow_accumulation_mfd_compute",
    "stream_network_compute", "ndvi_compute", "ndwi_compute", "savi_compute", "normalized_diff",
    "mndwi_compute", "nbr_compute", "evi_compute", "bsi_compute", "ndre_compute", "gndvi_compute",
    "ngrdi_compute", "reci_compute", "ndsi_compute", "ndbi_compute", "ndmi_compute",
    "msavi_compute", "evi2_compute", "morph_erode", "morph_dilate", "morph_opening",
    "morph_closing", "morph_gradient", "morph_top_hat", "morph_black_hat", "focal_mean",
    "focal_std", "focal_range", "focal_min", "focal_max", "focal_sum", "focal_median",
    "solar_radiation_compute", "surface_area_ratio_compute", "valley_depth_compute",
    "convergence_index_compute", "landform_classification_compute", "wind_exposure_compute",
    "contour_lines_compute", "cost_distance_compute", "feature_preserving_smoothing_compute",
    "gaussian_smoothing_compute", "log_transform_compute", "accumulation_zones_compute",
    "viewshed_xdraw_compute", "horizon_angle_map_compute", "watershed_compute",
    "flow_accumulation_tfga_compute", "flow_accumulation_adaptive_mfd",
    "priority_flood_flat_compute", "strahler_order_compute", "flow_path_length_compute",
    "kmeans_compute", "isodata_compute", "idw_interpolation", "nearest_neighbor_interpolation",
    "natural_neighbor_interpolation", "label_patches_compute", "shannon_diversity_compute",
    "simpson_diversity_compute", "patch_density_compute", "landscape_metrics_compute",
    "sobel_edge_compute", "laplacian_compute", "haralick_glcm_compute", "extract_at_points",
    "predict_raster", "relief_compute", "sar_linear_to_db", "sar_db_to_linear",
    "sar_dual_pol_water_index", "sar_water_mask", "sar_lee_filter", "excess_topography_compute",
    "energy_cone_compute", "laharz_compute", "melton_ruggedness_compute", "chi_compute",
    "ksn_compute", "knickpoints_compute", "concavity_compute", "divide_migration_compute",
    "cog_fetch", "cog_fetch_full", "cog_info", "stac_search", "stac_sign_href",
};
// clang-format on

// Every family's rows; a family added to the module adds its getter here.
constexpr Rows (*kFamilies[])() = {
    bind::terrain_rows,
    bind::curvature_rows,
    bind::position_rows,
    bind::filters_rows,
    bind::hydrology_rows,
    bind::routing_rows,
    bind::horizon_rows,
    bind::imagery_rows,
    bind::visibility_rows,
    bind::landform_rows,
    bind::spatial_rows,
    bind::model_rows,
    bind::fluvial_rows,
    bind::relief_rows,
    bind::cloud_rows,
};

constexpr std::size_t kMaxFunctions = std::size(kOrder);

// Never destroyed: they hold Python objects and must outlive interpreter shutdown.
const Row* g_rows[kMaxFunctions] = {};
Signature* g_signatures = nullptr;
std::string* g_docs = nullptr;
PyMethodDef g_methods[kMaxFunctions + 1];
PyObject* g_module = nullptr;

// The one exception boundary of the module.
PyObject* invoke(std::size_t i, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    try {
        Call call(g_signatures[i], args, nargs, kwnames);
        return g_rows[i]->fn(call);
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
constexpr auto kDispatch = make_dispatchers(std::make_index_sequence<kMaxFunctions>{});

std::string_view name_of(const Row& row) {
    const std::string_view sig = row.signature;
    return sig.substr(0, sig.find('('));
}

// Puts every family row at its place in the order; returns how many there are.
std::size_t place_rows() {
    std::size_t placed = 0;
    for (auto family : kFamilies) {
        for (const Row& row : family()) {
            std::size_t at = 0;
            while (at < kMaxFunctions && kOrder[at] != name_of(row)) ++at;
            if (at == kMaxFunctions || g_rows[at]) {
                PyErr_Format(PyExc_ImportError, "olvanta: function %s is %s the registration order",
                             std::string(name_of(row)).c_str(), at == kMaxFunctions ? "not in" : "twice in");
                return kMaxFunctions + 1;
            }
            g_rows[at] = &row;
            ++placed;
        }
    }
    return placed;
}

int build_methods() {
    try {
        const std::size_t count = place_rows();
        if (count > kMaxFunctions) return -1;
        // Close the gaps of names no family provides, keeping the order.
        std::size_t n = 0;
        for (std::size_t i = 0; i < kMaxFunctions; ++i)
            if (g_rows[i]) g_rows[n++] = g_rows[i];
        g_signatures = new Signature[count];
        g_docs = new std::string[count];
        for (std::size_t i = 0; i < count; ++i) {
            const std::string sig = g_rows[i]->signature;
            g_signatures[i] = parse_signature(sig);
            g_docs[i] = sig + "\n--\n\n" + g_rows[i]->doc;
            g_methods[i] = PyMethodDef{g_signatures[i].function.c_str(),
                                       reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kDispatch[i])),
                                       METH_FASTCALL | METH_KEYWORDS, g_docs[i].c_str()};
        }
        g_methods[count] = PyMethodDef{nullptr, nullptr, 0, nullptr};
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
    if (const std::string bad = simd::select_from_environment(); !bad.empty()) {
        PyErr_SetString(PyExc_ImportError, bad.c_str());
        return -1;
    }
    if (PyArray_ImportNumPyAPI() < 0) return -1;
    detail::apply_thread_budget();  // OLVANTA_NUM_THREADS, before any pool use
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

// Outside the module's namespace, for olvanta_xarray through ctypes: nonzero
// makes the calls the current thread makes from now on run on that thread
// alone (a dask worker thread already has a core to itself), 0 hands them to
// the shared pool again. Returns the previous setting.
extern "C" __attribute__((visibility("default"))) int olvanta_serial_calls(int serial) {
    const bool prev = olv::detail::t_serial;
    olv::detail::t_serial = serial != 0;
    return prev ? 1 : 0;
}
