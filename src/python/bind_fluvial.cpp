// Python faces of the fluvial family: chi, channel steepness, concavity,
// knickpoints and divide migration. Their errors reach Python as ValueError
// with the component's own message (no core prefix).
#include "algorithms/fluvial/fluvial.hpp"
#include "python/rows.hpp"

namespace olv::py::bind {

namespace fl = olv::fluvial;

namespace {

// The three network grids every channel function starts from.
struct Network {
    // These are references into grids the Call holds, so a Network is valid only while c is and
    // must not outlive the wrapper that built it.
    const RasterU8& stream;
    const RasterU8& fdir;
    const RasterF64& acc;
};
// stream and flow_dir are read as byte grids and flow_acc as a float grid, under the Python
// parameter names the signatures use.
Network network(Call& c) { return {c.byte_grid("stream"), c.byte_grid("flow_dir"), c.float_grid("flow_acc")}; }

// Runs `f` without the interpreter lock; an error value raises, a list of
// records becomes a list of dicts through `to_dict`.
template <class F, class ToDict>
PyObject* records(Call& c, F&& f, ToDict&& to_dict) {
    // f is forwarded to c.run unchanged. The error is raised before value() is read, so value() is
    // reached only on success.
    auto result = c.run(std::forward<F>(f));
    if (!result.ok()) raise_error(result.error());
    std::vector<Dict> dicts;
    // Records are converted in the order the algorithm returns them, which is the order each
    // docstring describes, e.g. ascending basin label.
    for (const auto& r : result.value()) dicts.push_back(to_dict(r));
    // The vector of Dicts becomes a Python list with one dict per record; an empty result gives an
    // empty list.
    return to_python(std::move(dicts));
}

}  // namespace

// The chi raster goes straight through c.compute; there are no records to convert.
PyObject* chi_compute(Call& c) {
    const Network n = network(c);
    // This is a positional aggregate of theta_ref, the reference area A0 and cell size. All three
    // are doubles, so reordering ChiParams' fields would silently swap values. In the docstring
    // example (theta 0.5, cell 1, acc 1e6 to 4e6) the outlet holds 0. The third cell's step adds
    // (1e6 / 3e6)^0.5 = 0.5774. The second adds (1e6 / 2e6)^0.5 = 0.7071, for 1.2845. The first
    // adds 1, for 2.2845.
    const fl::ChiParams p{c.real("theta_ref"), fl::kReferenceAreaM2, c.real("cell_size")};
    return c.compute([&] { return fl::chi_transform(n.stream, n.fdir, n.acc, p); });
}

// Only the ksn raster of the steepness result reaches Python; the result's other parts are
// dropped.
PyObject* ksn_compute(Call& c) {
    const Network n = network(c);
    const auto& dem = c.float_grid("dem");
    // KsnParams takes its fields in a different order from ChiParams: theta_ref, segment length,
    // cell size, then the reference area. In the docstring example, acc 2000 at 30 m is 2000 * 900
    // = 1.8e6 m2, so sqrt(1.8e6) = 1341.6. With slope 3 / 30 = 0.1, that gives about 134.2.
    const fl::KsnParams p{c.real("theta_ref"), c.real("segment_length_m"), c.real("cell_size"), fl::kReferenceAreaM2};
    auto result = c.run([&] { return fl::channel_steepness(n.stream, n.fdir, n.acc, dem, p); });
    if (!result.ok()) raise_error(result.error());
    // The ksn raster is moved out, since the result is not read again.
    return to_python(std::move(result.value().ksn));
}

// Concavity needs a basin label grid as well as the network and DEM, and returns one record per
// qualifying basin.
PyObject* concavity_compute(Call& c) {
    const Network n = network(c);
    const auto& dem = c.float_grid("dem");
    const auto& basins = c.label_grid("basins");
    // Only cell size comes from Python; every other field is filled in by python_concavity_params.
    // In the docstring example, the elevation is built as 100 + 0.05 * chi at theta 0.4, so the
    // line is exact at 0.4 and every resample agrees, giving (0.4, 0.4, 0.4).
    const fl::ConcavityParams p = fl::python_concavity_params(c.real("cell_size"));
    return records(
        c, [&] { return fl::concavity_index(n.stream, n.fdir, n.acc, dem, basins, p); },
        [](const fl::ConcavityRecord& r) {
            Dict d;
            // Labels become Python int and cell counts unsigned 64-bit, so the dict holds plain
            // Python numbers.
            d.set("basin_id", static_cast<int>(r.basin_id))
                .set("theta_opt", r.theta_opt)
                .set("theta_ci_low", r.theta_ci_low)
                .set("theta_ci_high", r.theta_ci_high)
                .set("n_cells", static_cast<std::uint64_t>(r.n_cells))
                .set("rmse", r.rmse);
            return d;
        });
}

PyObject* knickpoints_compute(Call& c) {
    const Network n = network(c);
    const auto& dem = c.float_grid("dem");
    // Only theta_ref and cell size can be set from Python; the denoising strength and the
    // thresholds the docstring gives are left to python_knickpoint_params.
    const fl::KnickpointParams p = fl::python_knickpoint_params(c.real("theta_ref"), c.real("cell_size"));
    return records(
        c, [&] { return fl::knickpoint_detection(n.stream, n.fdir, n.acc, dem, p); },
        [](const fl::Knickpoint& k) {
            Dict d;
            // Row and column are grid indices given as unsigned 64-bit ints. Per the docstring,
            // elevation_m is the denoised elevation, not the DEM value.
            d.set("row", static_cast<std::uint64_t>(k.row))
                .set("col", static_cast<std::uint64_t>(k.col))
                .set("elevation_m", k.elevation_m)
                .set("magnitude_m", k.magnitude_m)
                .set("chi", k.chi)
                .set("polarity", std::string(k.concave ? "concave" : "convex"));
            return d;
        });
}

// flow_acc is required here, while chi is optional.
PyObject* divide_migration_compute(Call& c) {
    const auto& basins = c.label_grid("basins");
    const auto& dem = c.float_grid("dem");
    const auto& acc = c.float_grid("flow_acc");
    // A missing chi becomes a null pointer rather than a grid, and per the docstring every
    // median_chi_diff is then NaN. The pointer targets a grid the Call holds, so it stays valid
    // through the run.
    const RasterF64* chi = c.given("chi") ? &c.float_grid("chi") : nullptr;
    const double cell = c.real("cell_size");
    return records(
        c, [&] { return fl::divide_migration(basins, dem, chi, acc, cell, fl::kPythonMinDivideLengthM); },
        [](const fl::DivideSegment& s) {
            Dict d;
            // Per the docstring, basin_a is always the smaller label, and n_pairs counts the cell
            // pairs that straddle their shared divide.
            d.set("basin_a", static_cast<int>(s.basin_a))
                .set("basin_b", static_cast<int>(s.basin_b))
                .set("median_chi_diff", s.median_chi_diff)
                .set("median_elev_diff", s.median_elev_diff)
                .set("median_relief_diff", s.median_relief_diff)
                .set("n_pairs", static_cast<std::uint64_t>(s.n_pairs));
            return d;
        });
}

// Parameter entries the docstrings share.
#define OLV_NETWORK_DEM_PARAMS                                   \
    "stream, flow_dir : (R, C) uint8 ndarray\n"                  \
    "    Stream mask (1 = channel) and D8 codes.\n"              \
    "flow_acc, dem : (R, C) float64 ndarray\n"                   \
    "    Flow accumulation in cells and elevation in metres.\n"
// Each shared entry is a piece of string literal joined to its neighbours at compile time, so it
// must end in "\n" to keep docstring lines apart.
#define OLV_CELL_SIZE_PARAM             \
    "cell_size : float, default 1.0\n" \
    "    Cell size in metres, > 0.\n"
// Labels arrive as a float64 grid, and the text states they are rounded to integers, with 0 and
// NaN meaning no basin.
#define OLV_BASINS_PARAM                    \
    "basins : (R, C) float64 ndarray\n"    \
    "    Basin labels, rounded to integers; 0 (and NaN) = no basin.\n"

// The family's rows: text signature, docstring, wrapper.
Rows fluvial_rows() {
    // clang-format off
    static constexpr Row rows[] = {
        {"chi_compute(stream, flow_dir, flow_acc, theta_ref=0.45, cell_size=1.0)",
            "χ (chi) transform of a stream network.\n"
            "\n"
            "chi = integral upstream of (A0 / A)^theta_ref dx along the channels,\n"
            "A0 = 1 km2, A the drainage area of the upper end of each D8 step\n"
            "(flow_acc * cell_size**2) and dx the step length (cell_size, or\n"
            "sqrt(2) * cell_size on a diagonal). Outlets hold 0.\n"
            "\n"
            "Parameters\n"
            "----------\n"
            "stream : (R, C) uint8 ndarray\n"
            "    Stream mask; a cell is a channel cell when it holds exactly 1.\n"
            "flow_dir : (R, C) uint8 ndarray\n"
            "    D8 codes (1 east, 2 north-east, ... 8 south-east; others: no outflow).\n"
            "flow_acc : (R, C) float64 ndarray\n"
            "    Flow accumulation in cells (upstream cells, the cell itself not counted).\n"
            "theta_ref : float, default 0.45\n"
            "    Reference concavity theta.\n"
            OLV_CELL_SIZE_PARAM
            "\n"
            "Returns\n"
            "-------\n"
            "(R, C) float64 ndarray\n"
            "    chi in metres; NaN off the network, on nodes not draining to an\n"
            "    outlet of the network and above any cell whose area is 0 or NaN.\n"
            "\n"
            "Raises\n"
            "------\n"
            "ValueError\n"
            "    \"ChiParams.cell_size_m must be > 0 (got ...)\", or shapes that\n"
            "    disagree (\"flow_acc shape ... does not match stream shape ...\",\n"
            "    \"stream and flow_dir rasters disagree on shape: ...\").\n"
            "\n"
            "Examples\n"
            "--------\n"
            ">>> import numpy as np, olvanta\n"
            ">>> stream = np.ones((1, 4), np.uint8)\n"
            ">>> fdir = np.array([[1, 1, 1, 0]], np.uint8)   # east, into the outlet\n"
            ">>> acc = np.array([[1e6, 2e6, 3e6, 4e6]])\n"
            ">>> olvanta.chi_compute(stream, fdir, acc, theta_ref=0.5).round(4)\n"
            "array([[2.2845, 1.2845, 0.5774, 0.    ]])",
            chi_compute},
        {"ksn_compute(stream, flow_dir, flow_acc, dem, theta_ref=0.45, segment_length_m=500.0, cell_size=1.0)",
            "Normalized channel steepness index k_sn (per-cell raster).\n"
            "\n"
            "Local k_sn = A^theta_ref * S with S = max(0, dz / dx) towards the\n"
            "downstream node and A = flow_acc * cell_size**2 (only where A >= 1 km2),\n"
            "averaged over a window reaching segment_length_m / 2 downstream along\n"
            "the flow path and segment_length_m / 2 upstream along the trunk\n"
            "(largest-accumulation) tributary.\n"
            "\n"
            "Parameters\n"
            "----------\n"
            OLV_NETWORK_DEM_PARAMS
            "theta_ref : float, default 0.45\n"
            "    Reference concavity theta.\n"
            "segment_length_m : float, default 500.0\n"
            "    Length of the smoothing window along the channel, metres, finite and > 0.\n"
            OLV_CELL_SIZE_PARAM
            "\n"
            "Returns\n"
            "-------\n"
            "(R, C) float64 ndarray\n"
            "    k_sn in m^(2 theta_ref); NaN off the network and where no local\n"
            "    value lies within the window.\n"
            "\n"
            "Raises\n"
            "------\n"
            "ValueError\n"
            "    \"KsnParams.cell_size_m must be > 0 (got ...)\",\n"
            "    \"KsnParams.segment_length_m must be > 0 (got ...)\",\n"
            "    \"input raster shapes disagree: ... vs ...\".\n"
            "\n"
            "Examples\n"
            "--------\n"
            ">>> import numpy as np, olvanta\n"
            ">>> stream = np.ones((1, 3), np.uint8)\n"
            ">>> fdir = np.array([[1, 1, 0]], np.uint8)\n"
            ">>> acc = np.array([[2000., 2001., 2002.]])      # about 1.8 km2 at 30 m\n"
            ">>> dem = np.array([[103., 100., 97.]])            # slope 0.1\n"
            ">>> olvanta.ksn_compute(stream, fdir, acc, dem, theta_ref=0.5, cell_size=30.0).round(1)\n"
            "array([[134.2, 134.2, 134.2]])",
            ksn_compute},
        {"knickpoints_compute(stream, flow_dir, flow_acc, dem, theta_ref=0.45, cell_size=1.0)",
            "Detect knickpoints on a stream network.\n"
            "\n"
            "Each unbranched channel segment is denoised by 1-D total-variation\n"
            "denoising (Condat 2013, lambda 0.5); a node at least 5 nodes from the\n"
            "segment ends is a knickpoint when the curvature of denoised elevation\n"
            "against chi is at least 1 in magnitude and the step over four nodes\n"
            "is at least 10 m. The curvature is in m per chi squared, so the fixed\n"
            "threshold depends on the chi scale: with A0 = 1 km2, chi grows fast\n"
            "in metres at real cell sizes and only sharp steps pass.\n"
            "\n"
            "Parameters\n"
            "----------\n"
            OLV_NETWORK_DEM_PARAMS
            "theta_ref : float, default 0.45\n"
            "    Reference concavity theta of chi.\n"
            OLV_CELL_SIZE_PARAM
            "\n"
            "Returns\n"
            "-------\n"
            "list of dict\n"
            "    One per knickpoint, downstream to upstream within each segment:\n"
            "    \"row\", \"col\" (int), \"elevation_m\" (denoised), \"magnitude_m\",\n"
            "    \"chi\" (float) and \"polarity\" (\"concave\" or \"convex\").\n"
            "\n"
            "Raises\n"
            "------\n"
            "ValueError\n"
            "    \"KnickpointParams.cell_size_m must be > 0 (got ...)\",\n"
            "    \"input raster shapes disagree: ... vs ...\".\n"
            "\n"
            "Examples\n"
            "--------\n"
            ">>> import numpy as np, olvanta\n"
            ">>> n = 40\n"
            ">>> stream = np.ones((1, n), np.uint8)\n"
            ">>> fdir = np.ones((1, n), np.uint8); fdir[0, -1] = 0\n"
            ">>> acc = np.arange(n, 0, -1.0)[None] * 1e6     # 1 km2 steps: chi steps of 1 with theta 1\n"
            ">>> dem = (np.where(np.arange(n) < 20, 300.0, 0.0) - np.arange(n))[None]   # a 300 m fall\n"
            ">>> [(k['col'], k['polarity']) for k in olvanta.knickpoints_compute(\n"
            "...     stream, fdir, acc, dem, theta_ref=1.0)]\n"
            "[(21, 'concave'), (20, 'concave'), (19, 'convex'), (18, 'concave')]",
            knickpoints_compute},
        {"concavity_compute(stream, flow_dir, flow_acc, dem, basins, cell_size=1.0)",
            "Best-fit channel concavity θ per basin (χ–elevation collinearity).\n"
            "\n"
            "For each basin, chi is integrated from the basin's outlets for theta =\n"
            "0.1, 0.15, ... 0.9; the theta whose straight line of elevation against\n"
            "chi has the smallest rmse wins. 200 seeded bootstrap resamples of the\n"
            "basin's channel nodes give the 2.5 % and 97.5 % theta; the same inputs\n"
            "always give the same interval.\n"
            "\n"
            "Parameters\n"
            "----------\n"
            OLV_NETWORK_DEM_PARAMS
            OLV_BASINS_PARAM
            OLV_CELL_SIZE_PARAM
            "\n"
            "Returns\n"
            "-------\n"
            "list of dict\n"
            "    One per basin with at least 30 channel cells of finite elevation\n"
            "    and some relief, by ascending label: \"basin_id\", \"theta_opt\",\n"
            "    \"theta_ci_low\", \"theta_ci_high\", \"n_cells\", \"rmse\" (m).\n"
            "\n"
            "Raises\n"
            "------\n"
            "ValueError\n"
            "    \"ConcavityParams.cell_size_m must be > 0 (got ...)\",\n"
            "    \"raster shape mismatch: ... vs ...\".\n"
            "\n"
            "Examples\n"
            "--------\n"
            ">>> import numpy as np, olvanta\n"
            ">>> stream = np.ones((1, 40), np.uint8)\n"
            ">>> fdir = np.array([[1] * 39 + [0]], np.uint8)        # east into the last cell\n"
            ">>> acc = np.arange(40, 0, -1.0)[None] * 1000\n"
            ">>> chi = olvanta.chi_compute(stream, fdir, acc, theta_ref=0.4, cell_size=30.0)\n"
            ">>> dem = 100 + 0.05 * chi                     # a straight line in chi at theta 0.4\n"
            ">>> r = olvanta.concavity_compute(stream, fdir, acc, dem, np.ones((1, 40)), cell_size=30.0)\n"
            ">>> r[0]['theta_opt'], r[0]['theta_ci_low'], r[0]['theta_ci_high'], r[0]['n_cells']\n"
            "(0.4, 0.4, 0.4, 40)",
            concavity_compute},
        {"divide_migration_compute(basins, dem, flow_acc, chi=None, cell_size=1.0)",
            "Drainage-divide migration metrics (across-divide χ / elevation asymmetry).\n"
            "\n"
            "Every pair of side-by-side or stacked cells with different non-zero\n"
            "labels straddles a divide; per pair of basins, the medians of the\n"
            "differences (side of the smaller label minus the other side) of chi,\n"
            "elevation and 3x3 local relief. Basin pairs whose divide is shorter\n"
            "than 500 m (a nearest-neighbour chain through the pair midpoints) are\n"
            "left out.\n"
            "\n"
            "Parameters\n"
            "----------\n"
            OLV_BASINS_PARAM
            "dem, flow_acc : (R, C) float64 ndarray\n"
            "    Elevation in metres and flow accumulation.\n"
            "chi : (R, C) float64 ndarray or None, default None\n"
            "    chi raster (see chi_compute); without it every median_chi_diff is NaN.\n"
            OLV_CELL_SIZE_PARAM
            "\n"
            "Returns\n"
            "-------\n"
            "list of dict\n"
            "    By ascending (basin_a, basin_b), basin_a < basin_b: \"basin_a\",\n"
            "    \"basin_b\", \"median_chi_diff\", \"median_elev_diff\",\n"
            "    \"median_relief_diff\" (medians of finite values, NaN when none)\n"
            "    and \"n_pairs\".\n"
            "\n"
            "Raises\n"
            "------\n"
            "ValueError\n"
            "    \"DivideMigrationParams.cell_size_m must be > 0 (got ...)\",\n"
            "    \"raster shape mismatch: ... vs ...\".\n"
            "\n"
            "Examples\n"
            "--------\n"
            ">>> import numpy as np, olvanta\n"
            ">>> basins = np.ones((10, 100)); basins[:, 50:] = 2\n"
            ">>> dem = np.where(basins == 1, 120.0, 100.0)\n"
            ">>> d = olvanta.divide_migration_compute(basins, dem, np.zeros((10, 100)), cell_size=100.0)\n"
            ">>> d[0]['basin_a'], d[0]['basin_b'], d[0]['n_pairs'], d[0]['median_elev_diff']\n"
            "(1, 2, 10, 20.0)",
            divide_migration_compute},
    };
    // clang-format on
    return rows;
}

}  // namespace olv::py::bind
