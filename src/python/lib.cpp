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
    {"uncertainty_slope(dem, cell_size=1.0, dem_rmse=1.0)",
     "Compute uncertainty maps (slope RMSE) from DEM error.", bind::uncertainty_slope},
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
    {"surface_area_ratio_compute(dem, cell_size=1.0)",
     "Compute surface area ratio (Jenness 2004).", bind::surface_area_ratio_compute},
    {"convergence_index_compute(dem, cell_size=1.0, radius=1)",
     "Compute convergence index.", bind::convergence_index_compute},
    {"log_transform_compute(data)",
     "Sign-preserving log transform: f(x) = sign(x) * ln(1 + |x|).", bind::log_transform_compute},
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
    {"stac_search(catalog, bbox=None, datetime=None, collections=None, limit=None)",
     "Search a STAC catalog and return the matching items.\n"
     "\n"
     "Args:\n"
     "    catalog: \"pc\" (Planetary Computer), \"es\" (Earth Search) or a STAC API URL\n"
     "    bbox: (min_lon, min_lat, max_lon, max_lat) in WGS84\n"
     "    datetime: RFC 3339 instant or interval; bare dates get T00:00:00Z (\"2023-01-01/..\")\n"
     "    collections: list of collection ids\n"
     "    limit: items per page\n"
     "\n"
     "Returns:\n"
     "    list of dicts (at most 100) with \"id\", \"collection\", \"datetime\", \"bbox\" and\n"
     "    \"assets\" (asset key -> href)",
     bind::stac_search},
    {"stac_sign_href(href, collection, catalog=\"pc\")",
     "Sign a Planetary Computer asset href so it can be fetched.\n"
     "\n"
     "Returns the href with a SAS token as its query; for other catalogs the href itself.",
     bind::stac_sign_href},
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
