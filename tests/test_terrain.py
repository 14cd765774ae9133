"""Slope, aspect, northness/eastness, hillshade and multidirectional hillshade."""
import shutil
import subprocess

import numpy as np
import pytest

import olvanta
from conftest import DEMS, data_path

NAN = np.nan


def plane(fn, shape=(6, 7)):
    return np.fromfunction(fn, shape, dtype=np.float64)


def interior(a):
    return a[1:-1, 1:-1]


def border(a):
    return np.concatenate([a[0], a[-1], a[:, 0], a[:, -1]])


# ---- hand-worked planes ---------------------------------------------------

@pytest.mark.parametrize("fn, cell, slope_deg, slope_pct, aspect", [
    (lambda r, c: 10.0 * c, 10.0, 45.0, 100.0, 270.0),    # rising east, falls west
    (lambda r, c: -10.0 * c, 10.0, 45.0, 100.0, 90.0),    # rising west, falls east
    (lambda r, c: 1.0 * r, 1.0, 45.0, 100.0, 0.0),        # rising south: north-facing
    (lambda r, c: -1.0 * r, 1.0, 45.0, 100.0, 180.0),     # rising north: south-facing
    (lambda r, c: 0.0 * r + 7.0, 30.0, 0.0, 0.0, -1.0),   # horizontal: flat
])
def test_planes(fn, cell, slope_deg, slope_pct, aspect):
    z = plane(fn)
    s = olvanta.slope(z, cell)
    np.testing.assert_allclose(interior(s), slope_deg, atol=1e-12)
    assert np.isnan(border(s)).all()
    np.testing.assert_allclose(interior(olvanta.slope(z, cell, "percent")), slope_pct, atol=1e-12)
    a = olvanta.aspect_degrees(z, cell)
    np.testing.assert_allclose(interior(a), aspect, atol=1e-12)
    assert (border(a) == -1).all()


@pytest.mark.parametrize("units, expected", [
    ("degrees", 45.0), ("percent", 100.0), ("pct", 100.0),
    ("PERCENT", 45.0), ("Pct", 45.0), ("radians", 45.0), ("", 45.0),
])
def test_slope_units_words(units, expected):
    z = plane(lambda r, c: 10.0 * c)
    np.testing.assert_allclose(interior(olvanta.slope(z, 10.0, units)), expected, atol=1e-12)


def test_northness_eastness_of_planes_and_flats():
    z = plane(lambda r, c: -3.0 * c)  # falls east: aspect 90
    np.testing.assert_allclose(interior(olvanta.northness_compute(z)), 0.0, atol=1e-15)
    np.testing.assert_allclose(interior(olvanta.eastness_compute(z)), 1.0, atol=1e-15)
    assert np.isnan(border(olvanta.northness_compute(z))).all()
    flat = np.full((5, 5), 3.0)
    assert np.isnan(olvanta.northness_compute(flat)).all()
    assert np.isnan(olvanta.eastness_compute(flat)).all()


def test_cone_aspect_points_downhill_outwards():
    r, c = np.mgrid[0:21, 0:21].astype(float)
    z = -np.hypot(r - 10, c - 10)  # peak at the centre
    a = olvanta.aspect_degrees(z)
    assert a[2, 10] == pytest.approx(0.0)      # north of the peak faces north
    assert a[10, 18] == pytest.approx(90.0)    # east faces east
    assert a[18, 10] == pytest.approx(180.0)
    assert a[10, 2] == pytest.approx(270.0)
    assert a[3, 17] == pytest.approx(45.0)


def test_missing_cell_spoils_itself_and_its_neighbours():
    z = plane(lambda r, c: r * 2.0 + c, (7, 7))
    z[3, 3] = NAN
    s, a, h, m = (olvanta.slope(z), olvanta.aspect_degrees(z), olvanta.hillshade_compute(z),
                  olvanta.multidirectional_hillshade(z))
    near = np.zeros((7, 7), bool)
    near[2:5, 2:5] = True
    assert np.isnan(s[near]).all() and (a[near] == -1).all() and (h[near] == 0).all() and (m[near] == 0).all()
    inner = np.zeros((7, 7), bool)
    inner[1:-1, 1:-1] = True
    ok = inner & ~near
    assert np.isfinite(s[ok]).all() and (a[ok] >= 0).all() and (h[ok] > 0).all()


def test_all_nan_and_infinities_do_not_crash():
    nan = np.full((6, 6), NAN)
    assert np.isnan(olvanta.slope(nan)).all()
    assert (olvanta.hillshade_compute(nan) == 0).all()
    z = np.ones((6, 6))
    z[2, 2] = np.inf
    s = olvanta.slope(z)
    assert s[2, 2] != s[2, 2] or s[2, 2] >= 0  # defined (NaN or a number), no crash
    assert np.isfinite(s[4, 4])


def test_zero_cell_size_divides_by_zero_as_documented():
    z = plane(lambda r, c: 1.0 * c + 2.0 * r)
    np.testing.assert_allclose(interior(olvanta.slope(z, 0.0)), 90.0)
    s = olvanta.slope(plane(lambda r, c: 1.0 * c), 0.0)  # Gy == 0: 0/0
    assert np.isnan(interior(s)).all()
    np.testing.assert_allclose(interior(olvanta.aspect_degrees(z, 0.0)), interior(olvanta.aspect_degrees(z, 1.0)))


def test_negative_cell_size_uses_its_magnitude():
    z = plane(lambda r, c: 10.0 * c)
    np.testing.assert_array_equal(olvanta.slope(z, -10.0), olvanta.slope(z, 10.0))


# ---- hillshade --------------------------------------------------------------

def test_hillshade_flat_plane():
    flat = np.full((5, 6), 12.0)
    for f in (olvanta.hillshade_compute, olvanta.multidirectional_hillshade):
        h = f(flat)
        assert (interior(h) == 180.0).all()  # round(cos 45 * 255)
        assert (border(h) == 0).all()


def test_hillshade_facing_and_away_from_the_light():
    s = 1 / np.sqrt(2)
    nw_facing = plane(lambda r, c: 8 * s * (r + c))      # rises to the south-east, falls north-west
    se_facing = plane(lambda r, c: -8 * s * (r + c))
    assert (interior(olvanta.hillshade_compute(nw_facing, 8.0)) == 255).all()
    assert (interior(olvanta.hillshade_compute(se_facing, 8.0)) == 0).all()
    assert (interior(olvanta.hillshade_compute(nw_facing, 8.0, 135.0)) == 0).all()
    assert (interior(olvanta.hillshade_compute(se_facing, 8.0, 135.0)) == 255).all()


@pytest.mark.parametrize("altitude, expected", [
    (90.0, 180.0),   # overhead: cos S alone, round(0.7071 * 255)
    (0.0, 128.0),    # horizon: sin S cos(A - E) = 0.7071 * cos(135 - 180 deg) = 0.5 -> 127.5 rounds up
    (89.0, 183.0),
    (-10.0, 94.0),   # used unchanged: cos 100 deg cos S + sin 100 deg sin S cos 45 deg
])
def test_hillshade_sun_altitudes(altitude, expected):
    z = plane(lambda r, c: 1.0 * c)  # slope 45 deg, falling west
    h = interior(olvanta.hillshade_compute(z, 1.0, 315.0, altitude))
    assert (h == expected).all()


def test_hillshade_matches_formula_on_random_surface():
    rng = np.random.default_rng(11)
    z = rng.random((30, 40)) * 20
    cs, az, alt = 5.0, 300.0, 30.0
    h = olvanta.hillshade_compute(z, cs, az, alt)
    p, q = horn(z, cs)
    s = np.arctan(np.hypot(p, q))
    e = np.where((np.abs(p) < 1e-10) & (np.abs(q) < 1e-10), 0.0, np.mod(np.arctan2(q, -p), 2 * np.pi))
    zen, a = np.radians(90 - alt), np.radians(360 - az + 90)
    v = np.clip(np.cos(zen) * np.cos(s) + np.sin(zen) * np.sin(s) * np.cos(a - e), 0, 1)
    expected = np.floor(v * 255 + 0.5)
    np.testing.assert_array_equal(interior(h), expected)


def test_multidirectional_is_symmetric_under_mirroring():
    z = plane(lambda r, c: 3.0 * r + 1.5 * c, (8, 9))
    m = olvanta.multidirectional_hillshade(z, 2.0)
    np.testing.assert_array_equal(m, olvanta.multidirectional_hillshade(np.ascontiguousarray(z[::-1]), 2.0)[::-1])
    np.testing.assert_array_equal(m, olvanta.multidirectional_hillshade(np.ascontiguousarray(z[:, ::-1]), 2.0)[:, ::-1])


def test_multidirectional_matches_formula_on_random_surface():
    rng = np.random.default_rng(5)
    z = rng.random((25, 35)) * 10
    m = olvanta.multidirectional_hillshade(z, 2.0)
    p, q = horn(z, 2.0)
    s = np.arctan(np.hypot(p, q))
    e = np.where((np.abs(p) < 1e-10) & (np.abs(q) < 1e-10), 0.0, np.mod(np.arctan2(q, -p), 2 * np.pi))
    zen = np.radians(45.0)
    num = den = 0
    for a in np.radians([450, 390, 330, 270, 210, 150]):
        t = a - e
        term = np.maximum(0, np.cos(zen) * np.cos(s) + np.sin(zen) * np.sin(s) * np.cos(t))
        w = 1 + np.cos(t + np.pi / 2) ** 2
        num, den = num + w * term, den + w
    expected = np.floor(np.minimum(num / den, 1) * 255 + 0.5)
    np.testing.assert_allclose(interior(m), expected, atol=1)  # rounding ties may flip by one
    assert np.mean(interior(m) == expected) > 0.999


# ---- reference on real DEMs ---------------------------------------------------

def horn(z, cs):
    """Horn gradient of the interior as (p, q): east-minus-west and south-minus-north over 8 L."""
    z1, z2, z3 = z[:-2, :-2], z[:-2, 1:-1], z[:-2, 2:]
    z4, z6 = z[1:-1, :-2], z[1:-1, 2:]
    z7, z8, z9 = z[2:, :-2], z[2:, 1:-1], z[2:, 2:]
    gx = (z3 + 2 * z6 + z9) - (z1 + 2 * z4 + z7)
    gy = (z7 + 2 * z8 + z9) - (z1 + 2 * z2 + z3)
    return gx / (8 * cs), gy / (8 * cs)


def test_slope_and_aspect_match_numpy_horn_on_real_dems(real_dem):
    name, z, cs = real_dem
    p, q = horn(z, cs)
    s = np.degrees(np.arctan(np.hypot(p, q)))
    got = olvanta.slope(z, cs)
    np.testing.assert_allclose(interior(got), s, rtol=1e-12, atol=1e-12)  # NaN where the window touches NaN
    a = np.degrees(np.mod(np.arctan2(-p, q), 2 * np.pi))
    flat = (np.abs(p * 8 * cs) < 1e-10) & (np.abs(q * 8 * cs) < 1e-10)
    a = np.where(flat | np.isnan(a), -1.0, a)
    np.testing.assert_allclose(interior(olvanta.aspect_degrees(z, cs)), a, rtol=1e-12, atol=1e-9)


GDAL = shutil.which("gdaldem")


@pytest.mark.skipif(GDAL is None, reason="gdaldem (Debian gdal-bin) not installed")
@pytest.mark.parametrize("name", ["tujunga", "mandakini", "bs28"])
def test_agrees_with_gdaldem_on_real_dems(name, tmp_path):
    rasterio = pytest.importorskip("rasterio")
    src = data_path(DEMS[name])
    with rasterio.open(src) as ds:
        z = ds.read(1).astype(np.float64)
        cs = abs(ds.transform.a)
        if ds.nodata is not None:
            z[z == ds.nodata] = np.nan

    def gdaldem(mode, *args):
        out = tmp_path / f"{mode}.tif"
        subprocess.run([GDAL, mode, str(src), str(out), "-q", *args], check=True)
        with rasterio.open(out) as ds:
            return ds.read(1).astype(np.float64), ds.nodata

    ref, nd = gdaldem("slope")
    ours = olvanta.slope(z, cs)
    ok = np.isfinite(ours) & (ref != nd)
    assert ok.sum() > 0.4 * z.size
    np.testing.assert_allclose(ours[ok], ref[ok], rtol=1e-4, atol=2e-3)  # GDAL works in float32
    ref, nd = gdaldem("aspect", "-zero_for_flat")
    ours = olvanta.aspect_degrees(z, cs)
    ok = (ours >= 0) & (ref != nd) & (ref != 0)
    d = np.abs(ours[ok] - ref[ok])
    assert np.minimum(d, 360 - d).max() < 0.05  # float32 sums in GDAL on gentle slopes
    ref, nd = gdaldem("hillshade")  # GDAL scales to 1..255: 1 + 254 v, truncated
    ours = olvanta.hillshade_compute(z, cs)
    ok = (ref != nd) & (ours > 0)
    assert np.abs(ours[ok] / 255 - (ref[ok] - 1) / 254).max() < 1.01 / 254 + 0.5 / 255
