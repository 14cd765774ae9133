"""olvanta_xarray: DataArrays in and out, conversions, georeferencing, dask chunks, recipes."""
import ast
import inspect
import math
import pathlib
import re
import warnings

import numpy as np
import pytest

import olvanta
from conftest import DATA, ROOT, data_path

xr = pytest.importorskip("xarray")
rioxarray = pytest.importorskip("rioxarray")
da = pytest.importorskip("dask.array")
import dask  # noqa: E402

import olvanta_xarray as ox  # noqa: E402
from olvanta_xarray import GeographicCRSWarning, WholeGridWarning  # noqa: E402

TUJUNGA = "dem/srtm_bigtujunga30m_utm11.tif"          # int16, nodata 32767, 30 m
MANDAKINI = "dem/lsdtt_mandakini_srtm90m_utm44n.tif"  # float32, nodata -9999 on 45 % of cells
MEGHALAYA = "dem/large/lsdtt_meghalaya_50m_utm46n.tif"  # int16, nodata -9999, 50 x 50.0009 m
PYSHEDS = "dem/pysheds_dem.tif"                        # int16, EPSG:4326
S2 = "optical/sentinel2_l2a_S2A_29RKH_20200219/"      # uint16, nodata 0
S1_VV = "sar/sentinel1_grd_iw_S1A_20180716_02792A/iw-vv.tiff"  # uint16, control points only


def open_grid(rel, **kw):
    return rioxarray.open_rasterio(data_path(rel), **kw).squeeze("band", drop=True)


def as_float(a, nodata):
    """The oracle's conversion: float64 with the nodata cells NaN."""
    out = np.asarray(a, dtype=np.float64).copy()
    if nodata is not None:
        out[np.asarray(a) == nodata] = np.nan
    return out


@pytest.fixture(scope="module")
def tujunga():
    return open_grid(TUJUNGA)


@pytest.fixture(scope="module")
def window(tujunga):
    """A 233 x 211 window of the Big Tujunga DEM (int16, whole metres)."""
    return tujunga.isel(y=slice(300, 533), x=slice(400, 611))


# ---- every function has a row ----------------------------------------------

def registered():
    return [n for n, f in vars(olvanta).items() if callable(f) and not n.startswith("_")]


def test_every_registered_function_has_a_row_in_registration_order():
    names = registered()
    assert names, "olvanta registers no function"
    missing = [n for n in names if n not in ox.TABLE]
    assert not missing, f"functions without a row in olvanta_xarray's table: {missing}"
    assert [n for n in ox.TABLE if n in names] == names


def test_every_grid_function_is_wrapped_with_olvanta_parameters():
    for name, entry in ox.TABLE.items():
        if not hasattr(olvanta, name):
            continue
        if entry.kind == "stack":
            assert getattr(ox, name) is ox.FUNCTIONS[name]
        if entry.kind != "grid":
            assert name in ox.FUNCTIONS if entry.kind == "stack" else name not in ox.FUNCTIONS
            continue
        theirs = inspect.signature(getattr(olvanta, name)).parameters
        ours = ox.FUNCTIONS[name].__signature__.parameters
        for param, _ in entry.grids:
            assert param in theirs, (name, param)
        for p in theirs.values():
            reads = "cell_size defaults to the coordinates" in ox.FUNCTIONS[name].__doc__
            want = None if p.name == "cell_size" and reads else p.default
            assert ours[p.name].default == want or (want is None and ours[p.name].default is None), (name, p)
        assert getattr(ox, name) is ox.FUNCTIONS[name]
        method = getattr(xr.DataArray([[0.0]]).olvanta, name)
        assert list(inspect.signature(method).parameters) == list(ours)[1:]
        assert ("Whole-grid" in method.__doc__) == (entry.halo is None)
        assert method.__doc__.startswith(getattr(olvanta, name).__doc__.split("\n")[0])


def test_table_rows_fit_the_specified_signatures():
    """Rows of functions not built yet are checked against the manifest's signatures too."""
    from api_manifest import MANIFEST
    assert [sig.split("(")[0] for sig, _ in MANIFEST] == list(ox.TABLE)
    for sig, _ in MANIFEST:
        name, inner = sig[:-1].split("(", 1)
        entry = ox.TABLE[name]
        params = {}
        for part in filter(None, inner.split(", ")):
            key, _, default = part.partition("=")
            params[key] = ast.literal_eval(default) if default else None
        for param, _ in entry.grids:
            assert param in params, (name, param)
        if entry.kind == "grid" and entry.halo is not None:
            assert entry.halo(params) >= 0, name
            assert entry.halo.text, name


# ---- conversions -----------------------------------------------------------

def test_int16_dem_with_nodata_and_cell_size_from_the_transform(window):
    assert window.dtype == np.int16 and window.rio.nodata == 32767
    got = window.olvanta.slope()
    want = olvanta.slope(as_float(window.values, 32767), cell_size=30.0)
    np.testing.assert_array_equal(got.values, want)
    assert got.name == "slope" and got.attrs["units"] == "degrees"
    assert got.dims == window.dims
    np.testing.assert_array_equal(got.x.values, window.x.values)
    np.testing.assert_array_equal(got.y.values, window.y.values)
    assert got.rio.crs == window.rio.crs
    assert got.rio.transform() == window.rio.transform()
    assert ox.slope(window, units="percent").attrs["units"] == "percent"


def test_float32_nodata_becomes_nan_not_a_cliff():
    dem = open_grid(MANDAKINI)
    assert dem.dtype == np.float32 and dem.rio.nodata == -9999
    got = dem.olvanta.slope()
    cells = as_float(dem.values, -9999.0)
    want = olvanta.slope(cells, cell_size=abs(dem.rio.resolution()[0]))
    np.testing.assert_array_equal(got.values, want)
    assert np.nanmax(got.values) < 80.0  # an uncast -9999 gives 89-degree walls round the basin
    assert np.nanmax(olvanta.slope(dem.values.astype(np.float64), cell_size=88.8)) > 89.0


def test_nodata_argument_and_masked_values(window):
    cells = window.values.astype(np.float64)
    marked = window.copy(data=np.where(cells > 1500, -1, window.values)).astype(np.int16)
    marked.attrs.pop("_FillValue", None)
    marked = marked.rio.write_nodata(None)
    got = ox.focal_mean(marked, radius=2, nodata=-1)
    want = olvanta.focal_mean(np.where(cells > 1500, np.nan, cells), radius=2)
    np.testing.assert_array_equal(got.values, want)
    masked = xr.DataArray(np.ma.masked_greater(cells, 1500), dims=("y", "x"))
    np.testing.assert_array_equal(ox.focal_mean(masked, radius=2).values, want)
    # in chunks, each joined with its neighbours' strips in the raw int16 cells, then converted
    np.testing.assert_array_equal(ox.focal_mean(marked.chunk(47), radius=2, nodata=-1).values, want)


@pytest.mark.parametrize("layout", ["fortran", "transposed", "strided"])
def test_any_memory_layout(window, layout):
    cells = window.values.astype(np.float64)
    if layout == "fortran":
        arr, want_in = np.asfortranarray(cells), cells
    elif layout == "transposed":
        arr, want_in = cells.T, np.ascontiguousarray(cells.T)
    else:
        arr, want_in = cells[::2, ::3], np.ascontiguousarray(cells[::2, ::3])
    got = ox.tri_compute(xr.DataArray(arr, dims=("y", "x")), cell_size=30.0)
    np.testing.assert_array_equal(got.values, olvanta.tri_compute(want_in, cell_size=30.0))


def test_non_square_cells_need_a_cell_size():
    dem = open_grid(MEGHALAYA).isel(y=slice(0, 200), x=slice(0, 150))
    assert dem.dtype == np.int16 and dem.rio.nodata == -9999
    # 50 x 50.0009 m: the transform's rounding, not a shape; the mean side is used
    dx, dy = (abs(r) for r in dem.rio.resolution())
    assert dx != dy and abs(dx - dy) / dx < 1e-4
    np.testing.assert_array_equal(dem.olvanta.slope().values,
                                  olvanta.slope(as_float(dem.values, -9999), cell_size=(dx + dy) / 2))
    wide = dem.isel(x=slice(None, None, 2))  # 100 x 50 m cells
    with pytest.raises(ValueError, match="non-square cells.*pass cell_size"):
        wide.olvanta.slope()
    got = wide.olvanta.slope(cell_size=50.0)
    np.testing.assert_array_equal(got.values, olvanta.slope(as_float(wide.values, -9999), cell_size=50.0))


def test_latitude_longitude_coordinates_without_a_crs_are_degrees(window):
    lat = xr.DataArray(window.values.astype(np.float64), dims=("lat", "lon"),
                       coords={"lat": 34.3 - np.arange(233) / 1200, "lon": -118.2 + np.arange(211) / 1200})
    with pytest.warns(GeographicCRSWarning, match=r"in degrees \(latitude/longitude coordinates, no CRS\)"):
        got = lat.olvanta.slope()
    assert np.nanmax(got.values) < 60.0  # read as metres, 1/1200-unit cells give near-vertical walls


def test_a_grid_georeferenced_by_control_points_only_needs_a_cell_size():
    # Sentinel-1 GRD: ground control points only; rioxarray gives no x/y coordinates and an
    # identity transform, which says nothing of the cells' size
    vv = open_grid(S1_VV).isel(y=slice(0, 60), x=slice(0, 80))
    assert "x" not in vv.coords and vv.rio.crs is not None
    with pytest.raises(ValueError, match="no x/y coordinates"):
        vv.olvanta.slope()
    np.testing.assert_array_equal(vv.olvanta.slope(cell_size=10.0).values,
                                  olvanta.slope(vv.values.astype(np.float64), cell_size=10.0))


NOT_READ = [n for n, f in ox.FUNCTIONS.items() if f.__doc__ and "cell_size is not read" in f.__doc__]


def test_functions_that_never_read_the_cell_size_need_no_coordinates(window):
    assert {"aspect_degrees", "northness_compute", "tpi_compute", "sar_lee_filter"} <= set(NOT_READ)
    bare = xr.DataArray(window.values.astype(np.float64), dims=("y", "x"))  # no coordinates
    for name in NOT_READ:
        entry = ox.TABLE[name]
        if any(kind.startswith(("b", "l")) or kind.endswith("?") for _, kind in entry.grids) or name in WHOLE_ARGS:
            continue
        args = {**LOCAL_ARGS.get(name, {}), **({"threshold": 0.5} if name == "sar_water_mask" else {})}
        inputs = {p: bare for p, _ in entry.grids}
        cells = {p: bare.values for p in inputs}
        got = ox.FUNCTIONS[name](**inputs, **args)
        for size in (1.0, 7.5):  # olvanta's result does not depend on the cell size either
            want = getattr(olvanta, name)(**cells, **args, cell_size=size)
            np.testing.assert_array_equal(got.values if hasattr(got, "values") else got, want, err_msg=name)


def test_south_up_grids_are_refused_where_north_matters(window):
    south_up = window.isel(y=slice(None, None, -1))
    east_west = window.isel(x=slice(None, None, -1))
    for grid, words in ((south_up, "south-up"), (east_west, "east-to-west")):
        for call in (lambda g: g.olvanta.aspect_degrees(), lambda g: g.olvanta.hillshade_compute(),
                     lambda g: g.olvanta.flow_direction_d8()):
            with pytest.raises(ValueError, match=f"{words}.*flip it first"):
                call(grid)
    # flipped back, the cells are the north-up grid's; a per-cell index does not care
    back = south_up.isel(y=slice(None, None, -1))
    np.testing.assert_array_equal(back.olvanta.aspect_degrees().values, window.olvanta.aspect_degrees().values)
    nir = south_up.astype(np.float64) + 100.0
    np.testing.assert_array_equal(ox.ndvi_compute(nir, nir * 0.5).values,
                                  olvanta.ndvi_compute(nir.values, nir.values * 0.5))


def test_geographic_dem_warns_and_uses_metres():
    dem = open_grid(PYSHEDS)
    assert dem.rio.crs.is_geographic
    with pytest.warns(GeographicCRSWarning, match=r"geographic CRS.*about 7\d\.\d m x 92\.\d m") as caught:
        got = dem.olvanta.slope()
    with pytest.warns(GeographicCRSWarning) as caught_plain:
        ox.slope(dem)
    with pytest.warns(WholeGridWarning) as caught_whole:
        dem.chunk(100).olvanta.fill_depressions(cell_size=85.0)
    for rec in (caught, caught_plain, caught_whole):  # the warnings point at the caller's line
        assert [w.filename for w in rec] == [__file__]
    lat = float(dem.y.mean())
    metres = math.sqrt(0.0008333333333 ** 2 * math.cos(math.radians(lat))) * math.pi / 180 * 6371008.8
    want = olvanta.slope(as_float(dem.values, -32768), cell_size=metres)
    np.testing.assert_allclose(got.values, want, rtol=1e-9, equal_nan=True)
    assert np.nanmax(got.values) < 30.0  # read as metres, 0.00083-unit cells would give near-vertical walls
    with warnings.catch_warnings():
        warnings.simplefilter("error", GeographicCRSWarning)
        dem.olvanta.slope(cell_size=85.0)
        dem.olvanta.focal_mean()  # no cell size involved: nothing to warn about


def test_bad_inputs_raise_clear_errors():
    nir = open_grid(S2 + "B08.tif")
    swir = open_grid(S2 + "B11.tif")
    with pytest.raises(ValueError, match="swir has shape"):
        ox.ndmi_compute(nir, swir)
    shifted = nir.assign_coords(x=nir.x + 100.0)
    with pytest.raises(ValueError, match="do not cover the same cells"):
        ox.ndvi_compute(nir, shifted)
    stack = xr.concat([nir, nir], dim="band")
    with pytest.raises(ValueError, match="one result per 2-D grid"):
        stack.olvanta.landscape_metrics_compute()
    with pytest.raises(ValueError, match="red has dims"):
        ox.ndvi_compute(stack, stack.rename(band="time"))
    codes = xr.DataArray(np.full((4, 4), 300.0), dims=("y", "x"))
    with pytest.raises(ValueError, match="fdir must hold whole numbers from 0 to 255"):
        ox.flow_accumulation_d8(codes, cell_size=1.0)
    with pytest.raises(ValueError, match="no x/y coordinates"):
        ox.slope(np.zeros((5, 5)))


@pytest.mark.parametrize("chunks", [None, {"time": 1, "y": 47, "x": 58}], ids=["in-memory", "chunked"])
def test_a_grid_function_runs_on_every_slice_of_an_extra_dim(window, chunks):
    stack = xr.concat([window, window + 5, window * 2], dim="time").assign_coords(time=[2019, 2020, 2021])
    nir = stack.astype(np.float64) + 100.0
    red = nir.copy(data=nir.values[:, ::-1, :])
    if chunks:
        stack, nir, red = (g.chunk(chunks) for g in (stack, nir, red))
    cases = [
        ("slope", lambda g: g.olvanta.slope(), (stack,)),  # a stencil
        ("focal_max", lambda g: g.olvanta.focal_max(radius=2), (stack,)),  # a window
        ("ndvi_compute", lambda a, b: ox.ndvi_compute(a, b), (nir, red)),  # two grids, per cell
        ("fill_depressions", lambda g: g.olvanta.fill_depressions(), (stack,)),  # a whole-grid function
    ]
    for name, f, grids in cases:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", WholeGridWarning)
            got = f(*grids)
        assert got.dims == ("time", "y", "x") and got.name == name
        assert list(got.time.values) == [2019, 2020, 2021] and got.rio.crs == window.rio.crs
        for i in range(3):
            want = f(*[g.isel(time=i).compute() for g in grids])
            np.testing.assert_array_equal(got.isel(time=i).values, want.values)
    # bands last, as some readers give them: the result keeps that order
    last = stack.transpose("y", "x", "time").olvanta.slope()
    assert last.dims == ("y", "x", "time")
    np.testing.assert_array_equal(last.isel(time=1).values, stack.isel(time=1).olvanta.slope().values)


# ---- imagery and files -----------------------------------------------------

def test_ndvi_from_sentinel2_uint16_bands_with_scale():
    nir, red = open_grid(S2 + "B08.tif"), open_grid(S2 + "B04.tif")
    assert nir.dtype == np.uint16 and nir.rio.nodata == 0
    got = nir.olvanta.ndvi_compute(red)
    want = olvanta.ndvi_compute(as_float(nir.values, 0), as_float(red.values, 0))
    np.testing.assert_array_equal(got.values, want)
    assert got.name == "ndvi_compute" and got.rio.crs == nir.rio.crs
    # reflectance scale and offset (as a newer processing baseline writes them) are applied first
    scaled = {k: b.assign_attrs(scale_factor=1e-4, add_offset=-0.1) for k, b in (("nir", nir), ("red", red))}
    got = ox.ndvi_compute(**scaled)
    want = olvanta.ndvi_compute(as_float(nir.values, 0) * 1e-4 - 0.1, as_float(red.values, 0) * 1e-4 - 0.1)
    np.testing.assert_array_equal(got.values, want)


def test_geotiff_round_trip_keeps_crs_and_transform(window, tmp_path):
    path = tmp_path / "tpi.tif"
    out = window.olvanta.tpi_compute(radius=3)
    out.rio.to_raster(path)
    back = rioxarray.open_rasterio(path, masked=True).squeeze("band", drop=True)
    assert back.rio.crs == window.rio.crs
    assert back.rio.transform() == window.rio.transform()
    np.testing.assert_array_equal(back.values, out.values)
    assert math.isnan(back.rio.encoded_nodata)


# ---- dask: chunk by chunk equals in memory ---------------------------------

# Arguments that keep each call small; every other parameter takes its default.
LOCAL_ARGS = {
    "horizon_angle_map_compute": {"max_distance": 25},
    "wind_exposure_compute": {"max_distance": 12},
    "sky_view_factor_compute": {"radius": 8},
    "openness_positive": {"radius": 8},
    "openness_negative": {"radius": 8},
    "geomorphons_compute": {"radius": 8},
    "dev_compute": {"radius": 6},
    "focal_median": {"radius": 2},
    "shannon_diversity_compute": {"radius": 2},
    "simpson_diversity_compute": {"radius": 2},
    "patch_density_compute": {"radius": 2},
    "gaussian_smoothing_compute": {"sigma": 1.5},
    "feature_preserving_smoothing_compute": {"iterations": 2},
    "sar_water_mask": {"threshold": 1200.0},
}


def band_inputs(window, entry):
    """Positive, distinct bands for functions of several grids (DEM-derived, chunked alike)."""
    cells = window.astype(np.float64)
    out = {}
    for k, (param, kind) in enumerate(entry.grids):
        if kind == "l":
            out[param] = (cells / 200.0).round()
        elif k == 0:
            out[param] = window
        else:
            out[param] = cells.copy(data=cells.values[::-1, :] * (1.0 + 0.1 * k) + 7.0)
    return out


LOCAL = [n for n, e in ox.TABLE.items() if e.kind == "grid" and e.halo is not None and hasattr(olvanta, n)]


@pytest.mark.parametrize("name", LOCAL)
def test_local_function_chunked_equals_in_memory(window, name):
    entry = ox.TABLE[name]
    inputs = band_inputs(window, entry)
    args = LOCAL_ARGS.get(name, {})
    whole = ox.FUNCTIONS[name](**inputs, **args)
    chunked_in = {k: v.chunk({"y": 47, "x": 58}) for k, v in inputs.items()}  # 233 = 4*47+45, 211 = 3*58+37
    lazy = ox.FUNCTIONS[name](**chunked_in, **args)
    assert isinstance(lazy.data, da.Array) and lazy.data.chunks == chunked_in[entry.grids[0][0]].data.chunks
    got = lazy.compute(scheduler="threads")
    assert got.dtype == whole.dtype
    if not entry.exact:  # window sums run from the chunk's edge: within 1e-12 relative, and 1e-13
        # absolute where the result is a difference of near-equal sums (VRM is 1 - |mean normal|)
        np.testing.assert_allclose(got.values, whole.values, rtol=1e-12, atol=1e-13, equal_nan=True)
    else:
        np.testing.assert_array_equal(got.values, whole.values)
    assert np.isfinite(whole.values.astype(np.float64)).any()


def test_halo_wider_than_a_chunk_still_gives_the_in_memory_result(window):
    # radius 6 over chunks of 5 rows: the halo reaches past the next chunk
    lazy = window.chunk({"y": 5, "x": 58}).olvanta.focal_max(radius=6)
    np.testing.assert_array_equal(lazy.values, window.olvanta.focal_max(radius=6).values)


@pytest.mark.parametrize("case", [
    ("ndvi, inputs chunked differently", lambda w: ox.ndvi_compute(w.chunk(40) + 100.0, w.chunk(33) * 0.5 + 100.0),
     lambda w: ox.ndvi_compute(w + 100.0, w * 0.5 + 100.0)),
    ("sobel, a last chunk of one row", lambda w: w.chunk({"y": 58}).olvanta.sobel_edge_compute(),
     lambda w: w.olvanta.sobel_edge_compute()),
    ("laplacian, a first chunk of one column", lambda w: w.chunk({"x": (1, 105, 105)}).olvanta.laplacian_compute(),
     lambda w: w.olvanta.laplacian_compute()),
    ("focal mean, a radius past the grid", lambda w: w.chunk(60).olvanta.focal_mean(radius=10**6),
     lambda w: w.olvanta.focal_mean(radius=10**6)),
    ("horizon, a reach past the grid", lambda w: w.isel(y=slice(0, 80)).chunk(40).olvanta.horizon_angle_map_compute(),
     lambda w: w.isel(y=slice(0, 80)).olvanta.horizon_angle_map_compute()),
], ids=lambda c: c[0])
def test_awkward_chunk_layouts_give_the_in_memory_result(window, case):
    _, lazy, whole = case
    assert window.sizes["y"] == 233  # 233 = 4 x 58 + 1: the last chunk of 58-row chunks is one row
    got = lazy(window)
    assert isinstance(got.data, da.Array)
    np.testing.assert_array_equal(got.values, whole(window).values)


def test_window_sums_of_fractional_values_stay_within_1e_12_of_the_values(window):
    smooth = window.astype(np.float64) * 1.0007 + 0.371  # no longer whole numbers
    for name in [n for n, e in ox.TABLE.items() if e.exact == "whole" and hasattr(olvanta, n)]:
        args = LOCAL_ARGS.get(name, {})
        grids = {ox.TABLE[name].grids[0][0]: smooth}
        whole = ox.FUNCTIONS[name](**grids, **args).values
        got = ox.FUNCTIONS[name](**{k: v.chunk({"y": 47, "x": 58}) for k, v in grids.items()}, **args).values
        np.testing.assert_allclose(got, whole, rtol=0, atol=1e-12 * float(np.abs(smooth).max()), equal_nan=True,
                                   err_msg=name)


# Required arguments of whole-grid functions (everything else takes its default).
WHOLE_ARGS = {
    "energy_cone_compute": {"sources": [(120, 100)], "collapse_height": 50.0},
    "laharz_compute": {"sources": [(120, 100)], "volume_m3": 1e6},
    "viewshed_compute": {"observer_row": 116, "observer_col": 105},
    "viewshed_xdraw_compute": {"observer_row": 116, "observer_col": 105},
    "cost_distance_compute": {"source_row": 116, "source_col": 105},
    "stream_network_compute": {"threshold": 200.0},
    "hand_compute": {"stream_threshold": 200.0},
    "kmeans_compute": {"k": 4},
    "isodata_compute": {"initial_k": 4},
}


@pytest.fixture(scope="module")
def derived(window):
    """Every kind of grid a whole-grid function takes, derived from the DEM window."""
    filled = window.olvanta.fill_depressions()
    fdir = filled.olvanta.flow_direction_d8()
    streams = window.olvanta.stream_network_compute(threshold=200.0)
    grids = {"dem": window, "data": window, "cost_surface": window / 1000.0, "fdir": fdir,
             "flow_dir": fdir, "stream": streams, "stream_mask": streams,
             "flow_acc": fdir.olvanta.flow_accumulation_d8(),
             "classification": (window.astype(np.float64) / 200.0).round()}
    grids["basins"] = grids["watersheds"] = fdir.olvanta.watershed_compute()
    return grids


def same(a, b):
    """Equal results, NaN equal to NaN, through tuples, lists and dicts."""
    if isinstance(a, xr.DataArray):
        return a.dims == b.dims and np.array_equal(a.values, b.values, equal_nan=a.dtype.kind == "f")
    if isinstance(a, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, float) and math.isnan(a):
        return isinstance(b, float) and math.isnan(b)
    return a == b


WHOLE = [n for n, e in ox.TABLE.items() if e.kind == "grid" and e.halo is None and hasattr(olvanta, n)]


@pytest.mark.parametrize("name", WHOLE)
def test_whole_grid_function_on_chunks_equals_in_memory(derived, name):
    entry = ox.TABLE[name]
    inputs = {p: derived[p] for p, kind in entry.grids if not kind.endswith("?")}
    args = WHOLE_ARGS.get(name, {})
    whole = ox.FUNCTIONS[name](**inputs, **args)
    chunked = {k: v.chunk({"y": 47, "x": 58}) for k, v in inputs.items()}
    with pytest.warns(WholeGridWarning, match=rf"{name} depends on the whole grid.*about [\d.,]+ MiB"):
        lazy = ox.FUNCTIONS[name](**chunked, **args)
    assert same(whole, dask.compute(lazy)[0]), name
    first = inputs[entry.grids[0][0]]
    for out in whole if isinstance(whole, tuple) else (whole,):
        if isinstance(out, xr.DataArray):
            assert out.rio.crs == first.rio.crs
            np.testing.assert_array_equal(out.x.values, first.x.values)


def square_viewshed(dem, cell_size=1.0, observer_row=0, observer_col=0, observer_height=1.8,
                    target_height=0.0, max_radius=0):
    """Stand-in where olvanta has no viewshed yet: the cells within max_radius that are higher
    than the observer's own cell, so the result depends on where the window was cut."""
    rows, cols = dem.shape
    if observer_row >= rows or observer_col >= cols:
        raise ValueError(f"Index out of bounds: ({observer_row}, {observer_col}) in raster of size ({rows}, {cols})")
    r, c = np.ogrid[:rows, :cols]
    near = np.maximum(abs(r - observer_row), abs(c - observer_col)) <= (max_radius or max(rows, cols))
    return (near & (dem >= dem[observer_row, observer_col])).astype(np.uint8)


@pytest.mark.parametrize("name", ["viewshed_compute", "viewshed_xdraw_compute"])
def test_viewshed_with_a_radius_reads_only_its_window(window, name, monkeypatch):
    import olvanta_xarray
    if name not in ox.FUNCTIONS:
        monkeypatch.setattr(olvanta, name, square_viewshed, raising=False)
        monkeypatch.setitem(ox.FUNCTIONS, name, olvanta_xarray._make(ox.TABLE[name]))
    run = ox.FUNCTIONS[name]
    cells = as_float(window.values, 32767)
    for row, col, radius in ((116, 105, 30), (5, 200, 25), (116, 105, 0), (0, 0, 400)):
        want = getattr(olvanta, name)(cells, cell_size=30.0, observer_row=row, observer_col=col,
                                      max_radius=radius)
        np.testing.assert_array_equal(run(window, observer_row=row, observer_col=col, max_radius=radius), want)
        with warnings.catch_warnings():
            warnings.simplefilter("error" if radius and radius < 100 else "ignore", WholeGridWarning)
            lazy = run(window.chunk({"y": 47, "x": 58}), observer_row=row, observer_col=col, max_radius=radius)
        if radius == 0 or radius >= 100:  # the window is the whole grid: joined, with the warning
            with pytest.warns(WholeGridWarning):
                run(window.chunk(60), observer_row=row, observer_col=col, max_radius=radius)
        assert lazy.data.chunks == window.chunk({"y": 47, "x": 58}).data.chunks
        np.testing.assert_array_equal(lazy.values, want)
    with pytest.raises(ValueError, match=r"Index out of bounds: \(500, 3\) in raster of size \(233, 211\)"):
        run(window, observer_row=500, observer_col=3, max_radius=10)  # olvanta's message, whole-grid sizes


def test_whole_grid_functions_join_the_chunks_with_a_warning(window):
    lazy_dem = window.chunk({"y": 47, "x": 58})
    with pytest.warns(WholeGridWarning, match=r"fill_depressions depends on the whole grid.*MiB"):
        filled = lazy_dem.olvanta.fill_depressions()
    assert isinstance(filled.data, da.Array)
    np.testing.assert_array_equal(filled.values, window.olvanta.fill_depressions().values)
    with pytest.warns(WholeGridWarning):
        fdir = filled.olvanta.flow_direction_d8()  # local: stays chunked, after the joined fill
        acc = fdir.olvanta.flow_accumulation_d8()
    want = window.olvanta.fill_depressions().olvanta.flow_direction_d8().olvanta.flow_accumulation_d8()
    np.testing.assert_array_equal(acc.values, want.values)
    assert acc.attrs["units"] == "cells"


@pytest.mark.parametrize("processes", [False, True], ids=["threads", "worker-processes"])
def test_distributed_local_cluster_runs_the_same_graph(window, processes):
    distributed = pytest.importorskip("distributed")
    lazy = window.chunk({"y": 60, "x": 70}).olvanta.hillshade_compute()
    # Worker processes unpickle the chunk tasks and load olvanta (and its thread switch) themselves.
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=processes,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        got = client.compute(lazy.data).result(timeout=120)
    np.testing.assert_array_equal(got, window.olvanta.hillshade_compute().values)


# ---- thread budget ------------------------------------------------------------

@pytest.mark.parametrize("policy", ["auto", "serial", "pool"])
def test_chunk_tasks_give_the_same_cells_however_threads_are_budgeted(window, policy, monkeypatch):
    monkeypatch.setattr(ox._ThreadBudget, "policy", policy)
    nir = window.astype(np.float64) + 100.0
    red = nir.copy(data=nir.values[::-1, :])
    cases = [
        (lambda g: g.olvanta.slope(), (window,)),
        (lambda g: g.olvanta.focal_mean(radius=2), (window,)),
        (lambda a, b: ox.ndvi_compute(a, b), (nir, red)),
    ]
    for f, grids in cases:
        want = f(*grids).values
        with dask.config.set(scheduler="threads", num_workers=2):
            got = f(*[g.chunk({"y": 47, "x": 58}) for g in grids]).values
        np.testing.assert_array_equal(got, want)


def test_a_chunk_runs_on_its_own_thread_only_while_another_chunk_task_runs(monkeypatch):
    assert ox._ThreadBudget._switch is not None  # the installed olvanta has the switch
    calls = []
    monkeypatch.setattr(ox._ThreadBudget, "_switch", lambda on: calls.append(on) or 0)
    with ox._ThreadBudget.chunk():
        pass
    assert calls == []  # alone: olvanta's pool may help
    with ox._ThreadBudget.chunk():
        with ox._ThreadBudget.chunk():  # a second chunk task meanwhile
            pass
    assert calls == [1, 0] and ox._ThreadBudget._running == 0
    monkeypatch.setattr(ox._ThreadBudget, "policy", "serial")
    with ox._ThreadBudget.chunk():
        pass
    assert calls == [1, 0, 1, 0]


def test_chunks_in_a_distributed_worker_run_on_the_worker_thread(window, monkeypatch):
    distributed = pytest.importorskip("distributed")
    calls = []
    monkeypatch.setattr(ox._ThreadBudget, "_switch", lambda on: calls.append(on) or 0)
    lazy = window.chunk({"y": 120, "x": 110}).olvanta.slope()
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=False,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        got = client.compute(lazy.data).result(timeout=120)
    np.testing.assert_array_equal(got, window.olvanta.slope().values)
    assert calls == [1, 0] * 4  # one chunk at a time, each on its worker thread alone


THREADS_SCRIPT = """
import os, numpy as np, olvanta
threads = lambda: len(os.listdir("/proc/self/task"))
dem = np.cumsum(np.random.default_rng(7).normal(size=(1500, 1500)), axis=0)
before = threads()
out = olvanta.slope(dem, 30.0)
print(threads() - before, out.tobytes().hex()[:64], float(np.nansum(out)))
"""


@pytest.mark.skipif(not pathlib.Path("/proc/self/task").exists(), reason="counts threads through /proc")
@pytest.mark.parametrize("value, capped", [("1", True), ("2", None), ("", None), ("zero", None), ("0", None)])
def test_olvanta_num_threads_caps_the_pool_and_keeps_the_cells(value, capped):
    import os
    import subprocess
    import sys

    env = dict(os.environ, OLVANTA_NUM_THREADS=value, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    out = subprocess.run([sys.executable, "-c", THREADS_SCRIPT], env=env, capture_output=True, text=True,
                         timeout=120, check=True).stdout.split()
    dem = np.cumsum(np.random.default_rng(7).normal(size=(1500, 1500)), axis=0)
    want = olvanta.slope(dem, 30.0)
    assert out[1] == want.tobytes().hex()[:64] and float(out[2]) == float(np.nansum(want))
    if capped:
        assert int(out[0]) == 0  # no pool worker was started
    elif capped is None and value in ("", "zero", "0") and (os.cpu_count() or 1) > 1:
        assert int(out[0]) > 0  # not a thread count: the pool keeps its default workers


def reference_predict_raster(rasters, predict_fn, batch_size=100000):
    """olvanta's predict_raster in NumPy: usable cells in row-major batches."""
    stack = np.stack([r.ravel() for r in rasters], axis=1)
    out = np.full(stack.shape[0], np.nan)
    queued = np.flatnonzero(np.isfinite(stack).all(axis=1))
    for start in range(0, queued.size, batch_size):
        idx = queued[start:start + batch_size]
        pred = np.asarray(predict_fn(stack[idx]), dtype=np.float64).ravel()
        out[idx[:pred.size]] = pred[:idx.size]
    return out.reshape(rasters[0].shape)


def reference_extract_at_points(rasters, points_col, points_row):
    rows = []
    for c, r in zip(np.ravel(points_col), np.ravel(points_row)):
        c, r = (0 if np.isnan(v) else int(v) for v in (c, r))
        if 0 <= r < rasters[0].shape[0] and 0 <= c < rasters[0].shape[1]:
            values = [g[r, c] for g in rasters]
            if np.isfinite(values).all():
                rows.append(values)
    return np.array(rows, dtype=np.float64).reshape(-1, len(rasters))


def test_model_prediction_and_point_sampling_on_dataarrays(window, monkeypatch):
    from olvanta_xarray import _stack
    for name, ref in (("predict_raster", reference_predict_raster),
                      ("extract_at_points", reference_extract_at_points)):
        if not hasattr(olvanta, name):  # not in this build yet: the wrapper runs on the reference
            monkeypatch.setattr(olvanta, name, ref, raising=False)
    dem = window
    slope = dem.olvanta.slope()
    cells = [as_float(dem.values, 32767), slope.values]
    model = lambda features: features[:, 0] * 0.01 + np.sqrt(features[:, 1])  # noqa: E731  row by row
    want = olvanta.predict_raster(cells, model, 1000)
    np.testing.assert_array_equal(reference_predict_raster(cells, model, 1000), want)
    got = _stack.predict_raster([dem, slope], model, batch_size=1000)
    np.testing.assert_array_equal(got.values, want)
    assert got.rio.crs == dem.rio.crs
    lazy = _stack.predict_raster([dem.chunk(50), slope.chunk(50)], model, batch_size=1000)
    np.testing.assert_array_equal(lazy.values, want)
    cols = np.array([[0.0, 5.7, 300.0, -1.0, 100.0, np.nan]])
    rows = np.array([[0.0, 9.2, 4.0, 3.0, 200.0, 7.0]])
    want = olvanta.extract_at_points(cells, cols, rows)
    assert want.shape == (2, 2)  # 300 and -1 lie outside; (0, 0) and NaN (column 0) have no slope
    np.testing.assert_array_equal(reference_extract_at_points(cells, cols, rows), want)
    np.testing.assert_array_equal(_stack.extract_at_points([dem.chunk(40), slope], cols, rows), want)
    # a NaN coordinate is unusable, like one outside the grid: dropped, never read as cell 0
    nan_cols, nan_rows = np.array([[np.nan, 10.0, 20.0]]), np.array([[5.0, np.nan, 30.0]])
    want = olvanta.extract_at_points(cells[:1], nan_cols, nan_rows)
    assert want.shape == (1, 1) and want[0, 0] == cells[0][30, 20]
    np.testing.assert_array_equal(_stack.extract_at_points([dem], nan_cols, nan_rows), want)
    with pytest.raises(ValueError, match="^rasters list must not be empty$"):
        _stack.extract_at_points([], cols, rows)
    with pytest.raises(ValueError, match=r"^Raster 1 shape \[233, 210\] does not match raster 0 shape \[233, 211\]$"):
        _stack.predict_raster([dem, dem.isel(x=slice(1, None))], model)


# ---- README recipes ---------------------------------------------------------

def readme_recipes():
    text = (ROOT / "README.md").read_text()
    section = text.split("## xarray and dask", 1)
    if len(section) < 2:
        return []
    body = section[1].split("\n## ", 1)[0]
    return re.findall(r"```python\n(.*?)```", body, re.S)


def test_readme_recipes_run(tmp_path, monkeypatch):
    recipes = readme_recipes()
    assert len(recipes) >= 2
    data_path(TUJUNGA)
    # The recipes find the data through OLVANTA_DATA; they run from another folder.
    monkeypatch.setenv("OLVANTA_DATA", str(DATA.resolve()))
    monkeypatch.chdir(tmp_path)
    for code in recipes:
        exec(compile(code, "README.md", "exec"), {})
    for name in ("strahler.tif", "ndvi.tif", "slope.tif"):
        back = rioxarray.open_rasterio(name)
        assert back.rio.crs is not None and back.rio.transform().a in (30.0, 100.0), name
        assert np.nanmax(back.values) > 0, name
