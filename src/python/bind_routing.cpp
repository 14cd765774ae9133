// Python faces of breaching, multiple-flow routing, wetness index, HAND,
// Melton ruggedness and mass-flow inundation.
#include <cctype>

#include "algorithms/hydrology/routing.hpp"
#include "algorithms/terrain/terrain.hpp"
#include "algorithms/terrain/wetness.hpp"
#include "python/rows.hpp"

namespace olv::py::bind {

namespace hy = olv::hydrology;

namespace {

// The landed fill every raw-DEM pipeline starts from.
RasterF64 drainable(const RasterF64& dem) { return hy::fill_sinks(dem, hy::kFillMinSlope); }

// `sources`: a sequence of (row, col) pairs of non-negative integers.
std::vector<hy::Source> source_list(Call& c, const char* name) {
    // c.arg returns the raw Python object. The function name from the signature is copied once so
    // that every error below names the Python-visible function.
    PyObject* o = c.arg(name);
    const std::string fn = c.signature().function;
    // str and bytes pass PySequence_Check, so they are refused explicitly. Otherwise a text such
    // as "12" would be walked character by character.
    if (PyUnicode_Check(o) || PyBytes_Check(o) || !PySequence_Check(o)) {
        // %.200s caps the type name, so a long type name cannot make the message arbitrarily long.
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a list of (row, col) pairs, not %.200s",
                     fn.c_str(), name, Py_TYPE(o)->tp_name);
        // The Python exception is already set, and throwing PyErrorSet unwinds out of the wrapper
        // without building a result.
        throw PyErrorSet{};
    }
    // PySequence_Fast gives a list or tuple form of o that can be indexed directly, and Ref holds
    // that returned object while the loop reads it.
    Ref seq(check(PySequence_Fast(o, "sources")));
    // The size is read once, and all later item reads stay below n.
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    std::vector<hy::Source> out;
    // Reserving n entries means the push_back calls below never reallocate.
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        // PySequence_Fast_GET_ITEM returns a borrowed reference, so item is not wrapped in a Ref.
        PyObject* item = PySequence_Fast_GET_ITEM(seq.get(), i);
        std::size_t v[2];
        // An item counts as a pair only if it is a non-string sequence with exactly two entries.
        // PySequence_Size returns -1 and sets an error for objects without a length, which also
        // fails the == 2 test.
        bool ok = !PyUnicode_Check(item) && PySequence_Check(item) && PySequence_Size(item) == 2;
        // Clears any error PySequence_Size left behind, because a failed item is reported below
        // with a TypeError of its own.
        PyErr_Clear();
        // k = 0 reads the row and k = 1 the column, and the loop stops at the first bad entry.
        for (int k = 0; ok && k < 2; ++k) {
            // PySequence_GetItem returns a new reference, which x owns.
            Ref x(PySequence_GetItem(item, k));
            // Floats such as 3.0 are refused, as is anything without __index__. Python ints, numpy
            // integers and bools pass, so True counts as 1.
            if (!x || PyFloat_Check(x.get()) || !PyIndex_Check(x.get())) {
                PyErr_Clear();
                ok = false;
                break;
            }
            // PyNumber_Index turns the entry into a Python int through __index__.
            Ref idx(check(PyNumber_Index(x.get())));
            // PyLong_AsUnsignedLongLong fails on negative values and on values of 2**64 or more.
            // In both cases it returns the all-ones value and sets an error.
            const unsigned long long u = PyLong_AsUnsignedLongLong(idx.get());
            // 2**64 - 1 is also a legitimate result, so the error flag decides. For example, -1
            // and 2**64 land here, while 2**64 - 1 passes.
            if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
                // The conversion error is replaced by an OverflowError that names the 0-based
                // source number i.
                PyErr_Clear();
                PyErr_Format(PyExc_OverflowError, "%s() argument '%s': source %zd has an index outside 0 to 2**64-1",
                             fn.c_str(), name, i);
                throw PyErrorSet{};
            }
            // The value is stored unchanged. Whether it lies inside the grid is not checked here,
            // and the docstrings leave that to energy_cone and laharz.
            v[k] = static_cast<std::size_t>(u);
        }
        // This TypeError covers a failed shape test and any non-integer entry. For example, (1,),
        // "ab" and (1, 2.0) all raise it for source i.
        if (!ok) {
            PyErr_Format(PyExc_TypeError, "%s() argument '%s': source %zd must be a (row, col) pair of integers",
                         fn.c_str(), name, i);
            throw PyErrorSet{};
        }
        // Pairs are kept in the order given, and duplicates are not removed.
        out.push_back({v[0], v[1]});
    }
    // An empty sequence yields an empty vector, and the docstrings leave the "no sources" error to
    // the algorithms.
    return out;
}

}  // namespace

// Breaching uses default BreachParams. cell_size is not read, which matches the docstring's
// statement that it does not change the result.
PyObject* breach_fill(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return hy::breach_depressions(dem, hy::BreachParams{}); });
}

// D-infinity runs on the unfilled DEM. On the docstring's grid falling east, the angle at (2, 2)
// is 0, because angles run counter-clockwise from east.
PyObject* flow_direction_dinf(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&] { return hy::flow_direction_dinf(dem); });
}

// MFD checks the cell size of the raw grid before drainable runs the fill, so a bad cell size
// returns its error without filling. The explicit Result<RasterF64> return type gives both return
// statements one type.
PyObject* flow_accumulation_mfd_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    // The exponent is read as given. The docstring leaves the NaN check to flow_accumulation_mfd.
    // On [[3, 2, 1]], each cell passes on what it receives plus itself, so the result is 0, 1, 2.
    const double exponent = c.real("exponent");
    return c.compute([&]() -> Result<RasterF64> {
        if (auto e = hy::detail::bad_cell_size(dem)) return *e;
        return hy::flow_accumulation_mfd(drainable(dem), exponent);
    });
}

// Adaptive MFD sets only convergence, and the other AdaptiveMfdParams fields keep their defaults.
// Per the docstring, convergence 8.9 with a steepest tan(beta) of 0.1 gives exponent 0.89, while
// tan(beta) = 3 gives 26.7, which is clamped to 20.
PyObject* flow_accumulation_adaptive_mfd(Call& c) {
    const auto& dem = c.float_grid("dem");
    hy::AdaptiveMfdParams p;
    p.convergence = c.real("convergence");
    return c.compute([&]() -> Result<RasterF64> {
        if (auto e = hy::detail::bad_cell_size(dem)) return *e;
        return hy::flow_accumulation_mfd_adaptive(drainable(dem), p);
    });
}

// TFGA follows the same check-then-fill order as MFD. Its second parameter is fixed at 1e-8 and is
// not exposed to Python.
PyObject* flow_accumulation_tfga_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&]() -> Result<RasterF64> {
        if (auto e = hy::detail::bad_cell_size(dem)) return *e;
        return hy::flow_accumulation_tfga(drainable(dem), 1e-8);
    });
}

// The cell size is checked first, then the DEM is filled once. Accumulation and slope both use the
// filled grid, so they see the same surface.
PyObject* twi_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    return c.compute([&]() -> Result<RasterF64> {
        if (auto e = hy::detail::bad_cell_size(dem)) return *e;
        // filled is kept by name because both the D8 directions and the slope read it.
        const RasterF64 filled = drainable(dem);
        const RasterF64 acc = hy::flow_accumulation(hy::flow_direction(filled));
        // Slope is requested in radians, which is the unit twi's tan(max(slope, 0.001)) expects.
        // For a flat cell with a = 0 and cell_size 10, the docstring's formula gives ln(10 /
        // 0.001), about 9.21.
        OLV_TRY(slope, terrain::slope(filled, terrain::SlopeUnits::Radians, 1.0));
        return terrain::twi(acc, slope);
    });
}

// HAND fills the DEM only to derive flow directions, and hand receives the raw dem for heights.
// Unlike the wrappers around it, this one makes no bad_cell_size check.
PyObject* hand_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    // In the docstring's example, each row falls 4, 3, 2, 1, 0 to the east. D8 accumulation is 0,
    // 1, 2, 3, 4, so threshold 3 makes the last two columns streams. The heights above column 3
    // are then 3, 2, 1, 0, 0.
    const double threshold = c.real("stream_threshold");
    return c.compute([&] {
        // fdir is computed once and shared by the accumulation and hand's path tracing.
        const RasterU8 fdir = hy::flow_direction(drainable(dem));
        return hy::hand(dem, fdir, hy::flow_accumulation(fdir), threshold);
    });
}

// Melton uses c.run rather than c.compute because the result is a list of per-basin records, not a
// grid. This wrapper reads cell_size by name, and labels come from label_grid.
PyObject* melton_ruggedness_compute(Call& c) {
    const auto& labels = c.label_grid("watersheds");
    const auto& dem = c.float_grid("dem");
    const double cs = c.real("cell_size");
    auto r = c.run([&] { return hy::melton_ruggedness(labels, dem, cs); });
    // An error is raised through raise_error, and r.value() is read only after r.ok() has been
    // checked.
    if (!r.ok()) raise_error(r.error());
    std::vector<Dict> out;
    for (const auto& b : r.value()) {
        Dict d;
        // watershed_id is cast to int for the dict. For the docstring's single basin with
        // elevations 0, 1, 2 and 4, the relief is 4 and the area is 4 cells, giving a ratio of 4 /
        // sqrt 4 = 2.
        d.set("watershed_id", static_cast<int>(b.watershed_id))
            .set("area_cells", b.area_cells)
            .set("area_m2", b.area_m2)
            .set("min_elevation", b.min_elevation)
            .set("max_elevation", b.max_elevation)
            .set("relief", b.relief)
            .set("melton_ratio", b.melton_ratio);
        out.push_back(std::move(d));
    }
    // One dict is produced per record, in the order melton_ruggedness returns them, and an empty
    // result gives an empty list.
    return to_python(std::move(out));
}

// Energy cone parses the sources before compute. Checks of the angle, the grid and source
// membership are left to energy_cone. In the docstring's example, a 45-degree cone with apex 2
// over (0, 0) drops 1 per cell, giving 2, 1, 0, 0.
PyObject* energy_cone_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    hy::EnergyConeParams p;
    p.sources = source_list(c, "sources");
    p.cone_angle_degrees = c.real("cone_angle_degrees");
    p.collapse_height = c.real("collapse_height");
    return c.compute([&] { return hy::energy_cone(dem, p); });
}

// LAHARZ reads flow_dir as a byte grid. The flow type is lower-cased into a copy, and given keeps
// the original text for the error message.
PyObject* laharz_compute(Call& c) {
    const auto& dem = c.float_grid("dem");
    const auto& fdir = c.byte_grid("flow_dir");
    hy::LaharzParams p;
    p.sources = source_list(c, "sources");
    p.volume_m3 = c.real("volume_m3");
    const std::string given = c.text("flow_type");
    std::string type = given;
    // The cast through unsigned char keeps std::tolower defined for negative char values.
    for (char& ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Each type fixes three coefficients, and the "debris" and "rock" aliases share the branch of
    // their full names.
    if (type == "lahar") {
        p.coef_cross = 0.05, p.coef_planimetric = 200.0, p.spread_aspect = 1000.0;
    } else if (type == "debris-flow" || type == "debris") {
        p.coef_cross = 0.1, p.coef_planimetric = 20.0, p.spread_aspect = 0.0;
    } else if (type == "rock-avalanche" || type == "rock") {
        p.coef_cross = 0.2, p.coef_planimetric = 20.0, p.spread_aspect = 0.0;
    } else {
        // An unknown name raises ValueError here, before any coefficient reaches laharz, and
        // quotes the text as the caller wrote it.
        raise(PyExc_ValueError, "unknown flow type '" + given + "' (use lahar | debris-flow | rock-avalanche)");
    }
    // spread_aspect overrides the type's default only when it is given, so "lahar" with
    // spread_aspect=0.0 turns off its spreading of 1000.
    if (auto s = c.optional_real("spread_aspect")) p.spread_aspect = *s;
    // The step limit is fixed at 100000 and is not exposed to Python.
    p.max_steps = 100000;
    // Volume, shape match, sources and cell size are all validated inside laharz, whose errors
    // return through c.compute.
    return c.compute([&] { return hy::laharz(dem, fdir, p); });
}

// The family's rows: text signature, docstring, wrapper.
Rows routing_rows() {
    // clang-format off
    static constexpr Row rows[] = {
        {"flow_direction_dinf(dem, cell_size=1.0)",
            "Compute D-infinity flow direction (Tarboton 1997).\n"
            "\n"
            "Returns continuous flow angles in radians [0, 2\u03c0), -1 for pits.\n"
            "\n"
            "Parameters\n----------\n"
            "dem : numpy.ndarray\n    2-D float64 elevations (not filled); NaN marks missing cells.\n"
            "cell_size : float\n    Cell size in map units; must be non-zero and finite (the sign is ignored).\n"
            "\n"
            "Returns\n-------\n"
            "numpy.ndarray\n    float64 angles in radians counter-clockwise from east (pi/2 = north);\n"
            "    -1 where no neighbour lies downslope, NaN on missing cells.\n"
            "\n"
            "Raises\n------\n"
            "ValueError\n    If cell_size is 0 or not finite.\n"
            "\n"
            "Examples\n--------\n"
            ">>> import numpy as np, olvanta\n"
            ">>> dem = np.tile(np.arange(5.0)[::-1], (5, 1))  # falls to the east\n"
            ">>> float(olvanta.flow_direction_dinf(dem)[2, 2])\n"
            "0.0",
            flow_direction_dinf},
        {"twi_compute(dem, cell_size=1.0)",
            "Compute TWI from a DEM (fill \u2192 flow_dir \u2192 flow_acc \u2192 slope \u2192 TWI).\n"
            "\n"
            "TWI = ln((a + 1) * cell_size / tan(max(slope, 0.001))) with a the D8\n"
            "accumulation (cells) and the Horn slope (radians) of the filled DEM.\n"
            "\n"
            "Parameters\n----------\n"
            "dem : numpy.ndarray\n    2-D float64 elevations; NaN marks missing cells.\n"
            "cell_size : float\n    Cell size in map units; must be non-zero and finite.\n"
            "\n"
            "Returns\n-------\n"
            "numpy.ndarray\n    float64 wetness index; NaN on the border rows and columns and\n"
            "    wherever the 3x3 slope window meets a missing cell.\n"
            "\n"
            "Raises\n------\n"
            "ValueError\n    If cell_size is 0 or not finite.\n"
            "\n"
            "Examples\n--------\n"
            ">>> import numpy as np, olvanta\n"
            ">>> dem = np.add.outer(np.arange(5.0), np.arange(5.0))\n"
            ">>> bool(np.isfinite(olvanta.twi_compute(dem, 10.0)[2, 2]))\n"
            "True",
            twi_compute},
        {"hand_compute(dem, cell_size=1.0, stream_threshold=1000.0)",
            "Compute HAND from a DEM (fill \u2192 flow_dir \u2192 flow_acc \u2192 HAND).\n"
            "\n"
            "Parameters\n----------\n"
            "dem : numpy.ndarray\n    2-D float64 elevations; NaN marks missing cells.\n"
            "cell_size : float\n    Cell size in map units.\n"
            "stream_threshold : float\n    D8 accumulation (upstream cells) from which a cell is a stream cell.\n"
            "\n"
            "Returns\n-------\n"
            "numpy.ndarray\n    float64 height (>= 0) above the stream cell each cell's D8 path\n"
            "    reaches; 0 on streams; NaN where no stream is reached or the DEM is NaN.\n"
            "\n"
            "Examples\n--------\n"
            ">>> import numpy as np, olvanta\n"
            ">>> dem = np.tile(np.arange(5.0)[::-1], (3, 1))\n"
            ">>> olvanta.hand_compute(dem, stream_threshold=3.0)[1].tolist()\n"
            "[3.0, 2.0, 1.0, 0.0, 0.0]",
            hand_compute},
        {"breach_fill(dem, cell_size=1.0)",
            "Breach depressions (Lindsay 2016) - preferred over filling.\n"
            "\n"
            "Each pit is drained by lowering the least-cost path to the nearest lower\n"
            "ground (or the grid edge) linearly from the pit to the outlet; what is\n"
            "left is then priority-flood filled with steps of 1e-5.\n"
            "\n"
            "Parameters\n----------\n"
            "dem : numpy.ndarray\n    2-D float64 elevations; NaN marks missing cells.\n"
            "cell_size : float\n    Cell size in map units (does not change the result).\n"
            "\n"
            "Returns\n-------\n"
            "numpy.ndarray\n    float64 breached and filled DEM; NaN cells stay NaN, valid cells\n"
            "    walled off from the grid edge by NaN keep their breached heights.\n"
            "\n"
            "Examples\n--------\n"
            ">>> import numpy as np, olvanta\n"
            ">>> dem = np.full((3, 3), 10.0); dem[1, 1] = 0.0\n"
            ">>> olvanta.breach_fill(dem)[:2, 1].tolist()\n"
            "[5.0, 5.00001]",
            breach_fill},
        {"flow_accumulation_mfd_compute(dem, cell_size=1.0, exponent=1.1)",
            "Compute MFD (Multiple Flow Direction) accumulation.\n"
            "\n"
            "The DEM is filled (minimum slope 0.01), then each cell, highest first,\n"
            "splits its flow over its lower neighbours in proportion to\n"
            "(L * cell_size * tan(beta)) ** exponent (L = 0.5 straight, 0.354 diagonal).\n"
            "\n"
            "Parameters\n----------\n"
            "dem : numpy.ndarray\n    2-D float64 elevations; NaN marks missing cells.\n"
            "cell_size : float\n    Cell size in map units; must be non-zero and finite.\n"
            "exponent : float\n    Flow-partition exponent (larger: more concentrated flow).\n"
            "\n"
            "Returns\n-------\n"
            "numpy.ndarray\n    float64 flow received from upstream in cells (the cell itself not\n"
            "    counted); 0 on missing cells.\n"
            "\n"
            "Raises\n------\n"
            "ValueError\n    If cell_size is 0 or not finite, or exponent is NaN.\n"
            "\n"
            "Examples\n--------\n"
            ">>> import numpy as np, olvanta\n"
            ">>> olvanta.flow_accumulation_mfd_compute(np.array([[3.0, 2.0, 1.0]])).tolist()\n"
            "[[0.0, 1.0, 2.0]]",
            flow_accumulation_mfd_compute},
        {"flow_accumulation_tfga_compute(dem, cell_size=1.0)",
            "TFGA (Facet-to-Facet) flow accumulation.\n"
            "\n"
            "The DEM is filled (minimum slope 0.01); each triangular facet sends its\n"
            "gradient to the two corners its descent direction falls between.\n"
            "\n"
            "Parameters\n----------\n"
            "dem : numpy.ndarray\n    2-D float64 elevations; NaN marks missing cells.\n"
            "cell_size : float\n    Cell size in map units; must be non-zero and finite.\n"
            "\n"
            "Returns\n-------\n"
            "numpy.ndarray\n    float64 flow received from upstream in cells; 0 on missing cells.\n"
            "\n"
            "Raises\n------\n"
            "ValueError\n    If cell_size is 0 or not finite.\n"
            "\n"
            "Examples\n--------\n"
            ">>> import numpy as np, olvanta\n"
            ">>> olvanta.flow_accumulation_tfga_compute(np.array([[3.0, 2.0, 1.0]])).tolist()\n"
            "[[0.0, 1.0, 2.0]]",
            flow_accumulation_tfga_compute},
        {"flow_accumulation_adaptive_mfd(dem, cell_size=1.0, convergence=8.9)",
            "Adaptive MFD flow accumulation (Qin 2011).\n"
            "\n"
            "As MFD, with the exponent convergence * (steepest tan(beta)) clamped to\n"
            "[0.5, 20] per cell.\n"
            "\n"
            "Parameters\n----------\n"
            "dem : numpy.ndarray\n    2-D float64 elevations; NaN marks missing cells.\n"
            "cell_size : float\n    Cell size in map units; must be non-zero and finite.\n"
            "convergence : float\n    Exponent per unit of the steepest downslope gradient.\n"
            "\n"
            "Returns\n-------\n"
            "numpy.ndarray\n    float64 flow received from upstream in cells; 0 on missing cells.\n"
            "\n"
            "Raises\n------\n"
            "ValueError\n    If cell_size is 0 or not finite, or convergence is NaN.\n"
            "\n"
            "Examples\n--------\n"
            ">>> import numpy as np, olvanta\n"
            ">>> olvanta.flow_accumulation_adaptive_mfd(np.array([[3.0, 2.0, 1.0]])).tolist()\n"
            "[[0.0, 1.0, 2.0]]",
            flow_accumulation_adaptive_mfd},
        {"energy_cone_compute(dem, sources, cone_angle_degrees=10.0, collapse_height=0.0, cell_size=1.0)",
            "Energy-cone lahar / mass-flow inundation (Malin & Sheridan 1982).\n"
            "\n"
            "Parameters\n----------\n"
            "dem : numpy.ndarray\n    2-D float64 elevations; NaN marks missing cells.\n"
            "sources : list of (int, int)\n    (row, col) of each release cell.\n"
            "cone_angle_degrees : float\n    Slope of the energy cone, strictly between 0 and 90 degrees.\n"
            "collapse_height : float\n    Height of the cone's apex above each source (map units).\n"
            "cell_size : float\n    Cell size in map units; must be non-zero and finite (sign ignored).\n"
            "\n"
            "Returns\n-------\n"
            "numpy.ndarray\n    float64 height of the highest energy line above the ground (> 0:\n"
            "    reached, 0: not reached); NaN on missing cells.\n"
            "\n"
            "Raises\n------\n"
            "ValueError\n    \"at least one source is required\"; \"cone_angle_degrees must be in the open\n"
            "    interval (0, 90)\"; \"cell size must be positive\"; a source outside the grid\n"
            "    or on a nodata cell.\n"
            "\n"
            "Examples\n--------\n"
            ">>> import numpy as np, olvanta\n"
            ">>> e = olvanta.energy_cone_compute(np.zeros((1, 4)), [(0, 0)], 45.0, 2.0)\n"
            ">>> [round(v, 6) for v in e[0].tolist()]\n"
            "[2.0, 1.0, 0.0, 0.0]",
            energy_cone_compute},
        {"laharz_compute(dem, flow_dir, sources, volume_m3, flow_type=\"lahar\", cell_size=1.0, spread_aspect=None)",
            "LAHARZ lahar / debris-flow inundation (Iverson, Schilling & Vallance 1998).\n"
            "\n"
            "Parameters\n----------\n"
            "dem : numpy.ndarray\n    2-D float64 elevations; NaN marks missing cells.\n"
            "flow_dir : numpy.ndarray\n    2-D uint8 D8 codes of the same shape (see flow_direction_d8).\n"
            "sources : list of (int, int)\n    (row, col) of each release cell.\n"
            "volume_m3 : float\n    Flow volume in cubic metres (> 0, finite).\n"
            "flow_type : str\n    \"lahar\", \"debris-flow\" (\"debris\") or \"rock-avalanche\" (\"rock\"),\n"
            "    any letter case; sets the area coefficients and default spreading.\n"
            "cell_size : float\n    Cell size in metres; must be non-zero and finite (sign ignored).\n"
            "spread_aspect : float, optional\n    Replaces the flow type's spreading aspect (0: no spreading); finite.\n"
            "\n"
            "Returns\n-------\n"
            "numpy.ndarray\n    float64 inundation depth (> 0 where the flow arrives, 0 elsewhere);\n"
            "    NaN on missing cells.\n"
            "\n"
            "Raises\n------\n"
            "ValueError\n    For an unknown flow type, a non-positive or non-finite volume, a\n"
            "    zero cell size, a shape mismatch, no sources, or a source outside\n"
            "    the grid or on a nodata cell.\n"
            "\n"
            "Examples\n--------\n"
            ">>> import numpy as np, olvanta\n"
            ">>> dem = np.tile(np.arange(9.0)[::-1], (5, 1))\n"
            ">>> fd = olvanta.flow_direction_d8(dem)\n"
            ">>> d = olvanta.laharz_compute(dem, fd, [(2, 0)], 1000.0, \"debris-flow\")\n"
            ">>> bool(d[2, 0] > 0)\n"
            "True",
            laharz_compute},
        {"melton_ruggedness_compute(watersheds, dem, cell_size=1.0)",
            "Melton ruggedness ratio per basin: (H_max - H_min) / sqrt(area).\n"
            "\n"
            "Parameters\n----------\n"
            "watersheds : numpy.ndarray\n    2-D float64 basin labels (rounded to integers); labels <= 0 are ignored.\n"
            "dem : numpy.ndarray\n    2-D float64 elevations of the same shape; NaN cells are ignored.\n"
            "cell_size : float\n    Cell size in metres (> 0).\n"
            "\n"
            "Returns\n-------\n"
            "list of dict\n    One dict per basin in ascending id: watershed_id, area_cells (int),\n"
            "    area_m2, min_elevation, max_elevation, relief, melton_ratio (floats).\n"
            "\n"
            "Raises\n------\n"
            "ValueError\n    \"Cell size must be positive\", or the raster size mismatch.\n"
            "\n"
            "Examples\n--------\n"
            ">>> import numpy as np, olvanta\n"
            ">>> r = olvanta.melton_ruggedness_compute(np.ones((2, 2)), np.array([[0.0, 1.0], [2.0, 4.0]]))\n"
            ">>> r[0][\"relief\"], r[0][\"melton_ratio\"]\n"
            "(4.0, 2.0)",
            melton_ruggedness_compute},
    };
    // clang-format on
    return rows;
}

}  // namespace olv::py::bind
