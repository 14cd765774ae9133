"""What each olvanta function needs from a DataArray.

One row per function of ``olvanta``, in its registration order:

* ``grids``: the array parameters and how their cells are handed over:
  ``"f"`` float64 values (missing cells NaN), ``"b"`` uint8 codes or masks
  (missing cells 0), ``"l"`` float64 labels (missing cells NaN, which olvanta
  reads as label 0). A trailing ``"?"`` marks a grid that may be ``None``.
* ``halo``: for a local function, the number of cells around a chunk that its
  result depends on, as a function of the bound arguments (0 for per-cell
  formulas, 1 for 3x3 stencils, the radius for windows and rays). ``None``
  marks a whole-grid function: its result at one cell can depend on any cell.
* ``out``: ``"grid"`` (an array of the input's shape), ``"grids"`` (a tuple of
  such arrays, named by ``names``), ``"grid+n"`` (an array and a count),
  ``"rgba"`` (an image with a trailing band axis) or ``"value"`` (lists of
  dicts, tuples of numbers: returned as olvanta gives them).
* ``dtype``: the result's cell type; ``nodata``: the value the result holds at
  missing cells; ``units``: the result's units (``"input"`` copies the first
  grid's units; a callable reads the bound arguments).
* ``work``: float64 grids a whole-grid function holds at once, inputs and
  result included (for the memory it announces).
* ``window``: for a whole-grid function whose arguments can bound the cells
  it reads (a viewshed with ``max_radius``), the rows and columns it needs
  and its arguments within them; only that window is read and computed.
* ``exact``: True where chunked results equal in-memory ones bit for bit.
  ``"whole"`` for window sums of the input values (running sums start at the
  chunk's edge): exact while the sums are, as on whole-number grids such as
  whole-metre DEMs, otherwise within about 1e-12 of the grid's values. False
  where the sums are of derived values (normals, squares): within 1e-12
  relative.

Functions that take no grid (the point interpolators build a grid from
points, the cloud functions read files) have ``kind`` other than ``"grid"``
and are not wrapped.
"""
from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Callable, Optional, Union

Halo = Optional[Callable[[dict], int]]


@dataclass(frozen=True)
class Entry:
    name: str
    grids: tuple = ()
    halo: Halo = None
    out: str = "grid"
    dtype: str = "float64"
    nodata: Optional[float] = math.nan
    units: Union[str, Callable[[dict], str], None] = None
    work: int = 4
    kind: str = "grid"
    names: tuple = ()
    note: str = ""
    exact: Union[bool, str] = True
    window: Optional[Callable[[dict, tuple], Optional[tuple]]] = None


def _described(text: str):
    """Names a halo function for the docstrings."""
    def mark(f):
        f.text = text
        return f
    return mark


def _const(n: int) -> Callable[[dict], int]:
    return _described(f"{n} cell" + ("s" if n != 1 else ""))(lambda a: n)


def _arg(name: str, extra: int = 0, factor: int = 1) -> Callable[[dict], int]:
    text = (f"{factor} x " if factor != 1 else "") + f"`{name}`" + (f" + {extra}" if extra else "") + " cells"
    return _described(text)(lambda a: factor * int(a[name]) + extra)


@_described("max(1, ceil(3 x `sigma`)) cells, the kernel radius")
def _gaussian_radius(a: dict) -> int:
    s3 = 3.0 * float(a["sigma"])
    return max(1, math.ceil(s3)) if s3 == s3 and s3 > 0 else 1


@_described("`window_size` // 2 cells")
def _lee_halo(a: dict) -> int:
    return max(0, int(a["window_size"]) // 2)


def _slope_units(a: dict) -> str:
    return "percent" if a.get("units") in ("percent", "pct") else "degrees"


def _observer_window(a: dict, shape: tuple):
    """The square of half-width max_radius round the observer: all a viewshed can see."""
    g, r, c = int(a["max_radius"]), int(a["observer_row"]), int(a["observer_col"])
    rows, cols = shape
    if g <= 0 or not (0 <= r < rows and 0 <= c < cols):
        return None  # the whole grid (max_radius 0), or olvanta's own error for the observer
    r0, c0 = max(0, r - g), max(0, c - g)
    box = (r0, min(rows, r + g + 1), c0, min(cols, c + g + 1))
    return box, {"observer_row": r - r0, "observer_col": c - c0}


STENCIL = _const(1)
CELL = _const(0)
RADIUS = _arg("radius")
TWO_RADII = _arg("radius", factor=2)

_DEM = (("dem", "f"),)
_DATA = (("data", "f"),)
_FDIR = (("fdir", "b"),)
_CLASSES = (("classification", "l"),)
_STREAM4 = (("stream", "b"), ("flow_dir", "b"), ("flow_acc", "f"), ("dem", "f"))


# Focal statistics built on window sums: of the values (mean, sum) or of their squares (std).
_FOCAL_EXACT = {"mean": "whole", "sum": "whole", "std": False}


def _index(name: str, *bands: str) -> Entry:
    return Entry(name, tuple((b, "f") for b in bands), CELL, units="1")


ENTRIES = (
    Entry("slope", _DEM, STENCIL, units=_slope_units),
    Entry("aspect_degrees", _DEM, STENCIL, nodata=-1.0, units="degrees"),
    Entry("hillshade_compute", _DEM, STENCIL),
    Entry("multidirectional_hillshade", _DEM, STENCIL),
    Entry("curvature_compute", _DEM, STENCIL),
    Entry("tpi_compute", _DEM, RADIUS, units="input", exact="whole"),
    Entry("tri_compute", _DEM, STENCIL, units="input"),
    Entry("geomorphons_compute", _DEM, RADIUS, dtype="uint8", nodata=0),
    Entry("northness_compute", _DEM, STENCIL, units="1"),
    Entry("eastness_compute", _DEM, STENCIL, units="1"),
    Entry("dev_compute", _DEM, RADIUS, units="1", exact="whole"),
    Entry("shape_index_compute", _DEM, STENCIL, units="1"),
    Entry("curvedness_compute", _DEM, STENCIL),
    Entry("sky_view_factor_compute", _DEM, RADIUS, units="1"),
    Entry("uncertainty_slope", _DEM, STENCIL, units="radians"),
    Entry("viewshed_compute", _DEM, None, dtype="uint8", nodata=None, work=3, window=_observer_window),
    Entry("openness_positive", _DEM, RADIUS, units="degrees"),
    Entry("openness_negative", _DEM, RADIUS, units="degrees"),
    Entry("mrvbf_compute", _DEM, None, out="grids", names=("mrvbf", "mrrtf"), work=9),
    Entry("vrm_compute", _DEM, _arg("radius", 1), units="1", exact=False),
    Entry("advanced_curvature", _DEM, STENCIL),
    Entry("fill_depressions", _DEM, None, units="input", work=3),
    Entry("priority_flood_fill", _DEM, None, units="input", work=5),
    Entry("flow_direction_d8", _DEM, STENCIL, dtype="uint8", nodata=None),
    Entry("flow_direction_dinf", _DEM, STENCIL, nodata=-1.0, units="radians"),
    Entry("flow_accumulation_d8", _FDIR, None, units="cells", work=3),
    Entry("twi_compute", _DEM, None, units="1", work=6),
    Entry("hand_compute", _DEM, None, units="input", work=6),
    Entry("breach_fill", _DEM, None, units="input", work=6),
    Entry("flow_accumulation_mfd_compute", _DEM, None, units="cells", work=6),
    Entry("stream_network_compute", _DEM, None, dtype="uint8", nodata=None, work=5),
    _index("ndvi_compute", "nir", "red"),
    _index("ndwi_compute", "green", "nir"),
    _index("savi_compute", "nir", "red"),
    _index("normalized_diff", "a", "b"),
    _index("mndwi_compute", "green", "swir"),
    _index("nbr_compute", "nir", "swir"),
    _index("evi_compute", "nir", "red", "blue"),
    _index("bsi_compute", "swir", "nir", "red", "blue"),
    _index("ndre_compute", "nir", "red_edge"),
    _index("gndvi_compute", "nir", "green"),
    _index("ngrdi_compute", "green", "red"),
    _index("reci_compute", "nir", "red_edge"),
    _index("ndsi_compute", "green", "swir"),
    _index("ndbi_compute", "swir", "nir"),
    _index("ndmi_compute", "nir", "swir"),
    _index("msavi_compute", "nir", "red"),
    _index("evi2_compute", "nir", "red"),
    # an erosion or dilation reads `radius` cells; the compositions two of them in a row
    *(Entry(f"morph_{op}", _DATA, RADIUS if op in ("erode", "dilate", "gradient") else TWO_RADII,
            units="input") for op in ("erode", "dilate", "opening", "closing", "gradient", "top_hat", "black_hat")),
    *(Entry(f"focal_{stat}", _DATA, RADIUS, units=None if stat == "sum" else "input",
            exact=_FOCAL_EXACT.get(stat, True))
      for stat in ("mean", "std", "range", "min", "max", "sum", "median")),
    Entry("solar_radiation_compute", _DEM, STENCIL, units="Wh m-2 day-1"),
    Entry("surface_area_ratio_compute", _DEM, STENCIL, units="1"),
    Entry("valley_depth_compute", _DEM, None, units="input", work=6),
    Entry("convergence_index_compute", _DEM, _arg("radius", 1), units="percent"),
    Entry("landform_classification_compute", _DEM, None, work=6),
    Entry("wind_exposure_compute", _DEM, _arg("max_distance"), units="degrees"),
    Entry("contour_lines_compute", _DEM, STENCIL, units="input"),
    Entry("cost_distance_compute", (("cost_surface", "f"),), None, nodata=None, work=5),
    Entry("feature_preserving_smoothing_compute", _DEM, _arg("iterations", factor=3), units="input"),
    Entry("gaussian_smoothing_compute", _DEM, _gaussian_radius, units="input"),
    Entry("log_transform_compute", _DATA, CELL),
    Entry("accumulation_zones_compute", _DEM, STENCIL),
    Entry("viewshed_xdraw_compute", _DEM, None, dtype="uint8", nodata=None, work=6,
          window=_observer_window),
    Entry("horizon_angle_map_compute", _DEM, _arg("max_distance"), units="radians"),
    Entry("watershed_compute", _FDIR, None, nodata=0.0, work=4),
    Entry("flow_accumulation_tfga_compute", _DEM, None, units="cells", work=6),
    Entry("flow_accumulation_adaptive_mfd", _DEM, None, units="cells", work=6),
    Entry("priority_flood_flat_compute", _DEM, None, units="input", work=5),
    Entry("strahler_order_compute", (("fdir", "b"), ("stream_mask", "b")), None, work=4),
    Entry("flow_path_length_compute", _FDIR, None, work=3),
    Entry("kmeans_compute", _DATA, None, work=4),
    Entry("isodata_compute", _DATA, None, work=4),
    Entry("idw_interpolation", kind="points", note="builds a grid from points"),
    Entry("nearest_neighbor_interpolation", kind="points", note="builds a grid from points"),
    Entry("natural_neighbor_interpolation", kind="points", note="builds a grid from points"),
    Entry("label_patches_compute", _CLASSES, None, out="grid+n", nodata=0.0, work=4),
    Entry("shannon_diversity_compute", _CLASSES, RADIUS),
    Entry("simpson_diversity_compute", _CLASSES, RADIUS),
    Entry("patch_density_compute", _CLASSES, RADIUS),
    Entry("landscape_metrics_compute", _CLASSES, None, out="value", work=3),
    Entry("sobel_edge_compute", _DATA, STENCIL),
    Entry("laplacian_compute", _DATA, STENCIL),
    Entry("haralick_glcm_compute", _DATA, None, work=3),
    Entry("extract_at_points", kind="stack", note="samples a list of grids at cells"),
    Entry("predict_raster", kind="stack", note="applies a Python model to a list of grids"),
    Entry("relief_compute", _DEM, None, out="rgba", dtype="uint8", nodata=None, work=8),
    Entry("sar_linear_to_db", (("backscatter", "f"),), CELL, units="dB"),
    Entry("sar_db_to_linear", (("backscatter_db", "f"),), CELL, units="1"),
    Entry("sar_dual_pol_water_index", (("co_pol", "f"), ("cross_pol", "f")), CELL, units="1"),
    Entry("sar_water_mask", (("raster", "f"),), CELL, dtype="uint8", nodata=255),
    Entry("sar_lee_filter", (("image", "f"),), _lee_halo, units="input", exact="whole"),
    Entry("excess_topography_compute", _DEM, None, units="input", work=4),
    Entry("energy_cone_compute", _DEM, None, work=4),
    Entry("laharz_compute", (("dem", "f"), ("flow_dir", "b")), None, work=5),
    Entry("melton_ruggedness_compute", (("watersheds", "l"), ("dem", "f")), None, out="value", work=3),
    Entry("chi_compute", _STREAM4[:3], None, work=6),
    Entry("ksn_compute", _STREAM4, None, work=7),
    Entry("knickpoints_compute", _STREAM4, None, out="value", work=7),
    Entry("concavity_compute", _STREAM4 + (("basins", "l"),), None, out="value", work=8),
    Entry("divide_migration_compute", (("basins", "l"), ("dem", "f"), ("flow_acc", "f"), ("chi", "f?")), None,
          out="value", work=5),
    Entry("cog_fetch", kind="cloud", note="reads a remote file"),
    Entry("cog_fetch_full", kind="cloud", note="reads a remote file"),
    Entry("cog_info", kind="cloud", note="reads a remote file"),
    Entry("stac_search", kind="cloud", note="searches a catalogue"),
    Entry("stac_sign_href", kind="cloud", note="signs a link"),
)

TABLE = {e.name: e for e in ENTRIES}
