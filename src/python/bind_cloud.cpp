// Python faces of the cloud functions: STAC search and asset signing.
//
// Each call builds its own client, releases the interpreter lock for the
// whole network phase and drops the client before building Python objects.
#include "cloud/stac_client.hpp"
#include "python/bindings.hpp"

#include <limits>

namespace olv::py::bind {

using namespace olv::cloud;

namespace {

constexpr std::chrono::seconds kStacTimeout{30};
constexpr std::size_t kStacMaxItems = 100;
constexpr std::uint32_t kStacRetries = 3;

StacClientSettings stac_settings() {
    StacClientSettings s;
    s.timeout = kStacTimeout;
    s.max_items = kStacMaxItems;
    s.max_retries = kStacRetries;
    return s;
}

[[noreturn]] void type_error(const Call& c, const char* name, const char* expected, PyObject* got) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, not %.200s", c.signature().function.c_str(), name,
                 expected, Py_TYPE(got)->tp_name);
    throw PyErrorSet{};
}

// The catalogue text, lower-cased with Python's full Unicode mapping.
StacCatalog catalog_arg(Call& c, const char* name) {
    c.text(name);  // type check
    Ref lowered(check(PyObject_CallMethod(c.arg(name), "lower", nullptr)));
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(lowered.get(), &len);
    if (!s) throw PyErrorSet{};
    return StacCatalog::from_str_or_url(std::string_view(s, static_cast<std::size_t>(len)));
}

// A tuple (or list) of four numbers.
std::array<double, 4> bbox_arg(Call& c, const char* name) {
    PyObject* o = c.arg(name);
    if (!PyTuple_Check(o) && !PyList_Check(o)) type_error(c, name, "a tuple of four numbers", o);
    Ref seq(check(PySequence_Fast(o, "bbox")));
    if (PySequence_Fast_GET_SIZE(seq.get()) != 4) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must hold 4 numbers (min_x, min_y, max_x, max_y), not %zd",
                     c.signature().function.c_str(), name, PySequence_Fast_GET_SIZE(seq.get()));
        throw PyErrorSet{};
    }
    std::array<double, 4> out{};
    for (Py_ssize_t i = 0; i < 4; ++i) {
        PyObject* v = PySequence_Fast_GET_ITEM(seq.get(), i);
        out[static_cast<std::size_t>(i)] = PyFloat_AsDouble(v);
        if (out[static_cast<std::size_t>(i)] == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            type_error(c, name, "a tuple of four numbers", v);
        }
    }
    return out;
}

// A sequence of str; a single str is refused (it would read as its letters).
std::vector<std::string> strings_arg(Call& c, const char* name) {
    PyObject* o = c.arg(name);
    if (PyUnicode_Check(o) || PyBytes_Check(o) || !PySequence_Check(o))
        type_error(c, name, "a sequence of str", o);
    Ref seq(check(PySequence_Fast(o, "collections")));
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* v = PySequence_Fast_GET_ITEM(seq.get(), i);
        if (!PyUnicode_Check(v)) type_error(c, name, "a sequence of str", v);
        Py_ssize_t len = 0;
        const char* s = PyUnicode_AsUTF8AndSize(v, &len);
        if (!s) throw PyErrorSet{};
        out.emplace_back(s, static_cast<std::size_t>(len));
    }
    return out;
}

std::uint32_t u32_arg(Call& c, const char* name) {
    const std::uint64_t v = c.count(name);
    if (v > std::numeric_limits<std::uint32_t>::max()) {
        PyErr_Format(PyExc_OverflowError, "%s() argument '%s' must be an integer from 0 to 2**32-1",
                     c.signature().function.c_str(), name);
        throw PyErrorSet{};
    }
    return static_cast<std::uint32_t>(v);
}

PyObject* optional_text(const std::optional<std::string>& s) { return s ? to_python(*s) : Py_NewRef(Py_None); }

PyObject* item_dict(StacItem&& item) {
    Ref bbox;
    if (item.bbox) {
        bbox = Ref(to_python(std::move(*item.bbox)));
    } else {
        bbox = Ref::borrow(Py_None);
    }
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

PyObject* stac_search(Call& c) {
    const StacCatalog catalog = catalog_arg(c, "catalog");
    StacSearchParams params;
    if (c.given("bbox")) params.bbox = bbox_arg(c, "bbox");
    if (c.given("datetime")) params = std::move(params).datetime(c.text("datetime"));
    if (c.given("collections")) params = std::move(params).collections(strings_arg(c, "collections"));
    if (c.given("limit")) params.limit = u32_arg(c, "limit");
    auto items = c.run([&]() -> CloudResult<std::vector<StacItem>> {
        auto client = StacClientBlocking::create(catalog, stac_settings());
        if (!client.ok()) return client.error();
        return client->search_all(params);
    });
    if (!items.ok()) raise_error(items.error());
    auto& list = items.value();
    Ref out(check(PyList_New(static_cast<Py_ssize_t>(list.size()))));
    for (std::size_t i = 0; i < list.size(); ++i)
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), item_dict(std::move(list[i])));
    return out.release();
}

PyObject* stac_sign_href(Call& c) {
    const std::string href = c.text("href");
    const std::string collection = c.text("collection");
    const StacCatalog catalog = catalog_arg(c, "catalog");
    return c.compute([&]() -> CloudResult<std::string> {
        auto client = StacClientBlocking::create(catalog, stac_settings());
        if (!client.ok()) return client.error();
        return client->sign_asset_href(href, collection);
    });
}

}  // namespace olv::py::bind
