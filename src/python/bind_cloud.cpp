// Python faces of the cloud component: the COG reader (cog_info, cog_fetch,
// cog_fetch_full) and STAC search and signing (stac_search, stac_sign_href).
//
// Each call opens its own reader or STAC client (HTTP client, connection
// pool, tile or token cache), does its work without the interpreter lock,
// drops it, and only then builds Python objects.
#include <limits>

#include "cloud/stac/stac_client.hpp"
#include "cloud/geotiff/sync_api.hpp"
#include "python/rows.hpp"

namespace olv::py::bind {

namespace {

using cloud::BBox;

// Accepts any non-text sequence of exactly four numbers, list or tuple alike, and returns them in
// the order given; no min/max ordering is checked here. Each failure sets a TypeError worded like
// CPython's own argument errors, naming the function from the signature and the argument, then
// throws PyErrorSet.
BBox bbox_arg(Call& c, const char* name) {
    PyObject* o = c.arg(name);
    const std::string fn = c.signature().function;
    // str and bytes pass PySequence_Check, so they are refused by name first; otherwise a
    // four-letter string such as "abcd" would reach the item loop as four characters.
    if (!PySequence_Check(o) || PyUnicode_Check(o) || PyBytes_Check(o)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a tuple of four numbers, not %.200s", fn.c_str(),
                     name, Py_TYPE(o)->tp_name);
        throw PyErrorSet{};
    }
    // PySequence_Fast gives a list or tuple view whose items can then be read by index without
    // further error checks.
    Ref seq(check(PySequence_Fast(o, "bbox must be a sequence")));
    // The length must be exactly four: (0, 0, 1) is refused with "must hold four numbers, not 3".
    if (PySequence_Fast_GET_SIZE(seq.get()) != 4) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must hold four numbers, not %zd", fn.c_str(), name,
                     PySequence_Fast_GET_SIZE(seq.get()));
        throw PyErrorSet{};
    }
    BBox b{};
    for (Py_ssize_t i = 0; i < 4; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(seq.get(), i);
        const double v = PyFloat_AsDouble(item);
        // PyFloat_AsDouble accepts floats, ints and objects with __float__ or __index__, and
        // signals failure as -1.0 with an exception set; -1.0 alone is a valid coordinate, so both
        // tests are needed.
        if (v == -1.0 && PyErr_Occurred()) {
            // The conversion's own exception is dropped so that the TypeError replacing it names
            // the offending item's type, e.g. "must hold numbers, not str".
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "%s() argument '%s' must hold numbers, not %.200s", fn.c_str(), name,
                         Py_TYPE(item)->tp_name);
            throw PyErrorSet{};
        }
        b[static_cast<std::size_t>(i)] = v;
    }
    return b;
}

// An omitted overview becomes nullopt, the full-resolution case; otherwise the count is passed on
// as the image level, 0 being full resolution and k the k-th overview.
std::optional<std::size_t> level_arg(Call& c, const char* name) {
    if (!c.given(name)) return std::nullopt;
    return static_cast<std::size_t>(c.count(name));
}

PyObject* none() { return Py_NewRef(Py_None); }

// Six numbers in GDAL's geotransform order: origin x, pixel width, row rotation, origin y, column
// rotation, pixel height.
PyObject* gdal_transform(const GeoTransform& t) {
    return to_python(std::make_tuple(t.origin_x, t.pixel_width, t.row_rotation, t.origin_y, t.col_rotation,
                                     t.pixel_height));
}

// A CRS without an EPSG code reaches Python as None, the same as no CRS at all.
PyObject* crs_text(const std::optional<Crs>& crs) {
    if (!crs || !crs->epsg) return none();
    return to_python(crs->to_string());
}

PyObject* nodata_value(const std::optional<double>& v) { return v ? to_python(*v) : none(); }

// A cloud error as ValueError, or MemoryError for a result that would not fit.
[[noreturn]] void raise_cloud(const cloud::CloudError& e) {
    // Tested first so that a result too large to hold surfaces as MemoryError; both branches
    // throw, which [[noreturn]] requires.
    if (e.kind() == cloud::CloudError::Kind::OutOfMemory) raise(PyExc_MemoryError, e.message());
    raise_error(e);
}

// (array, meta) of a fetched window.
PyObject* window_result(cloud::CloudResult<RasterF64>&& r) {
    if (!r.ok()) raise_cloud(r.error());
    RasterF64 g = std::move(r).value();
    Dict meta;
    // The metadata is read from g before g is moved into the array below; converting first would
    // leave this block reading a moved-from raster.
    meta.set("transform", gdal_transform(g.transform()))
        .set("crs", crs_text(g.crs()))
        .set("nodata", nodata_value(g.nodata()))
        .set("width", static_cast<std::uint64_t>(g.cols()))
        .set("height", static_cast<std::uint64_t>(g.rows()));
    Ref m(meta.release());
    Ref array(to_python(std::move(g)));
    // PyTuple_SET_ITEM steals each reference, so array and m hand over ownership through release()
    // into the fresh tuple.
    PyObject* t = check(PyTuple_New(2));
    PyTuple_SET_ITEM(t, 0, array.release());
    PyTuple_SET_ITEM(t, 1, m.release());
    return t;
}

// ---- STAC ------------------------------------------------------------------

constexpr std::chrono::seconds kStacTimeout{30};
// At most this many items are gathered per search, which is the "at most 100" the stac_search
// docstring promises.
constexpr std::size_t kStacMaxItems = 100;
constexpr std::uint32_t kStacRetries = 3;

// Both STAC entry points build a fresh client from these settings on every call, so no client
// state carries over between calls.
cloud::StacClientSettings stac_settings() {
    cloud::StacClientSettings s;
    s.timeout = kStacTimeout;
    s.max_items = kStacMaxItems;
    s.max_retries = kStacRetries;
    return s;
}

// Never returns: it sets a TypeError in CPython's argument-error wording and throws PyErrorSet, so
// callers can use it as a one-line guard.
[[noreturn]] void type_error(const Call& c, const char* name, const char* expected, PyObject* got) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, not %.200s", c.signature().function.c_str(), name,
                 expected, Py_TYPE(got)->tp_name);
    throw PyErrorSet{};
}

// The catalogue: a name matched after Python's full Unicode lower-casing, or
// a custom URL kept as given.
cloud::StacCatalog catalog_arg(Call& c, const char* name) {
    // The original text is kept because a custom catalogue URL must keep its letter case; only the
    // lowered copy is matched against the known names.
    std::string given = c.text(name);
    // Python's own str.lower is used, not an ASCII fold, so full Unicode casing applies and "PC"
    // matches the same name as "pc".
    Ref lowered(check(PyObject_CallMethod(c.arg(name), "lower", nullptr)));
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(lowered.get(), &len);
    if (!s) throw PyErrorSet{};
    cloud::StacCatalog cat = cloud::StacCatalog::from_str_or_url(std::string_view(s, static_cast<std::size_t>(len)));
    // A lowered string that matched no known name is rebuilt from the unlowered text, so a URL's
    // mixed-case path survives.
    if (cat.kind == cloud::StacCatalog::Kind::Custom) cat = cloud::StacCatalog::custom(std::move(given));
    return cat;
}

// A sequence of str; a single str is refused (it would read as its letters).
std::vector<std::string> strings_arg(Call& c, const char* name) {
    PyObject* o = c.arg(name);
    // The same refusal as in bbox_arg: a bare "abc" would otherwise become the list of its single
    // letters.
    if (PyUnicode_Check(o) || PyBytes_Check(o) || !PySequence_Check(o))
        type_error(c, name, "a sequence of str", o);
    Ref seq(check(PySequence_Fast(o, "collections")));
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* v = PySequence_Fast_GET_ITEM(seq.get(), i);
        // Every item must be str; ["a", 3] is refused as "must be a sequence of str, not int".
        if (!PyUnicode_Check(v)) type_error(c, name, "a sequence of str", v);
        Py_ssize_t len = 0;
        const char* s = PyUnicode_AsUTF8AndSize(v, &len);
        if (!s) throw PyErrorSet{};
        // The length is passed explicitly, so strings holding NUL characters are kept whole.
        out.emplace_back(s, static_cast<std::size_t>(len));
    }
    return out;
}

// Counts above 2**32 - 1 raise OverflowError instead of being truncated: 4294967296 would
// otherwise become 0.
std::uint32_t u32_arg(Call& c, const char* name) {
    const std::uint64_t v = c.count(name);
    if (v > std::numeric_limits<std::uint32_t>::max()) {
        PyErr_Format(PyExc_OverflowError, "%s() argument '%s' must be an integer from 0 to 2**32-1",
                     c.signature().function.c_str(), name);
        throw PyErrorSet{};
    }
    return static_cast<std::uint32_t>(v);
}

PyObject* optional_text(const std::optional<std::string>& s) { return s ? to_python(*s) : none(); }

// Converts one STAC item into the five-key dict the docstring lists. The bbox is moved out of the
// item, and each asset keeps only its href, keyed by the asset key.
PyObject* item_dict(cloud::StacItem&& item) {
    Ref bbox(item.bbox ? to_python(std::move(*item.bbox)) : none());
    Dict assets;
    for (auto& [key, asset] : item.assets) assets.set(key.c_str(), asset.href);
    return Dict()
        .set("id", item.id)
        .set("collection", optional_text(item.collection))
        .set("datetime", optional_text(item.properties.datetime))
        .set("bbox", std::move(bbox))
        .set("assets", std::move(assets))
        .release();
}

}  // namespace

// Every argument is copied into C++ values before c.run, because the work inside runs without the
// interpreter lock and must not touch Python objects.
PyObject* cog_fetch(Call& c) {
    const std::string url = c.text("url");
    const BBox bbox = bbox_arg(c, "bbox");
    const auto level = level_arg(c, "overview");
    return window_result(c.run([&] { return cloud::cog_fetch(url, bbox, level); }));
}

PyObject* cog_fetch_full(Call& c) {
    const std::string url = c.text("url");
    const auto level = level_arg(c, "overview");
    return window_result(c.run([&] { return cloud::cog_fetch_full(url, level); }));
}

// Unlike the fetches, this builds a plain dict that adds num_overviews and bits_per_sample to the
// fetch metadata keys; m refers into r, which stays alive until the dict is built.
PyObject* cog_info(Call& c) {
    const std::string url = c.text("url");
    auto r = c.run([&] { return cloud::cog_info(url); });
    if (!r.ok()) raise_cloud(r.error());
    const cloud::CogMetadata& m = r.value();
    Dict d;
    d.set("transform", gdal_transform(m.transform))
        .set("crs", crs_text(m.crs))
        .set("nodata", nodata_value(m.nodata))
        .set("width", static_cast<std::uint64_t>(m.width))
        .set("height", static_cast<std::uint64_t>(m.height))
        .set("num_overviews", static_cast<std::uint64_t>(m.num_overviews))
        .set("bits_per_sample", static_cast<std::uint64_t>(m.bits_per_sample));
    return d.release();
}

// Each search field is set only when its argument was given, so omitted ones keep the
// StacSearchParams defaults; datetime and collections go through builders that take the params by
// value and return them.
PyObject* stac_search(Call& c) {
    const cloud::StacCatalog catalog = catalog_arg(c, "catalog");
    cloud::StacSearchParams params;
    if (c.given("bbox")) params.bbox = bbox_arg(c, "bbox");
    if (c.given("datetime")) params = std::move(params).datetime(c.text("datetime"));
    if (c.given("collections")) params = std::move(params).collections(strings_arg(c, "collections"));
    if (c.given("limit")) params.limit = u32_arg(c, "limit");
    // The client is created inside the lambda, so connection setup also runs without the lock; a
    // creation failure comes back as the result's error.
    auto items = c.run([&]() -> cloud::CloudResult<std::vector<cloud::StacItem>> {
        auto client = cloud::StacClientBlocking::create(catalog, stac_settings());
        if (!client.ok()) return client.error();
        return client->search_all(params);
    });
    // Errors go to raise_error directly, without the MemoryError branch of raise_cloud.
    if (!items.ok()) raise_error(items.error());
    auto& list = items.value();
    // The list is made at its final size and each slot is filled exactly once; PyList_SET_ITEM
    // steals the dict that item_dict returns.
    Ref out(check(PyList_New(static_cast<Py_ssize_t>(list.size()))));
    for (std::size_t i = 0; i < list.size(); ++i)
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), item_dict(std::move(list[i])));
    return out.release();
}

// Like stac_search, it makes its own client inside the unlocked work; c.compute turns the returned
// string or error into the Python result.
PyObject* stac_sign_href(Call& c) {
    const std::string href = c.text("href");
    const std::string collection = c.text("collection");
    const cloud::StacCatalog catalog = catalog_arg(c, "catalog");
    return c.compute([&]() -> cloud::CloudResult<std::string> {
        auto client = cloud::StacClientBlocking::create(catalog, stac_settings());
        if (!client.ok()) return client.error();
        return client->sign_asset_href(href, collection);
    });
}

// The family's rows: text signature, docstring, wrapper.
Rows cloud_rows() {
    // clang-format off
    static constexpr Row rows[] = {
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
            cog_fetch},
        {"cog_fetch_full(url, overview=None)",
            "Fetch the full extent of a remote COG (optionally at an overview level).", cog_fetch_full},
        {"cog_info(url)",
            "Read a remote COG's header metadata without downloading pixel data.", cog_info},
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
            stac_search},
        {"stac_sign_href(href, collection, catalog=\"pc\")",
            "Sign a Planetary Computer asset href so it can be fetched.\n"
            "\n"
            "Returns the href with a SAS token as its query; for other catalogs the href itself.",
            stac_sign_href},
    };
    // clang-format on
    return rows;
}

}  // namespace olv::py::bind
