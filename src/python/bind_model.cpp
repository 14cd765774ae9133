// Python faces of model support: sampling a raster stack at points and
// applying a Python model to it batch by batch.
//
// Both work on the NumPy arrays themselves (no grid is built, nothing runs
// on the worker pool) and keep the interpreter lock for the whole call.
// Every array of the stack is held by a reference of our own for the whole
// call, so a predict_fn that drops the caller's references cannot free the
// memory the next batch reads.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "python/rows.hpp"

namespace olv::py::bind {

namespace {

// A Python str passes PySequence_Fast as a sequence of characters. For that reason both the
// rasters argument and a predict_fn result are tested for str first and reported with this text.
constexpr const char* kTextNotSequence = "a str cannot be taken as a sequence";

// The validated stack: F arrays of R x C float64 cells, row-major.
struct Stack {
    // Owned references to every array of the stack. While they live, the pointers in data stay
    // valid even if predict_fn drops the caller's references.
    std::vector<Ref> keep;
    // The first cell of each array, one pointer per feature in list order. Cells are indexed as r
    // * cols + q because every array is checked to be C-contiguous.
    std::vector<const double*> data;
    // The shape shared by every array, copied from raster 0 once all shapes are checked equal.
    npy_intp rows = 0, cols = 0;
    std::size_t features() const { return data.size(); }
};

std::string shape_text(PyArrayObject* a) {
    // Formats the two dimensions as "[rows, cols]" for mismatch messages, for example "[4, 6]".
    return "[" + std::to_string(PyArray_DIM(a, 0)) + ", " + std::to_string(PyArray_DIM(a, 1)) + "]";
}

Stack raster_stack(Call& c) {
    // Copied so that every error message can name the Python function being called.
    const std::string fn = c.signature().function;
    PyObject* list = c.arg("rasters");
    // Refused before the sequence conversion below, which would otherwise accept a str.
    if (PyUnicode_Check(list))
        raise(PyExc_TypeError, fn + "() argument 'rasters': " + kTextNotSequence);
    // PySequence_Fast yields a list or tuple whose items stay referenced while seq lives. Its own
    // message is empty because that error is replaced just below.
    Ref seq(PySequence_Fast(list, ""));
    if (!seq) {
        // The error pending from PySequence_Fast must be cleared before raising the TypeError that
        // names the argument's actual type.
        PyErr_Clear();
        raise(PyExc_TypeError, fn + "() argument 'rasters' must be a list of arrays, not " + Py_TYPE(list)->tp_name);
    }
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    std::vector<PyArrayObject*> arrays;
    Stack s;
    for (Py_ssize_t k = 0; k < n; ++k) {
        PyObject* o = PySequence_Fast_GET_ITEM(seq.get(), k);
        auto* a = reinterpret_cast<PyArrayObject*>(o);
        // Short-circuit order matters here: the cast pointer is dereferenced only after
        // PyArray_Check confirms an ndarray. Byte-swapped float64 is refused because the cells are
        // later read as native doubles.
        if (!PyArray_Check(o) || PyArray_TYPE(a) != NPY_DOUBLE || PyArray_ISBYTESWAPPED(a) || PyArray_NDIM(a) != 2)
            raise(PyExc_TypeError, fn + "() argument 'rasters' item " + std::to_string(k) +
                                       " must be a 2-dimensional float64 numpy array");
        // Taking our own reference here keeps each array alive even if predict_fn later changes
        // the caller's list.
        s.keep.push_back(Ref::borrow(o));
        arrays.push_back(a);
    }
    // An empty list would leave features() at 0, which extract_at_points divides by. It is refused
    // here, before any shape is read from raster 0.
    if (arrays.empty()) raise(PyExc_ValueError, "rasters list must not be empty");
    // Every raster is compared with raster 0, so the message names the first mismatching index and
    // both shapes, for example "Raster 2 shape [4, 5] does not match raster 0 shape [4, 6]".
    for (std::size_t k = 1; k < arrays.size(); ++k) {
        if (PyArray_DIM(arrays[k], 0) != PyArray_DIM(arrays[0], 0) ||
            PyArray_DIM(arrays[k], 1) != PyArray_DIM(arrays[0], 1))
            raise(PyExc_ValueError, "Raster " + std::to_string(k) + " shape " + shape_text(arrays[k]) +
                                        " does not match raster 0 shape " + shape_text(arrays[0]));
    }
    // Contiguity is checked after the shapes, so a shape mismatch is reported first. C order is
    // required because cells are addressed by a flat row-major index.
    for (std::size_t k = 0; k < arrays.size(); ++k) {
        if (!PyArray_IS_C_CONTIGUOUS(arrays[k]))
            raise(PyExc_ValueError, "Raster " + std::to_string(k) + " must be contiguous C-order");
        s.data.push_back(static_cast<const double*>(PyArray_DATA(arrays[k])));
    }
    s.rows = PyArray_DIM(arrays[0], 0);
    s.cols = PyArray_DIM(arrays[0], 1);
    return s;
}

// A point coordinate array: float64, two dimensions, contiguous in either order.
PyArrayObject* coordinates(Call& c, const char* name) {
    // Either contiguous layout is accepted because the coordinates are read as one flat run in
    // memory order. An F-ordered array is therefore read column by column.
    PyArrayObject* a = c.float_array(name);
    if (!PyArray_IS_C_CONTIGUOUS(a) && !PyArray_IS_F_CONTIGUOUS(a))
        raise(PyExc_ValueError, std::string(name) + " must be contiguous");
    return a;
}

// Truncation towards zero, saturating; nullopt for NaN and infinities.
bool cell_coordinate(double v, npy_intp limit, npy_intp& out) {
    // Infinities and NaN name no cell, and converting them to an integer below would be undefined.
    if (!std::isfinite(v)) return false;
    const double t = std::trunc(v);
    // Bounds are tested on the double before the cast, so a huge value cannot overflow npy_intp.
    // For example, 2.9 gives cell 2. -0.5 becomes -0.0, which is not below 0, so it names cell 0.
    // -1.2 becomes -1 and is refused, as is 3.0 with a limit of 3.
    if (t < 0.0 || t >= static_cast<double>(limit)) return false;
    out = static_cast<npy_intp>(t);
    return true;
}

PyObject* new_array(npy_intp rows, npy_intp cols) {
    npy_intp dims[2] = {rows, cols};
    // PyArray_SimpleNew leaves the cells uninitialised. Both callers fill them: extract_at_points
    // copies every kept value, and predict_raster prefills NaN.
    return check(PyArray_SimpleNew(2, dims, NPY_DOUBLE));
}

[[noreturn]] void prediction_error(const std::string& what) {
    // Every malformed predict_fn result ends here as a ValueError with its cause appended, for
    // example "TypeError: 'int' object cannot be converted to 'Sequence'".
    raise(PyExc_ValueError, "predict_fn must return array-like of floats: " + what);
}

// The pending Python exception as "TypeName: message", cleared.
std::string take_exception() {
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    // PyErr_Fetch hands over the three references and clears the error indicator. The Refs below
    // take ownership of them on every path.
    PyErr_Fetch(&type, &value, &trace);
    // Normalisation turns a lazily set value into an exception instance, so that str() on it
    // yields the message.
    PyErr_NormalizeException(&type, &value, &trace);
    Ref t(type), v(value), tb(trace);
    // With no pending error, type is null and the text is just "Error".
    std::string text = type ? reinterpret_cast<PyTypeObject*>(type)->tp_name : "Error";
    if (v) {
        Ref s(PyObject_Str(v.get()));
        const char* msg = s ? PyUnicode_AsUTF8(s.get()) : nullptr;
        if (msg) text += std::string(": ") + msg;
        // PyObject_Str or PyUnicode_AsUTF8 can fail and set a new error. Clearing it ensures
        // nothing is left pending when the ValueError is raised with text such as "ValueError:
        // could not convert string to float: 'x'".
        PyErr_Clear();
    }
    return text;
}

// The predictions of one batch as floats. An (n, 1) array counts as n values.
std::vector<double> predictions(PyObject* result) {
    std::vector<double> out;
    if (PyUnicode_Check(result)) prediction_error(std::string("TypeError: ") + kTextNotSequence);
    // Numeric arrays take a fast path. Other arrays, such as complex or object arrays or 2-D
    // arrays with more than one column, fall through to the generic sequence path.
    if (PyArray_Check(result)) {
        auto* a = reinterpret_cast<PyArrayObject*>(result);
        const bool numeric = PyArray_ISBOOL(a) || PyArray_ISINTEGER(a) || PyArray_ISFLOAT(a);
        const int nd = PyArray_NDIM(a);
        // Shapes (n,) and (n, 1) qualify; an (n, 2) array is not flattened here.
        if (numeric && (nd == 1 || (nd == 2 && PyArray_DIM(a, 1) == 1))) {
            PyArray_Descr* f64 = PyArray_DescrFromType(NPY_DOUBLE);
            // PyArray_FromAny steals the descriptor reference from PyArray_DescrFromType, so it is
            // not released here. FORCECAST lets integer and bool arrays become float64, and the
            // flags guarantee a contiguous, aligned buffer that can be copied directly.
            Ref flat(PyArray_FromAny(result, f64, 0, 0, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED | NPY_ARRAY_FORCECAST,
                                     nullptr));
            if (!flat) prediction_error(take_exception());
            auto* fa = reinterpret_cast<PyArrayObject*>(flat.get());
            const auto* p = static_cast<const double*>(PyArray_DATA(fa));
            // PyArray_SIZE counts every element, so an (n, 1) result yields n values.
            out.assign(p, p + PyArray_SIZE(fa));
            return out;
        }
    }
    // Generators, scalars and other non-sequences are refused with a message naming their type.
    if (!PySequence_Check(result))
        prediction_error(std::string("TypeError: '") + Py_TYPE(result)->tp_name +
                         "' object cannot be converted to 'Sequence'");
    Ref seq(PySequence_Fast(result, "predict_fn result is not a sequence"));
    if (!seq) prediction_error(take_exception());
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        // PyFloat_AsDouble accepts floats and objects convertible to float. Because -1.0 is also a
        // legitimate prediction, only an error pending alongside it counts as a failure.
        const double v = PyFloat_AsDouble(PySequence_Fast_GET_ITEM(seq.get(), i));
        if (v == -1.0 && PyErr_Occurred()) prediction_error(take_exception());
        out.push_back(v);
    }
    return out;
}

}  // namespace

PyObject* extract_at_points(Call& c) {
    const Stack s = raster_stack(c);
    PyArrayObject* pc = coordinates(c, "points_col");
    PyArrayObject* pr = coordinates(c, "points_row");
    // The point arrays may have any shape; only their element counts must match.
    const npy_intp n = PyArray_SIZE(pc);
    if (PyArray_SIZE(pr) != n) raise(PyExc_ValueError, "points_col and points_row must have same length");
    const auto* col = static_cast<const double*>(PyArray_DATA(pc));
    const auto* row = static_cast<const double*>(PyArray_DATA(pr));
    const std::size_t F = s.features();
    // vals holds one point's features. kept grows by F values per kept point, which gives
    // row-major (points, F) data.
    std::vector<double> kept, vals(F);
    for (npy_intp k = 0; k < n; ++k) {
        // q is the column and r the row. A position beyond either side of the grid drops the point
        // just as a non-finite one does.
        npy_intp r = 0, q = 0;
        // A NaN or infinite coordinate names no cell: the point is dropped.
        if (!cell_coordinate(col[k], s.cols, q) || !cell_coordinate(row[k], s.rows, r)) continue;
        bool usable = true;
        // The scan stops at the first non-finite value. That can leave vals partly stale, but
        // nothing is appended in that case.
        for (std::size_t f = 0; f < F && usable; ++f) {
            // In the docstring example on a 3x3 grid, column 2.0 and row 1.0 read index 1 * 3 + 2
            // = 5, giving 5 and 50. Column 5.0 lies beyond 3 columns, so that point is dropped.
            vals[f] = s.data[f][r * s.cols + q];
            usable = std::isfinite(vals[f]);
        }
        if (usable) kept.insert(kept.end(), vals.begin(), vals.end());
    }
    // F is at least 1 because raster_stack refuses an empty list, so this division is defined.
    const auto points = static_cast<npy_intp>(kept.size() / F);
    PyObject* out = new_array(points, static_cast<npy_intp>(F));
    // With no kept point the result has shape (0, F) and nothing is copied.
    if (!kept.empty())
        std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out)), kept.data(), kept.size() * sizeof(double));
    return out;
}

PyObject* predict_raster(Call& c) {
    const Stack s = raster_stack(c);
    // Our own reference keeps the callable alive for every batch, whatever happens to the caller's
    // references.
    const Ref fn = Ref::borrow(c.arg("predict_fn"));
    // A batch_size of 0 is accepted; the flush condition below makes it call predict_fn after
    // every cell.
    const std::uint64_t batch_size = c.count("batch_size");
    const std::size_t F = s.features();
    const auto cells = static_cast<std::size_t>(s.rows) * static_cast<std::size_t>(s.cols);
    Ref out(new_array(s.rows, s.cols));
    auto* dst = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.get())));
    // Prefilled with NaN, so cells that are never queued and cells whose prediction is missing
    // keep NaN.
    std::fill_n(dst, cells, std::numeric_limits<double>::quiet_NaN());
    // Room for one batch, never more than the stack has cells.
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(batch_size, cells));
    std::vector<std::size_t> queued;
    std::vector<double> features;
    queued.reserve(room);
    features.reserve(room * F);
    // Sends the queued cells as an (n, F) array, writes the predictions back to their flat
    // positions, and empties both buffers for the next batch. Row j of features belongs to cell
    // queued[j].
    auto hand_over = [&] {
        const auto n = static_cast<npy_intp>(queued.size());
        Ref batch(new_array(n, static_cast<npy_intp>(F)));
        // n is 0 when batch_size is 0 and the cell was unusable. The empty (0, F) array is still
        // passed to predict_fn.
        if (!features.empty())
            std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(batch.get())), features.data(),
                        features.size() * sizeof(double));
        Ref result(PyObject_CallOneArg(fn.get(), batch.get()));
        if (!result) throw PyErrorSet{};  // the model's own exception, unchanged
        const std::vector<double> p = predictions(result.get());
        // Only the overlap of queue and predictions is written: extra predictions are ignored and
        // missing ones leave NaN.
        for (std::size_t j = 0; j < queued.size() && j < p.size(); ++j) dst[queued[j]] = p[j];
        queued.clear();
        features.clear();
    };
    std::vector<double> v(F);
    for (std::size_t i = 0; i < cells; ++i) {
        bool usable = true;
        for (std::size_t f = 0; f < F && usable; ++f) {
            v[f] = s.data[f][i];
            usable = std::isfinite(v[f]);
        }
        if (usable) {
            queued.push_back(i);
            features.insert(features.end(), v.begin(), v.end());
        }
        // With batch_size 2, five usable cells give calls of 2, 2 and 1 rows, the last one forced
        // at the final cell. With batch_size 0, queued.size() >= 0 always holds, so every cell
        // triggers a call. In the docstring example the NaN skips index 2, and one call at the
        // last cell receives rows for indices 0, 1 and 3, returning 2, 4 and 8.
        if (queued.size() >= batch_size || (i + 1 == cells && !queued.empty())) hand_over();
    }
    // Ownership of the prediction raster passes to the caller.
    return out.release();
}

// The family's rows: text signature, docstring, wrapper.
Rows model_rows() {
    // clang-format off
    static constexpr Row rows[] = {
        {"extract_at_points(rasters, points_col, points_row)",
            "Extract pixel values from multiple rasters at point locations.\n"
            "\n"
            "Column and row positions are truncated towards zero. A point outside\n"
            "the grids, with a NaN or infinite coordinate, or with a NaN or infinite\n"
            "value in any grid is dropped and leaves no row.\n"
            "\n"
            "Parameters\n"
            "----------\n"
            "rasters : list of numpy.ndarray of float64\n"
            "    Co-registered 2-D grids of one shape, C-ordered.\n"
            "points_col, points_row : numpy.ndarray of float64, 2-D\n"
            "    Column and row positions (any shape, read in memory order; the\n"
            "    same number of elements).\n"
            "\n"
            "Returns\n"
            "-------\n"
            "numpy.ndarray of float64, shape (kept points, len(rasters))\n"
            "    One row per kept point, in input order; one column per grid.\n"
            "\n"
            "Raises\n"
            "------\n"
            "ValueError\n"
            "    An empty list, grids of different shapes, non-contiguous arrays,\n"
            "    point arrays of different lengths.\n"
            "\n"
            "Examples\n"
            "--------\n"
            ">>> import numpy as np, olvanta\n"
            ">>> g = np.arange(9.0).reshape(3, 3)\n"
            ">>> olvanta.extract_at_points([g, 10 * g], np.array([[0.0, 2.0, 5.0]]), np.array([[0.0, 1.0, 0.0]]))\n"
            "array([[ 0.,  0.],\n"
            "       [ 5., 50.]])",
            extract_at_points},
        {"predict_raster(rasters, predict_fn, batch_size=100000)",
            "Apply a Python prediction function to a stack of rasters, producing a prediction raster.\n"
            "\n"
            "Cells whose values are finite in every grid are queued in row-major\n"
            "order; every `batch_size` queued cells (and at the last cell) the\n"
            "function is called with an (n, len(rasters)) float64 array and must\n"
            "return n numbers (a sequence, a 1-D array or an (n, 1) array). Missing\n"
            "predictions leave NaN, extra ones are ignored. With batch_size 0 the\n"
            "function is called after every cell (with an empty array after an\n"
            "unusable one).\n"
            "\n"
            "Parameters\n"
            "----------\n"
            "rasters : list of numpy.ndarray of float64\n"
            "    Co-registered 2-D grids of one shape, C-ordered; grid k is feature k.\n"
            "predict_fn : callable\n"
            "    Called with one array; for example a fitted scikit-learn\n"
            "    estimator's `predict`.\n"
            "batch_size : int\n"
            "    Cells per call.\n"
            "\n"
            "Returns\n"
            "-------\n"
            "numpy.ndarray of float64, shape of the grids\n"
            "    Predictions; NaN at cells with a NaN or infinite feature.\n"
            "\n"
            "Raises\n"
            "------\n"
            "ValueError\n"
            "    An empty list, grids of different shapes, a result that is not\n"
            "    array-like of floats.\n"
            "Exception\n"
            "    Whatever predict_fn raises, unchanged.\n"
            "\n"
            "Examples\n"
            "--------\n"
            ">>> import numpy as np, olvanta\n"
            ">>> a = np.array([[1.0, 2.0], [np.nan, 4.0]])\n"
            ">>> olvanta.predict_raster([a, a], lambda x: x.sum(axis=1))\n"
            "array([[ 2.,  4.],\n"
            "       [nan,  8.]])",
            predict_raster},
    };
    // clang-format on
    return rows;
}

}  // namespace olv::py::bind
