"""Spectral indices and SAR tools: hand-worked cells, NumPy oracles, spyndex, real imagery."""
import numpy as np
import pytest

import olvanta
from conftest import data_path, read_band

NAN = np.nan
INF = np.inf
S2 = "optical/sentinel2_l2a_S2A_29RKH_20200219/"
L8 = "optical/landsat8_l1t_LC80200392015216LGN00_crop/"
S1 = "sar/sentinel1_grd_iw_S1A_20180716_02792A/"


# ---- NumPy oracles: each index is its formula and its guard ---------------

def quiet(f):
    """Run a NumPy oracle with floating-point warnings off (inf - inf and 0 / 0 are expected)."""
    def run(*args, **kw):
        with np.errstate(all="ignore"):
            return f(*args, **kw)
    return run


def guarded(num, den):
    with np.errstate(all="ignore"):
        q = num / den
        return np.where(np.abs(den) < 1e-10, NAN, q)


@quiet
def nd(a, b):
    return guarded(a - b, a + b)


@quiet
def bsi(swir, red, nir, blue):
    soil, veg = swir + red, nir + blue
    return guarded(soil - veg, soil + veg)


@quiet
def evi(nir, red, blue, g=2.5, c1=6.0, c2=7.5, l=1.0):
    return guarded(g * (nir - red), nir + c1 * red - c2 * blue + l)


@quiet
def evi2(nir, red):
    return guarded(2.5 * (nir - red), nir + 2.4 * red + 1.0)


def reci(nir, red_edge):
    with np.errstate(all="ignore"):
        return np.where(np.abs(red_edge) < 1e-10, NAN, nir / red_edge - 1.0)


@quiet
def savi(nir, red, l_factor=0.5):
    return guarded((1.0 + l_factor) * (nir - red), nir + red + l_factor)


def msavi(nir, red):
    with np.errstate(all="ignore"):
        b = 2.0 * nir + 1.0
        disc = b * b - 8.0 * (nir - red)
        return np.where(disc < 0, NAN, (b - np.sqrt(disc)) / 2.0)


# Python function -> (band parameters in signature order, oracle taking them in that order).
INDICES = {
    "ndvi_compute": (("nir", "red"), nd),
    "ndwi_compute": (("green", "nir"), nd),
    "savi_compute": (("nir", "red"), savi),
    "normalized_diff": (("a", "b"), nd),
    "mndwi_compute": (("green", "swir"), nd),
    "nbr_compute": (("nir", "swir"), nd),
    "evi_compute": (("nir", "red", "blue"), evi),
    # The Python face takes swir, nir, red, blue; the formula pairs swir with red.
    "bsi_compute": (("swir", "nir", "red", "blue"), lambda swir, nir, red, blue: bsi(swir, red, nir, blue)),
    "ndre_compute": (("nir", "red_edge"), nd),
    "gndvi_compute": (("nir", "green"), nd),
    "ngrdi_compute": (("green", "red"), nd),
    "reci_compute": (("nir", "red_edge"), reci),
    "ndsi_compute": (("green", "swir"), nd),
    "ndbi_compute": (("swir", "nir"), nd),
    "ndmi_compute": (("nir", "swir"), nd),
    "msavi_compute": (("nir", "red"), msavi),
    "evi2_compute": (("nir", "red"), evi2),
    "sar_dual_pol_water_index": (("co_pol", "cross_pol"), nd),
}


def oracle(name, bands):
    params, f = INDICES[name]
    out = np.asarray(f(*(bands[p] for p in params)), dtype=np.float64)
    missing = np.zeros(out.shape, bool)
    for p in params:
        missing |= np.isnan(bands[p])
    out[missing] = NAN
    return out


def call(name, bands, **kw):
    return getattr(olvanta, name)(**{p: bands[p] for p in INDICES[name][0]}, **kw)


def assert_same(ours, ref, rtol=1e-12):
    assert ours.dtype == np.float64 and ours.shape == ref.shape
    np.testing.assert_array_equal(np.isnan(ours), np.isnan(ref))
    np.testing.assert_allclose(ours, ref, rtol=rtol, atol=0, equal_nan=True)


def bands_with_specials(params, shape=(40, 50), seed=0):
    """Random reflectances with NaN, +-inf, zeros and tiny values sprinkled in, and a
    block of cells where every band is 0 (zero denominators)."""
    rng = np.random.default_rng(seed)
    out = {}
    for p in params:
        a = rng.uniform(-0.1, 1.0, shape)
        idx = rng.choice(a.size, 80, replace=False)
        for part, v in zip(np.array_split(idx, 8), (NAN, INF, -INF, 0.0, 1e-12, -1e-12, 5e-11, -0.5)):
            a.flat[part] = v
        a[0, :6] = 0.0
        out[p] = a
    return out


# ---- hand-worked cells -----------------------------------------------------

@pytest.mark.parametrize("name, bands, expected", [
    ("ndvi_compute", dict(nir=0.5, red=0.1), 0.4 / 0.6),
    ("ndvi_compute", dict(nir=0.0, red=0.0), NAN),                     # 0 / 0 guarded
    ("normalized_diff", dict(a=5e-11, b=0.0), NAN),                    # |a + b| < 1e-10
    ("normalized_diff", dict(a=2e-10, b=0.0), 1.0),                    # just above the guard
    ("normalized_diff", dict(a=0.3, b=-0.3), NAN),                     # exact cancellation
    ("normalized_diff", dict(a=INF, b=1.0), NAN),                      # inf / inf
    ("bsi_compute", dict(swir=0.3, nir=0.4, red=0.2, blue=0.1), 0.0),
    ("bsi_compute", dict(swir=0.3, nir=0.1, red=0.4, blue=0.05), (0.7 - 0.15) / 0.85),  # swir pairs with red
    ("evi_compute", dict(nir=0.5, red=0.1, blue=0.05), 1.0 / 1.725),
    ("evi_compute", dict(nir=0.5, red=0.1, blue=0.05, g=1.0, c1=0.0, c2=0.0, l=0.0), 0.4 / 0.5),
    ("evi_compute", dict(nir=0.0, red=0.0, blue=0.0, l=0.0), NAN),
    ("evi2_compute", dict(nir=0.5, red=0.1), 2.5 * 0.4 / 1.74),
    ("evi2_compute", dict(nir=-1.0, red=0.0), NAN),
    ("savi_compute", dict(nir=0.5, red=0.1), 1.5 * 0.4 / 1.1),
    ("savi_compute", dict(nir=0.5, red=0.1, l_factor=0.0), 0.4 / 0.6),
    ("savi_compute", dict(nir=-0.25, red=-0.25), NAN),                 # nir + red + L = 0
    ("msavi_compute", dict(nir=0.0, red=1.0), -1.0),
    ("msavi_compute", dict(nir=1.0, red=0.0), 1.0),
    ("msavi_compute", dict(nir=0.5, red=0.0), 1.0),                    # discriminant exactly 0
    ("msavi_compute", dict(nir=0.5, red=-0.01), NAN),                  # discriminant -0.08
    ("reci_compute", dict(nir=0.6, red_edge=0.3), 1.0),
    ("reci_compute", dict(nir=0.6, red_edge=0.0), NAN),
    ("reci_compute", dict(nir=0.6, red_edge=-1e-11), NAN),
    ("reci_compute", dict(nir=1.0, red_edge=INF), -1.0),
    ("sar_dual_pol_water_index", dict(co_pol=0.09, cross_pol=0.01), 0.8),
])
def test_hand_worked_cells(name, bands, expected):
    kw = {k: (np.full((2, 3), v) if k in INDICES[name][0] else v) for k, v in bands.items()}
    out = getattr(olvanta, name)(**kw)
    assert out.shape == (2, 3) and out.dtype == np.float64
    if np.isnan(expected):
        assert np.isnan(out).all()
    else:
        np.testing.assert_allclose(out, expected, rtol=1e-14)


# ---- oracles on random bands with special values ---------------------------

@pytest.mark.parametrize("name", sorted(INDICES))
def test_index_matches_numpy_formula_with_specials(name):
    bands = bands_with_specials(INDICES[name][0], seed=len(name))
    ref = oracle(name, bands)
    assert np.isnan(ref).any() and np.isfinite(ref).any()
    assert_same(call(name, bands), ref)


@pytest.mark.parametrize("g, c1, c2, l", [(2.5, 6.0, 7.5, 1.0), (1.0, 0.0, 0.0, 0.0), (2.0, -1.0, 3.0, 1e-11)])
def test_evi_coefficients(g, c1, c2, l):
    bands = bands_with_specials(("nir", "red", "blue"), seed=7)
    ref = evi(bands["nir"], bands["red"], bands["blue"], g, c1, c2, l)
    ref[np.isnan(bands["nir"]) | np.isnan(bands["red"]) | np.isnan(bands["blue"])] = NAN
    assert_same(olvanta.evi_compute(bands["nir"], bands["red"], bands["blue"], g, c1, c2, l), ref)


@pytest.mark.parametrize("l_factor", [0.0, 0.25, 1.0, -0.5])
def test_savi_l_factor(l_factor):
    bands = bands_with_specials(("nir", "red"), seed=3)
    ref = savi(bands["nir"], bands["red"], l_factor)
    ref[np.isnan(bands["nir"]) | np.isnan(bands["red"])] = NAN
    assert_same(olvanta.savi_compute(bands["nir"], bands["red"], l_factor=l_factor), ref)


@pytest.mark.parametrize("name", sorted(INDICES))
def test_nan_stays_in_its_cell(name):
    params = INDICES[name][0]
    rng = np.random.default_rng(1)
    for k, p in enumerate(params):
        bands = {q: rng.uniform(0.1, 0.9, (5, 6)) for q in params}
        bands[p][2, 3 + k % 2] = NAN
        out = call(name, bands)
        expected = np.zeros((5, 6), bool)
        expected[2, 3 + k % 2] = True
        np.testing.assert_array_equal(np.isnan(out), expected)


def test_normalized_diff_is_antisymmetric():
    rng = np.random.default_rng(2)
    a, b = rng.uniform(-1, 1, (30, 30)), rng.uniform(-1, 1, (30, 30))
    a[0, :5] = -b[0, :5]
    ab, ba = olvanta.normalized_diff(a, b), olvanta.normalized_diff(b, a)
    np.testing.assert_array_equal(ab, -ba)
    assert np.isnan(ab[0, :5]).all()


def test_savi_without_soil_factor_is_ndvi():
    rng = np.random.default_rng(4)
    nir, red = rng.uniform(0, 1, (30, 30)), rng.uniform(0, 1, (30, 30))
    np.testing.assert_array_equal(olvanta.savi_compute(nir, red, 0.0), olvanta.ndvi_compute(nir, red))


def test_inputs_are_not_modified_and_results_are_new_arrays():
    bands = bands_with_specials(("swir", "nir", "red", "blue"))
    before = {k: v.copy() for k, v in bands.items()}
    out = call("bsi_compute", bands)
    for k in bands:
        np.testing.assert_array_equal(bands[k], before[k])
        assert not np.shares_memory(out, bands[k])
    assert out.flags.c_contiguous and out.flags.writeable


@pytest.mark.parametrize("shape", [(0, 0), (0, 4), (3, 0), (1, 1)])
def test_degenerate_shapes(shape):
    a = np.full(shape, 0.5)
    b = np.full(shape, 0.1)
    out = olvanta.ndvi_compute(a, b)
    assert out.shape == shape
    np.testing.assert_allclose(out, 0.4 / 0.6)


# ---- bad input ---------------------------------------------------------------

def _mismatch_cases():
    for name, (params, _) in sorted(INDICES.items()):
        for k in range(len(params)):
            yield name, k


@pytest.mark.parametrize("name, k", list(_mismatch_cases()))
def test_size_mismatch_message(name, k):
    params = INDICES[name][0]
    bands = {p: np.ones((3, 4)) for p in params}
    bands[params[k]] = np.ones((3, 5))
    # The first band sets the expected shape; the first band that differs is reported.
    msg = ("Raster size mismatch: expected (3, 5), got (3, 4)" if k == 0
           else "Raster size mismatch: expected (3, 4), got (3, 5)")
    with pytest.raises(ValueError) as e:
        call(name, bands)
    assert str(e.value) == msg


@pytest.mark.parametrize("bad, exc", [
    (np.ones((3, 4), np.float32), TypeError),
    (np.ones((3, 4), np.int64), TypeError),
    (np.ones(4), TypeError),
    (np.ones((2, 3, 4)), TypeError),
    ([[1.0, 2.0]], TypeError),
    (np.ones((4, 3)).T, ValueError),
])
def test_band_kind_errors(bad, exc):
    with pytest.raises(exc) as e:
        olvanta.ndvi_compute(np.ones((3, 4)), bad)
    if exc is TypeError:
        assert "red" in str(e.value)
    else:
        assert str(e.value) == "array must be contiguous C-order"


@pytest.mark.parametrize("kw", [dict(l_factor="0.5"), dict(l_factor=None)])
def test_savi_scalar_kind_errors(kw):
    with pytest.raises(TypeError, match="l_factor"):
        olvanta.savi_compute(np.ones((2, 2)), np.ones((2, 2)), **kw)


# ---- real imagery ---------------------------------------------------------------

S2_BANDS = {"blue": "B02", "green": "B03", "red": "B04", "red_edge": "B05", "nir": "B08", "nir08": "B8A",
            "swir": "B11", "swir22": "B12"}


def _read_s2(band, shape=(549, 549)):
    rasterio = pytest.importorskip("rasterio")
    with rasterio.open(data_path(S2 + band + ".tif")) as src:
        # 10 m bands are read at their 549 x 549 overview to sit on the 20 m grid.
        a = src.read(1, out_shape=shape).astype(np.float64)
        a[a == src.nodata] = NAN
    return a / 10000.0


@pytest.fixture(scope="module")
def sentinel2():
    """Sentinel-2 L2A surface reflectance on the 20 m grid, clouds (SCL 8, 9, 10) as NaN."""
    bands = {k: _read_s2(v) for k, v in S2_BANDS.items()}
    scl = _read_s2("SCL") * 10000.0
    cloud = np.isin(scl, (8.0, 9.0, 10.0))
    for a in bands.values():
        a[cloud] = NAN
    return bands


@pytest.fixture(scope="module")
def landsat8():
    """Landsat 8 top-of-atmosphere reflectance (MTL coefficients, sun-elevation corrected)."""
    mtl = {}
    for line in data_path(L8 + "l8_MTL.txt").read_text().splitlines():
        if "=" in line:
            k, v = (s.strip() for s in line.split("=", 1))
            mtl[k] = v.strip('"')
    sin_elev = np.sin(np.radians(float(mtl["SUN_ELEVATION"])))
    out = {}
    for name, n in {"blue": 2, "green": 3, "red": 4, "nir": 5, "swir": 6, "swir22": 7}.items():
        dn, _, _ = read_band(L8 + f"l8_B{n}.tif")
        out[name] = (dn * float(mtl[f"REFLECTANCE_MULT_BAND_{n}"]) + float(mtl[f"REFLECTANCE_ADD_BAND_{n}"])) / sin_elev
    return out


def _scene_bands(scene, params):
    bands = {p: scene.get({"a": "nir", "b": "red", "co_pol": "nir", "cross_pol": "red"}.get(p, p)) for p in params}
    return None if any(v is None for v in bands.values()) else bands


@pytest.mark.parametrize("scene_name", ["sentinel2", "landsat8"])
@pytest.mark.parametrize("name", sorted(INDICES))
def test_real_scene_matches_numpy_formula(request, scene_name, name):
    scene = request.getfixturevalue(scene_name)
    bands = _scene_bands(scene, INDICES[name][0])
    if bands is None:
        pytest.skip(f"{scene_name} has no red-edge band")
    ref = oracle(name, bands)
    ours = call(name, bands)
    assert_same(ours, ref)
    finite = np.isfinite(ours)
    assert finite.mean() > 0.9
    if scene_name == "sentinel2":
        assert np.isnan(ours).sum() >= 10000  # the cloud mask comes through


# spyndex (Awesome Spectral Indices) names and band symbols, where its definition equals ours.
SPYNDEX = {
    "ndvi_compute": ("NDVI", {"N": "nir", "R": "red"}),
    "ndwi_compute": ("NDWI", {"G": "green", "N": "nir"}),
    "savi_compute": ("SAVI", {"N": "nir", "R": "red", "L": 0.5}),
    "mndwi_compute": ("MNDWI", {"G": "green", "S1": "swir"}),
    "nbr_compute": ("NBR", {"N": "nir", "S2": "swir"}),
    "evi_compute": ("EVI", {"N": "nir", "R": "red", "B": "blue", "g": 2.5, "C1": 6.0, "C2": 7.5, "L": 1.0}),
    "bsi_compute": ("BI", {"S1": "swir", "R": "red", "N": "nir", "B": "blue"}),
    "ndre_compute": ("NDREI", {"N": "nir", "RE1": "red_edge"}),
    "gndvi_compute": ("GNDVI", {"N": "nir", "G": "green"}),
    "ngrdi_compute": ("NGRDI", {"G": "green", "R": "red"}),
    "reci_compute": ("CIRE", {"N": "nir", "RE1": "red_edge"}),
    "ndsi_compute": ("NDSI", {"G": "green", "S1": "swir"}),
    "ndbi_compute": ("NDBI", {"S1": "swir", "N": "nir"}),
    "ndmi_compute": ("NDMI", {"N": "nir", "S1": "swir"}),
    "msavi_compute": ("MSAVI", {"N": "nir", "R": "red"}),
    "evi2_compute": ("EVI2", {"N": "nir", "R": "red", "g": 2.5, "L": 1.0}),
}


@pytest.mark.parametrize("name", sorted(SPYNDEX))
def test_sentinel2_matches_spyndex(sentinel2, name):
    spyndex = pytest.importorskip("spyndex")
    index, symbols = SPYNDEX[name]
    params = {s: (sentinel2[v] if isinstance(v, str) else v) for s, v in symbols.items()}
    with np.errstate(all="ignore"):
        ref = np.asarray(spyndex.computeIndex(index=index, params=params), dtype=np.float64)
    bands = _scene_bands(sentinel2, INDICES[name][0])
    # nbr pairs NIR with the 2.2 um SWIR in spyndex
    if name == "nbr_compute":
        bands["swir"] = sentinel2["swir22"]
        params["S2"] = sentinel2["swir22"]
        with np.errstate(all="ignore"):
            ref = np.asarray(spyndex.computeIndex(index=index, params=params), dtype=np.float64)
    ours = call(name, bands)
    np.testing.assert_array_equal(np.isnan(ours), np.isnan(ref))
    np.testing.assert_allclose(ours, ref, rtol=1e-12, atol=1e-15, equal_nan=True)


# ---- SAR: decibels and the water mask ----------------------------------------------

@pytest.fixture(scope="module")
def sentinel1():
    """Sentinel-1 GRD VV and VH as uncalibrated linear power DN^2, swath border (DN 0) as NaN."""
    out = {}
    for pol in ("vv", "vh"):
        dn, _, _ = read_band(S1 + f"iw-{pol}.tiff")
        dn[dn == 0] = NAN
        out[pol] = dn * dn
    return out


@pytest.mark.parametrize("x, db", [
    (1.0, 0.0), (100.0, 20.0), (0.001, -30.0), (0.0, NAN), (-0.0, NAN), (-1.0, NAN),
    (NAN, NAN), (INF, INF), (-INF, NAN), (5e-324, 10 * np.log10(5e-324)),
])
def test_linear_to_db_cells(x, db):
    out = olvanta.sar_linear_to_db(np.full((2, 2), x))
    if np.isnan(db):
        assert np.isnan(out).all()
    else:
        np.testing.assert_allclose(out, db, rtol=1e-15, atol=1e-15)


def test_linear_to_db_across_the_double_range():
    # Subnormals to the largest double: within a few units in the last place of 10 * log10.
    rng = np.random.default_rng(10)
    x = np.exp(rng.uniform(-744.0, 709.0, (300, 400)))
    x[0, :6] = [5e-324, 1e-310, 2.2250738585072014e-308, np.nextafter(1.0, 2.0), np.nextafter(1.0, 0.0), 1.7e308]
    ours, ref = olvanta.sar_linear_to_db(x), 10.0 * np.log10(x)
    ulps = np.abs(ours - ref) / np.spacing(np.abs(ref))
    assert ulps.max() <= 4
    assert np.abs(ours[0, 3:5] - ref[0, 3:5]).max() < 1e-18  # next to 1, where the result is tiny


@pytest.mark.parametrize("db, x", [(-10.0, 0.1), (0.0, 1.0), (20.0, 100.0), (NAN, NAN), (-INF, 0.0), (INF, INF),
                                   (-4000.0, 0.0), (4000.0, INF)])
def test_db_to_linear_cells(db, x):
    out = olvanta.sar_db_to_linear(np.full((2, 2), db))
    if np.isnan(x):
        assert np.isnan(out).all()
    else:
        np.testing.assert_allclose(out, x, rtol=1e-15)


def test_decibels_on_real_backscatter(sentinel1):
    vv = sentinel1["vv"]
    db = olvanta.sar_linear_to_db(vv, cell_size=10.0)
    with np.errstate(all="ignore"):
        ref = 10.0 * np.log10(vv)
    assert_same(db, ref, rtol=1e-14)
    assert np.isnan(db).sum() == np.isnan(vv).sum() > 0
    back = olvanta.sar_db_to_linear(db)
    assert_same(back, vv, rtol=1e-12)
    assert_same(back, 10.0 ** (db / 10.0), rtol=1e-15)


@pytest.mark.parametrize("values, threshold, water_above, expected", [
    ([-20.0, -15.0, -10.0, NAN], -15.0, False, [1, 0, 0, 255]),
    ([0.1, 0.2, 0.3, NAN], 0.2, True, [0, 0, 1, 255]),
    ([-INF, INF, -1e300, 1e300], 0.0, False, [1, 0, 1, 0]),
    ([-INF, INF, -1e300, 1e300], 0.0, True, [0, 1, 0, 1]),
    ([1.0, -1.0, NAN, 0.0], NAN, False, [0, 0, 255, 0]),   # nothing compares below NaN
])
def test_water_mask_cells(values, threshold, water_above, expected):
    out = olvanta.sar_water_mask(np.array([values]), threshold, water_above)
    assert out.dtype == np.uint8
    np.testing.assert_array_equal(out, [expected])


def test_water_mask_on_real_backscatter_and_index(sentinel1):
    db = olvanta.sar_linear_to_db(sentinel1["vv"])
    t = float(np.nanpercentile(db, 5))
    mask = olvanta.sar_water_mask(db, t)
    ref = np.where(np.isnan(db), 255, (db < t).astype(np.uint8))
    np.testing.assert_array_equal(mask, ref)
    assert (mask == 255).sum() == np.isnan(db).sum() > 0
    index = olvanta.sar_dual_pol_water_index(sentinel1["vv"], sentinel1["vh"])
    mask = olvanta.sar_water_mask(index, 0.9, water_above=True)
    np.testing.assert_array_equal(mask, np.where(np.isnan(index), 255, (index > 0.9).astype(np.uint8)))


def test_dual_pol_index_is_the_normalised_difference(sentinel1):
    vv, vh = sentinel1["vv"], sentinel1["vh"]
    out = olvanta.sar_dual_pol_water_index(vv, vh, cell_size=10.0)
    assert_same(out, nd(vv, vh))
    np.testing.assert_array_equal(out, olvanta.normalized_diff(vv, vh))


# ---- SAR: Lee filter ----------------------------------------------------------------

def lee_reference(img, window, looks):
    """Straight from the definition: window sums over the valid cells of the window
    clipped at the grid edges (zero padding contributes nothing), then the Lee weight."""
    h = window // 2
    valid = ~np.isnan(img)
    v = np.where(valid, img, 0.0)
    pv, pm = np.pad(v, h), np.pad(valid.astype(np.float64), h)
    rows, cols = img.shape
    n = np.zeros(img.shape)
    s = np.zeros(img.shape)
    q = np.zeros(img.shape)
    for dr in range(2 * h + 1):
        for dc in range(2 * h + 1):
            win = (slice(dr, dr + rows), slice(dc, dc + cols))
            n += pm[win]
            s += pv[win]
            q += pv[win] ** 2
    cu2 = 1.0 / looks
    with np.errstate(all="ignore"):
        m = s / n
        var = np.maximum(q / n - m * m, 0.0)
        ci2 = var / (m * m)
        w = np.where(cu2 >= ci2, 0.0, 1.0 - cu2 / ci2)
        out = np.where((n >= 2) & (m != 0), m + (img - m) * w, m)
    out[~valid] = NAN
    return out


def test_lee_hand_worked_corner():
    img = np.arange(1.0, 10.0).reshape(3, 3)
    # Corner window {1, 2, 4, 5}: n 4, mean 3, mean square 11.5, variance 2.5, Ci^2 = 2.5/9.
    out = olvanta.sar_lee_filter(img, 3, 10.0)
    w = 1.0 - 0.1 / (2.5 / 9.0)
    assert out[0, 0] == pytest.approx(3.0 + (1.0 - 3.0) * w, rel=1e-14)  # 1.72
    assert out[0, 0] == pytest.approx(1.72, rel=1e-14)
    assert out[1, 1] == pytest.approx(5.0, rel=1e-15)                     # the centre is the mean
    # With one look the speckle variance exceeds the window's: every cell is its window mean.
    np.testing.assert_allclose(olvanta.sar_lee_filter(img, 3, 1.0),
                               [[3.0, 3.5, 4.0], [4.5, 5.0, 5.5], [6.0, 6.5, 7.0]], rtol=1e-15)


def test_lee_constant_image_is_unchanged():
    img = np.full((9, 11), 3.7)
    img[4, 5] = NAN
    out = olvanta.sar_lee_filter(img, 5, 2.0)
    np.testing.assert_allclose(out[~np.isnan(img)], 3.7, rtol=1e-15)
    assert np.isnan(out[4, 5]) and np.isnan(out).sum() == 1


def test_lee_many_looks_keeps_the_input_few_looks_gives_the_mean():
    rng = np.random.default_rng(5)
    img = rng.gamma(1.0, 0.1, (40, 40))
    np.testing.assert_allclose(olvanta.sar_lee_filter(img, 7, 1e12), img, rtol=1e-9, atol=1e-11)
    means = lee_reference(img, 7, 1e-9)
    np.testing.assert_allclose(olvanta.sar_lee_filter(img, 7, 1e-9), means, rtol=1e-12)


def test_lee_lonely_and_zero_mean_cells():
    img = np.full((5, 5), NAN)
    img[2, 2] = 4.0                      # alone in its window: n = 1, result = the value
    img[0, 0], img[0, 1] = 1.0, -1.0     # mean 0: the result is the mean
    out = olvanta.sar_lee_filter(img, 3, 1.0)
    assert out[2, 2] == 4.0
    assert out[0, 0] == 0.0 and out[0, 1] == 0.0
    assert np.isnan(out).sum() == 22
    np.testing.assert_array_equal(olvanta.sar_lee_filter(np.zeros((4, 4))), np.zeros((4, 4)))


@pytest.mark.parametrize("window, looks", [(3, 1.0), (7, 1.0), (7, 4.4), (11, 0.5), (21, 2.0)])
def test_lee_matches_reference_on_real_backscatter(sentinel1, window, looks):
    vv = np.ascontiguousarray(sentinel1["vv"][:200, -260:])  # includes the swath border (NaN)
    assert np.isnan(vv).any()
    out = olvanta.sar_lee_filter(vv, window, looks, 10.0)
    assert_same(out, lee_reference(vv, window, looks), rtol=1e-10)


def test_lee_dark_water_next_to_a_bright_target():
    # Window sums hold only the window's own values: the 1e9 scatterer leaves no
    # rounding residue in the dark windows around and below it.
    rng = np.random.default_rng(11)
    img = rng.gamma(1.0, 1e-3, (60, 50))
    img[20, 25] = 1e9
    out = olvanta.sar_lee_filter(img, 5, 1.0)
    ref = lee_reference(img, 5, 1.0)
    assert_same(out, ref, rtol=1e-10)
    far = np.ones(img.shape, bool)
    far[18:23, 23:28] = False
    assert np.abs(out[far]).max() < 0.1


@pytest.mark.parametrize("shape", [(1, 1), (1, 9), (9, 1), (2, 2), (4, 3)])
def test_lee_tiny_grids_clip_the_window(shape):
    rng = np.random.default_rng(6)
    img = rng.uniform(0.5, 2.0, shape)
    for window in (3, 7):
        assert_same(olvanta.sar_lee_filter(img, window, 3.0), lee_reference(img, window, 3.0), rtol=1e-12)


@pytest.mark.parametrize("shape", [(0, 0), (0, 5), (5, 0)])
def test_sar_tools_on_empty_grids(shape):
    img = np.zeros(shape)
    for out in (olvanta.sar_lee_filter(img), olvanta.sar_linear_to_db(img), olvanta.sar_db_to_linear(img),
                olvanta.sar_water_mask(img, 0.0), olvanta.sar_dual_pol_water_index(img, img)):
        assert out.shape == shape


def test_lee_window_larger_than_the_grid_is_the_whole_grid():
    rng = np.random.default_rng(8)
    img = rng.gamma(2.0, 1.0, (12, 9))
    img[3, 3] = NAN
    ref = lee_reference(img, 25, 5.0)
    assert_same(olvanta.sar_lee_filter(img, 25, 5.0), ref, rtol=1e-12)
    # A window size near the integer limit clips to the same whole-grid window.
    assert_same(olvanta.sar_lee_filter(img, 2**64 - 1, 5.0), ref, rtol=1e-12)


def test_lee_infinities_spoil_their_windows_like_the_reference():
    rng = np.random.default_rng(9)
    img = rng.gamma(2.0, 1.0, (15, 15))
    img[3, 3], img[10, 11] = INF, -INF
    out = olvanta.sar_lee_filter(img, 3, 1.0)
    assert_same(out, lee_reference(img, 3, 1.0), rtol=1e-12)
    assert np.isfinite(out[8:, :6]).all()


@pytest.mark.parametrize("window", [0, 1, 2, 4, 8, 100])
def test_lee_window_size_errors(window):
    with pytest.raises(ValueError) as e:
        olvanta.sar_lee_filter(np.ones((5, 5)), window)
    assert str(e.value) == "window_size must be an odd number >= 3"


@pytest.mark.parametrize("looks", [0.0, -0.0, -1.0, -INF, NAN])
def test_lee_looks_errors(looks):
    with pytest.raises(ValueError) as e:
        olvanta.sar_lee_filter(np.ones((5, 5)), 3, looks)
    assert str(e.value) == "looks (ENL) must be positive"


def test_lee_argument_kinds():
    img = np.ones((5, 5))
    with pytest.raises(OverflowError, match="window_size"):
        olvanta.sar_lee_filter(img, -3)
    with pytest.raises(TypeError, match="window_size"):
        olvanta.sar_lee_filter(img, 3.0)
    with pytest.raises(TypeError, match="image"):
        olvanta.sar_lee_filter(img.astype(np.float32))
    np.testing.assert_array_equal(olvanta.sar_lee_filter(img, window_size=np.int64(3), looks=2),
                                  olvanta.sar_lee_filter(img, 3, 2.0))
