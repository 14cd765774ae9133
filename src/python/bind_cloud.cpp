// Python faces of the cloud COG reader: cog_info, cog_fetch, cog_fetch_full.
//
// Each call opens its own reader (HTTP client, connection pool, tile cache),
// does its work without the interpreter lock, drops the reader, and only
// then builds Python objects.
#include "cloud/sync_api.hpp"
#include "python/bindings.hpp"

namespace olv::py::bind {

namespace {

using cloud::BBox;

BBox bbox_arg(Call& c, const char* name) {
    PyObject* o = c.arg(name);
    const std::string fn = c.signature().function;
    if (!PySequence_Check(o) || PyUnicode_Check(o) || PyBytes_Check(o)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a tuple of four numbers, not %.200s", fn.c_str(),
                     name, Py_TYPE(o)->tp_name);
        throw PyErrorSet{};
    }
    Ref seq(check(PySequence_Fast(o, "bbox must be a sequence")));
    if (PySequence_Fast_GET_SIZE(seq.get()) != 4) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must hold four numbers, not %zd", fn.c_str(), name,
                     PySequence_Fast_GET_SIZE(seq.get()));
        throw PyErrorSet{};
    }
    BBox b{};
    for (Py_ssize_t i = 0; i < 4; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(seq.get(), i);
        const double v = PyFloat_AsDouble(item);
        if (v == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "%s() argument '%s' must hold numbers, not %.200s", fn.c_str(), name,
                         Py_TYPE(item)->tp_name);
            throw PyErrorSet{};
        }
        b[static_cast<std::size_t>(i)] = v;
    }
    return b;
}

std::optional<std::size_t> level_arg(Call& c, const char* name) {
    if (!c.given(name)) return std::nullopt;
    return static_cast<std::size_t>(c.count(name));
}

PyObject* none() { return Py_NewRef(Py_None); }

PyObject* gdal_transform(const GeoTransform& t) {
    return to_python(std::make_tuple(t.origin_x, t.pixel_width, t.row_rotation, t.origin_y, t.col_rotation,
                                     t.pixel_height));
}

PyObject* crs_text(const std::optional<Crs>& crs) {
    if (!crs || !crs->epsg) return none();
    return to_python(crs->to_string());
}

PyObject* nodata_value(const std::optional<double>& v) { return v ? to_python(*v) : none(); }

// (array, meta) of a fetched window.
PyObject* window_result(cloud::CloudResult<RasterF64>&& r) {
    if (!r.ok()) raise_error(r.error());
    RasterF64 g = std::move(r).value();
    Dict meta;
    meta.set("transform", gdal_transform(g.transform()))
        .set("crs", crs_text(g.crs()))
        .set("nodata", nodata_value(g.nodata()))
        .set("width", static_cast<std::uint64_t>(g.cols()))
        .set("height", static_cast<std::uint64_t>(g.rows()));
    Ref m(meta.release());
    Ref array(to_python(std::move(g)));
    PyObject* t = check(PyTuple_New(2));
    PyTuple_SET_ITEM(t, 0, array.release());
    PyTuple_SET_ITEM(t, 1, m.release());
    return t;
}

}  // namespace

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

PyObject* cog_info(Call& c) {
    const std::string url = c.text("url");
    auto r = c.run([&] { return cloud::cog_info(url); });
    if (!r.ok()) raise_error(r.error());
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

}  // namespace olv::py::bind
