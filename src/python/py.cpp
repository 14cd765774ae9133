// Argument binding, converters and result arrays of the Python boundary.
#include "python/py.hpp"

#include "colormap/colormap.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace olv::py {

// Sets the exception of `type` from the message and then always throws PyErrorSet, which invoke
// turns into a null return. Invalid UTF-8 bytes become replacement characters instead of failing,
// and if decoding itself fails, the error it set stays current in place of the intended one.
void raise(PyObject* type, const std::string& message) {
    // The whole message, NUL characters included (a name the caller passed may hold one).
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (text) {
        PyErr_SetObject(type, text);
        Py_DECREF(text);
    }
    throw PyErrorSet{};
}

// ---- signatures -----------------------------------------------------------

Signature parse_signature(const std::string& text) {
    // Takes the name from before the first '(' and the parameters from between it and the last
    // ')'. For example, "f(a, b=\"x,y\")" gives the function "f" and the pieces "a" and "
    // b=\"x,y\"".
    Signature sig;
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    sig.function = text.substr(0, open);
    const std::string inner = text.substr(open + 1, close - open - 1);
    // Split at top-level commas (defaults are simple literals; strings may hold commas).
    std::vector<std::string> parts;
    std::string cur;
    char quote = 0;
    // Inside a quote, every character is copied as is until the same quote character closes it, so
    // only commas outside quotes end a piece.
    for (char ch : inner) {
        if (quote) {
            if (ch == quote) quote = 0;
        } else if (ch == '"' || ch == '\'') {
            quote = ch;
        } else if (ch == ',') {
            parts.push_back(cur);
            cur.clear();
            continue;
        }
        cur += ch;
    }
    // A trailing empty piece is dropped, so "f()" yields no parameters; pieces left empty after
    // trimming are skipped in the loop below.
    if (!cur.empty()) parts.push_back(cur);
    // Only spaces are trimmed, not tabs or newlines.
    auto trim = [](std::string s) {
        const auto b = s.find_first_not_of(' ');
        const auto e = s.find_last_not_of(' ');
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    // Each default is evaluated once, here while the module builds its methods, and that one
    // object is then shared by every call that leaves the argument out.
    Ref globals(check(PyDict_New()));
    for (const auto& raw : parts) {
        const std::string p = trim(raw);
        if (p.empty()) continue;
        Param param;
        const auto eq = p.find('=');
        param.name = trim(p.substr(0, eq));
        // The interned name lets the Call constructor match a keyword by identity before falling
        // back to comparing string values.
        PyObject* n = check(PyUnicode_InternFromString(param.name.c_str()));
        param.name_obj = Ref(n);
        if (eq != std::string::npos) {
            const std::string literal = trim(p.substr(eq + 1));
            // A default that is not a valid expression throws PyErrorSet here, and build_methods
            // turns that into a failed import.
            param.default_value = Ref(check(PyRun_String(literal.c_str(), Py_eval_input, globals.get(), globals.get())));
        }
        sig.params.push_back(std::move(param));
    }
    return sig;
}

// ---- binding --------------------------------------------------------------

Call::Call(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
    : sig_(sig), bound_(sig.params.size(), nullptr) {
    // Positional arguments fill the first parameters in order, then each keyword fills its named
    // slot, then the gaps take defaults. For example, with f(a, b=1.0), the call f(2, b=3) gives
    // nargs 1, so a is 2 and b is args[1], which is 3.
    const char* fn = sig.function.c_str();
    const std::size_t n = sig.params.size();
    if (static_cast<std::size_t>(nargs) > n) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zu argument%s (%zd given)", fn, n, n == 1 ? "" : "s",
                     nargs);
        throw PyErrorSet{};
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) bound_[static_cast<std::size_t>(i)] = args[i];
    // In the fast-call convention the keyword values follow the positional ones in `args`, in the
    // order of the names in `kwnames`; hence args[nargs + k] below.
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        std::size_t j = 0;
        for (; j < n; ++j) {
            if (key == sig.params[j].name_obj.get()) break;
        }
        // If no name matches by identity, the names are compared by value, for an equal str that
        // is a different object. PyUnicode_Compare also returns -1 on failure, so only
        // PyErr_Occurred tells an error from "less than".
        if (j == n) {
            for (j = 0; j < n; ++j) {
                const int eq = PyUnicode_Compare(key, sig.params[j].name_obj.get());
                if (eq == 0) break;
                if (eq == -1 && PyErr_Occurred()) throw PyErrorSet{};
            }
        }
        if (j == n) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fn, key);
            throw PyErrorSet{};
        }
        // Here the slot was already filled by a positional argument.
        if (bound_[j]) {
            PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%zu)", fn,
                         sig.params[j].name.c_str(), j + 1);
            throw PyErrorSet{};
        }
        bound_[j] = args[nargs + k];
    }
    // Defaults are borrowed from the Signature, which is never destroyed, so every entry of bound_
    // stays a borrowed pointer.
    for (std::size_t j = 0; j < n; ++j) {
        if (!bound_[j]) {
            bound_[j] = sig.params[j].default_value.get();
            if (!bound_[j]) {
                PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", fn,
                             sig.params[j].name.c_str(), j + 1);
                throw PyErrorSet{};
            }
        }
    }
}

// A linear search by name. A name absent from the signature is a wrapper mistake, reported as
// SystemError; raise never returns, so no value follows it.
std::size_t Call::index_of(const char* name) const {
    for (std::size_t j = 0; j < sig_.params.size(); ++j)
        if (sig_.params[j].name == name) return j;
    raise(PyExc_SystemError, std::string("olvanta: no parameter '") + name + "' in " + sig_.function + "()");
}

PyObject* Call::arg(const char* name) const { return bound_[index_of(name)]; }
// False for None, whether None was passed or came from the default.
bool Call::given(const char* name) const { return arg(name) != Py_None; }

namespace {
[[noreturn]] void kind_error(const Signature& sig, const char* name, const char* expected, PyObject* got) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, not %.200s", sig.function.c_str(), name, expected,
                 Py_TYPE(got)->tp_name);
    throw PyErrorSet{};
}
}  // namespace

// Exact floats take the fast path. Other objects go through PyFloat_AsDouble (ints and objects
// with __float__ or __index__), and any failure is replaced by a TypeError naming the argument. A
// genuine -1.0 passes because no error is set.
double Call::real(const char* name) const {
    PyObject* o = arg(name);
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    const double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        kind_error(sig_, name, "a real number", o);
    }
    return v;
}

// Only objects with __index__ are accepted, so 3.0 is refused while True counts as 1. On overflow,
// comparing with False (equal to 0) tells the two cases apart: -5 reports "a negative value" and
// 2**64 reports "a value too large".
std::uint64_t Call::count(const char* name) const {
    PyObject* o = arg(name);
    if (PyFloat_Check(o) || !PyIndex_Check(o)) kind_error(sig_, name, "an integer", o);
    Ref idx(check(PyNumber_Index(o)));
    const unsigned long long v = PyLong_AsUnsignedLongLong(idx.get());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        const bool negative = PyObject_RichCompareBool(idx.get(), Py_False, Py_LT) == 1;
        PyErr_Format(PyExc_OverflowError, "%s() argument '%s' must be an integer from 0 to 2**64-1, got %s",
                     sig_.function.c_str(), name, negative ? "a negative value" : "a value too large");
        throw PyErrorSet{};
    }
    return v;
}

// Only True or False are accepted; the ints 0 and 1 raise TypeError.
bool Call::flag(const char* name) const {
    PyObject* o = arg(name);
    if (!PyBool_Check(o)) kind_error(sig_, name, "a bool", o);
    return o == Py_True;
}

// The copy uses the explicit length, so embedded NUL characters survive; a str that cannot be
// encoded to UTF-8 leaves its own error set.
std::string Call::text(const char* name) const {
    PyObject* o = arg(name);
    if (!PyUnicode_Check(o)) kind_error(sig_, name, "a str", o);
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &len);
    if (!s) throw PyErrorSet{};
    return std::string(s, static_cast<std::size_t>(len));
}

// None, whether passed or defaulted, gives nullopt; anything else must convert as in real.
std::optional<double> Call::optional_real(const char* name) const {
    if (!given(name)) return std::nullopt;
    return real(name);
}

// The checks run in order: an ndarray (subclasses pass), the exact dtype in native byte order,
// exactly two dimensions, and then C contiguity when `c_order` is set.
PyArrayObject* Call::array_arg(const char* name, int typenum, const char* dtype_name, bool c_order) const {
    PyObject* o = arg(name);
    if (!PyArray_Check(o)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a 2-dimensional %s numpy array, not %.200s",
                     sig_.function.c_str(), name, dtype_name, Py_TYPE(o)->tp_name);
        throw PyErrorSet{};
    }
    auto* a = reinterpret_cast<PyArrayObject*>(o);
    if (PyArray_TYPE(a) != typenum || PyArray_ISBYTESWAPPED(a)) {
        Ref dt(check(PyObject_Str(reinterpret_cast<PyObject*>(PyArray_DESCR(a)))));
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a %s array, not %U", sig_.function.c_str(), name,
                     dtype_name, dt.get());
        throw PyErrorSet{};
    }
    if (PyArray_NDIM(a) != 2) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a 2-dimensional array, not %d-dimensional",
                     sig_.function.c_str(), name, PyArray_NDIM(a));
        throw PyErrorSet{};
    }
    // Borrowed grids read the buffer as rows*cols consecutive cells, so they need C order;
    // float_array passes false and leaves the layout to its caller.
    if (c_order && !PyArray_IS_C_CONTIGUOUS(a)) raise(PyExc_ValueError, "array must be contiguous C-order");
    return a;
}

PyArrayObject* Call::float_array(const char* name) const { return array_arg(name, NPY_DOUBLE, "float64", false); }

// The cell size comes from `cell_size` only when the signature has that parameter. For example,
// 30.0 gives a pixel width of 30 and a pixel height of -30.
GeoTransform Call::transform_for_grids() const {
    double cs = 1.0;
    for (const auto& p : sig_.params)
        if (p.name == "cell_size") cs = real("cell_size");
    GeoTransform t;
    t.pixel_width = cs;
    t.pixel_height = -cs;
    return t;
}

namespace {
// A grid reading the array's own buffer; the caller keeps the array alive.
template <class T>
Raster<T> borrow_array(PyArrayObject* a, const GeoTransform& t) {
    return Raster<T>::borrow(static_cast<const T*>(PyArray_DATA(a)), static_cast<std::size_t>(PyArray_DIM(a, 0)),
                             static_cast<std::size_t>(PyArray_DIM(a, 1)), t);
}
}  // namespace

// keep_ holds a new reference, so the buffer outlives the grid for the whole call. Deques keep
// references returned earlier valid when later grids are appended.
const RasterF64& Call::float_grid(const char* name) {
    PyArrayObject* a = array_arg(name, NPY_DOUBLE, "float64");
    keep_.push_back(Ref::borrow(reinterpret_cast<PyObject*>(a)));
    f64_.push_back(borrow_array<double>(a, transform_for_grids()));
    return f64_.back();
}

const RasterU8& Call::byte_grid(const char* name) {
    PyArrayObject* a = array_arg(name, NPY_UINT8, "uint8");
    keep_.push_back(Ref::borrow(reinterpret_cast<PyObject*>(a)));
    u8_.push_back(borrow_array<std::uint8_t>(a, transform_for_grids()));
    return u8_.back();
}

// Builds a fresh int32 grid instead of borrowing. Non-finite cells become 0, and the rest are
// rounded half away from zero and clamped. For example, 2.5 gives 3, -2.5 gives -3, and -3e9 gives
// INT32_MIN.
const RasterI32& Call::label_grid(const char* name) {
    PyArrayObject* a = array_arg(name, NPY_DOUBLE, "float64");
    const auto t = transform_for_grids();
    const auto rows = static_cast<std::size_t>(PyArray_DIM(a, 0));
    const auto cols = static_cast<std::size_t>(PyArray_DIM(a, 1));
    const auto* src = static_cast<const double*>(PyArray_DATA(a));
    RasterI32 g = RasterI32::uninitialised(rows, cols);
    std::int32_t* dst = g.mutable_data();
    for (std::size_t i = 0; i < rows * cols; ++i) {
        const double v = src[i];
        if (!std::isfinite(v)) {
            dst[i] = 0;
        } else {
            const double r = std::round(v);
            dst[i] = r >= 2147483647.0    ? std::numeric_limits<std::int32_t>::max()
                     : r <= -2147483648.0 ? std::numeric_limits<std::int32_t>::min()
                                          : static_cast<std::int32_t>(r);
        }
    }
    g.set_transform(t);
    i32_.push_back(std::move(g));
    return i32_.back();
}

// ---- result arrays --------------------------------------------------------

namespace {

// The capsule's destructor; it frees the cells once the array that holds the capsule as its base
// is released.
template <class T>
void free_cells(PyObject* capsule) {
    delete static_cast<Cells<T>*>(PyCapsule_GetPointer(capsule, "olvanta.cells"));
}

// A new C-ordered array of the given shape whose memory is `storage` (moved
// into a capsule that the array keeps as its base).
template <class T>
PyObject* adopt_cells(Cells<T>&& storage, int nd, npy_intp* dims, int typenum) {
    // Empty storage gets a fresh array of its own instead of pointing NumPy at an empty buffer.
    if (storage.empty()) return check(PyArray_SimpleNew(nd, dims, typenum));
    auto* cells = new Cells<T>(std::move(storage));
    PyObject* capsule = PyCapsule_New(cells, "olvanta.cells", &free_cells<T>);
    // No capsule owns the cells yet, so they are deleted directly.
    if (!capsule) {
        delete cells;
        throw PyErrorSet{};
    }
    // The new array does not own this memory. Setting the capsule as its base ties the cells'
    // lifetime to the array, and until then dropping the capsule frees them.
    PyObject* arr = PyArray_SimpleNewFromData(nd, dims, typenum, cells->data());
    if (!arr) {
        Py_DECREF(capsule);
        throw PyErrorSet{};
    }
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(arr), capsule) < 0) {
        Py_DECREF(arr);
        throw PyErrorSet{};
    }
    return arr;
}

// A new C-ordered array of the grid's shape that owns the grid's cells.
template <class T>
PyObject* adopt(Raster<T>&& g, int typenum) {
    npy_intp dims[2] = {static_cast<npy_intp>(g.rows()), static_cast<npy_intp>(g.cols())};
    // An empty grid gets a fresh array of the same shape without taking its cells.
    if (g.empty()) return check(PyArray_SimpleNew(2, dims, typenum));
    return adopt_cells(g.take_cells(), 2, dims, typenum);
}

}  // namespace

PyObject* to_python(colormap::RgbaImage&& img) {
    // The (height, width, 4) shape reads the pixel buffer row by row, with four consecutive bytes
    // per pixel.
    npy_intp dims[3] = {static_cast<npy_intp>(img.height), static_cast<npy_intp>(img.width), 4};
    return adopt_cells(std::move(img.pixels), 3, dims, NPY_UINT8);
}

PyObject* to_python(RasterF64&& g) { return adopt(std::move(g), NPY_DOUBLE); }
PyObject* to_python(RasterU8&& g) { return adopt(std::move(g), NPY_UINT8); }

// Copies the labels into a new float64 array; every int32 value is exact as a double.
PyObject* to_python(RasterI32&& g) {
    npy_intp dims[2] = {static_cast<npy_intp>(g.rows()), static_cast<npy_intp>(g.cols())};
    PyObject* arr = check(PyArray_SimpleNew(2, dims, NPY_DOUBLE));
    auto* dst = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(arr)));
    const std::int32_t* src = g.data();
    for (std::size_t i = 0, n = g.size(); i < n; ++i) dst[i] = static_cast<double>(src[i]);
    return arr;
}

}  // namespace olv::py
