// The Python boundary: the only place where NumPy arrays and Python objects
// meet the library. Everything below this header sees only Raster grids and
// plain C++ values.
//
// A wrapper is one small function `PyObject* name(Call& c)`: it asks `c` for
// its arguments by name (each converter checks the kind and names the
// argument in its TypeError/OverflowError), then hands the algorithm to
// `c.compute(...)`, which releases the interpreter lock while the algorithm
// runs and turns the result (or the error value) into Python objects.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define PY_ARRAY_UNIQUE_SYMBOL olvanta_ARRAY_API
#ifndef OLV_NUMPY_IMPORT
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/grid.hpp"
#include "core/interrupt.hpp"

namespace olv::colormap {
struct RgbaImage;
}

namespace olv::py {

// Thrown after a Python exception has been set; caught at the boundary.
struct PyErrorSet {};

// Owning reference to a Python object.
class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject* o) : o_(o) {}  // steals
    static Ref borrow(PyObject* o) {
        Py_XINCREF(o);
        return Ref(o);
    }
    Ref(const Ref& r) : o_(r.o_) { Py_XINCREF(o_); }
    Ref(Ref&& r) noexcept : o_(std::exchange(r.o_, nullptr)) {}
    Ref& operator=(Ref r) noexcept {
        std::swap(o_, r.o_);
        return *this;
    }
    ~Ref() { Py_XDECREF(o_); }
    PyObject* get() const { return o_; }
    PyObject* release() { return std::exchange(o_, nullptr); }
    explicit operator bool() const { return o_ != nullptr; }

private:
    PyObject* o_ = nullptr;
};

// Throws PyErrorSet when a C-API call reported failure.
inline PyObject* check(PyObject* o) {
    if (!o) throw PyErrorSet{};
    return o;
}
[[noreturn]] void raise(PyObject* type, const std::string& message);

// Releases the interpreter lock for its lifetime.
class GilRelease {
public:
    GilRelease() : state_(PyEval_SaveThread()) {}
    ~GilRelease() { PyEval_RestoreThread(state_); }
    GilRelease(const GilRelease&) = delete;
    GilRelease& operator=(const GilRelease&) = delete;

    // Takes the lock back just long enough to run pending signal handlers;
    // true when one raised (Ctrl-C: KeyboardInterrupt), whose exception then
    // stays set for when the call returns.
    bool signal_raised() {
        PyEval_RestoreThread(state_);
        const bool raised = PyErr_CheckSignals() < 0;
        state_ = PyEval_SaveThread();
        return raised;
    }

private:
    PyThreadState* state_;
};

// The stop check of a call running without the lock: at most every 50 ms it
// looks for a pending signal (see core/interrupt.hpp).
class SignalPoll {
public:
    explicit SignalPoll(GilRelease& gil) : gil_(gil), next_(std::chrono::steady_clock::now() + kInterval) {}
    const StopCheck* check() const { return &check_; }

private:
    static constexpr std::chrono::milliseconds kInterval{50};
    static bool stop(void* ctx) {
        auto* p = static_cast<SignalPoll*>(ctx);
        if (p->raised_) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now < p->next_) return false;
        p->raised_ = p->gil_.signal_raised();
        p->next_ = std::chrono::steady_clock::now() + kInterval;
        return p->raised_;
    }
    GilRelease& gil_;
    std::chrono::steady_clock::time_point next_;
    bool raised_ = false;
    StopCheck check_{&SignalPoll::stop, this};
};

// Parameter list parsed once from a function's text signature.
struct Param {
    std::string name;
    Ref name_obj;  // interned
    Ref default_value;  // null when required
};
struct Signature {
    std::string function;
    std::vector<Param> params;
};
// Parses "name(a, b=1.0, c=\"x\")"; defaults are evaluated as Python literals.
Signature parse_signature(const std::string& text);

// ---- results -------------------------------------------------------------

// New arrays that take over a grid's cells without copying (a borrowed grid
// is copied). Label grids become float64 (each label converted exactly).
PyObject* to_python(RasterF64&& g);
PyObject* to_python(RasterU8&& g);
PyObject* to_python(RasterI32&& g);
// An RGBA image becomes a (height, width, 4) uint8 array that takes over its
// pixel buffer without copying.
PyObject* to_python(colormap::RgbaImage&& img);
inline PyObject* to_python(double v) { return check(PyFloat_FromDouble(v)); }
inline PyObject* to_python(bool v) { return Py_NewRef(v ? Py_True : Py_False); }
inline PyObject* to_python(std::int64_t v) { return check(PyLong_FromLongLong(v)); }
inline PyObject* to_python(std::uint64_t v) { return check(PyLong_FromUnsignedLongLong(v)); }
inline PyObject* to_python(int v) { return check(PyLong_FromLong(v)); }
inline PyObject* to_python(const std::string& s) {
    return check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}
inline PyObject* to_python(PyObject* o) { return o; }  // already built
inline PyObject* to_python(Ref&& o) { return o.release(); }

template <class... T>
PyObject* to_python(std::tuple<T...>&& t) {
    Ref tuple(check(PyTuple_New(sizeof...(T))));
    std::size_t i = 0;
    std::apply([&](auto&&... v) { ((PyTuple_SET_ITEM(tuple.get(), i++, to_python(std::move(v)))), ...); },
               std::move(t));
    return tuple.release();
}
template <class T>
PyObject* to_python(std::vector<T>&& v) {
    Ref list(check(PyList_New(static_cast<Py_ssize_t>(v.size()))));
    for (std::size_t i = 0; i < v.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), to_python(std::move(v[i])));
    return list.release();
}

// Error values of any component become ValueError with their message.
template <class E>
[[noreturn]] void raise_error(const E& e) {
    raise(PyExc_ValueError, e.message());
}

// A dict with str keys in insertion order.
class Dict {
public:
    Dict() : d_(check(PyDict_New())) {}
    template <class V>
    Dict& set(const char* key, V&& value) {
        Ref v(to_python(std::forward<V>(value)));
        if (PyDict_SetItemString(d_.get(), key, v.get()) < 0) throw PyErrorSet{};
        return *this;
    }
    PyObject* release() { return d_.release(); }

private:
    Ref d_;
};
inline PyObject* to_python(Dict&& d) { return d.release(); }

// ---- a call --------------------------------------------------------------

class Call {
public:
    Call(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

    // The bound argument (or its default), borrowed.
    PyObject* arg(const char* name) const;
    bool given(const char* name) const;  // bound to something other than None

    // Converters by parameter kind; each raises naming the argument.
    double real(const char* name) const;
    std::uint64_t count(const char* name) const;
    bool flag(const char* name) const;
    std::string text(const char* name) const;
    std::optional<double> optional_real(const char* name) const;

    // Grids: float64 -> Raster<double>, uint8 -> Raster<uint8_t>, float64
    // labels -> Raster<int32_t>. The cell size is the function's `cell_size`
    // argument when it has one, 1.0 otherwise. Float and byte grids borrow
    // the array's buffer (the array is kept alive for the call).
    const RasterF64& float_grid(const char* name);
    const RasterU8& byte_grid(const char* name);
    const RasterI32& label_grid(const char* name);
    // A float64 array with exactly two dimensions in any memory layout
    // (borrowed; the caller checks the layout it can read).
    PyArrayObject* float_array(const char* name) const;

    // Runs `f` without the interpreter lock and converts its result:
    // an error value raises ValueError; a value goes through to_python.
    template <class F>
    PyObject* compute(F&& f) {
        auto result = run(std::forward<F>(f));
        return convert(std::move(result));
    }
    // Runs `f` without the interpreter lock and returns its C++ result.
    // Ctrl-C meanwhile stops `f` between bands of rows and raises
    // KeyboardInterrupt.
    template <class F>
    auto run(F&& f) -> std::invoke_result_t<F> {
        std::optional<std::invoke_result_t<F>> out;
        {
            GilRelease nogil;
            SignalPoll poll(nogil);
            StopCheckScope scope(poll.check());
            try {
                out.emplace(f());
            } catch (const Interrupted&) {
            }
        }
        if (!out) {
            // Stopped by a signal handler's exception (or, rarely, by the
            // stop of another call whose bands this thread was helping with).
            if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
            throw PyErrorSet{};
        }
        return std::move(*out);
    }

    template <class T, class E>
    static PyObject* convert(Result<T, E>&& r) {
        if (!r.ok()) raise_error(r.error());
        return to_python(std::move(r).value());
    }
    template <class T>
    static PyObject* convert(T&& v) {
        return to_python(std::forward<T>(v));
    }

    const Signature& signature() const { return sig_; }

private:
    std::size_t index_of(const char* name) const;
    PyArrayObject* array_arg(const char* name, int typenum, const char* dtype_name, bool c_order = true) const;
    GeoTransform transform_for_grids() const;

    const Signature& sig_;
    std::vector<PyObject*> bound_;  // borrowed, null when absent
    std::deque<Ref> keep_;          // arrays borrowed by grids
    std::deque<RasterF64> f64_;
    std::deque<RasterU8> u8_;
    std::deque<RasterI32> i32_;
};

using Wrapper = PyObject* (*)(Call&);

}  // namespace olv::py
