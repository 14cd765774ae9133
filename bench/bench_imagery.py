"""Spectral indices vs the same NumPy expression and numexpr; the Lee filter vs a
scipy.ndimage.uniform_filter implementation; each with the copy floor.

Inputs: 'tujunga' stands for the native-size real scenes here (Sentinel-2 10 m bands,
1098 x 1098; Sentinel-1 VV, 837 x 1280); 'large' mirror-tiles them to >= 25 M cells.
"""
import numpy as np

import olvanta
from common import DATA, report, tile_mirror

S2 = "optical/sentinel2_l2a_S2A_29RKH_20200219/"
S1 = "sar/sentinel1_grd_iw_S1A_20180716_02792A/iw-vv.tiff"
_cache = {}


def _read(rel, shape=None):
    import rasterio

    with rasterio.open(DATA / rel) as src:
        a = src.read(1, out_shape=shape).astype(np.float64)
        if src.nodata is not None:
            a[a == src.nodata] = np.nan
        return a


def bands(name):
    """Sentinel-2 reflectance bands on the 10 m grid (20 m bands read up to it)."""
    key = ("s2", name)
    if key not in _cache:
        out = {}
        for k, b in {"blue": "B02", "green": "B03", "red": "B04", "nir": "B08", "swir": "B11",
                     "red_edge": "B05"}.items():
            a = _read(S2 + b + ".tif", (1098, 1098)) / 10000.0
            out[k] = tile_mirror(a, 25_000_000) if name == "large" else np.ascontiguousarray(a)
        _cache[key] = out
    return _cache[key]


def backscatter(name):
    """Sentinel-1 VV as uncalibrated linear power (DN^2), swath border as NaN."""
    key = ("s1", name)
    if key not in _cache:
        dn = _read(S1)
        dn[dn == 0] = np.nan
        p = dn * dn
        _cache[key] = tile_mirror(p, 25_000_000) if name == "large" else np.ascontiguousarray(p)
    return _cache[key]


def numpy_guarded(num, den):
    with np.errstate(all="ignore"):
        return np.where(np.abs(den) < 1e-10, np.nan, num / den)


def numpy_msavi(n, r):
    with np.errstate(all="ignore"):
        b = 2.0 * n + 1.0
        disc = b * b - 8.0 * (n - r)
        return np.where(disc < 0, np.nan, (b - np.sqrt(disc)) / 2.0)


# case -> (olvanta call, band names, NumPy expression, numexpr expression)
INDEX_CASES = {
    "ndvi_compute": (olvanta.ndvi_compute, ("nir", "red"),
                     lambda n, r: numpy_guarded(n - r, n + r),
                     "where(abs(nir + red) < 1e-10, nan, (nir - red) / (nir + red))"),
    "savi_compute": (olvanta.savi_compute, ("nir", "red"),
                     lambda n, r: numpy_guarded(1.5 * (n - r), n + r + 0.5),
                     "where(abs(nir + red + 0.5) < 1e-10, nan, 1.5 * (nir - red) / (nir + red + 0.5))"),
    "evi_compute": (olvanta.evi_compute, ("nir", "red", "blue"),
                    lambda n, r, b: numpy_guarded(2.5 * (n - r), n + 6.0 * r - 7.5 * b + 1.0),
                    "where(abs(nir + 6.0 * red - 7.5 * blue + 1.0) < 1e-10, nan, "
                    "2.5 * (nir - red) / (nir + 6.0 * red - 7.5 * blue + 1.0))"),
    "bsi_compute": (olvanta.bsi_compute, ("swir", "nir", "red", "blue"),
                    lambda s, n, r, b: numpy_guarded((s + r) - (n + b), (s + r) + (n + b)),
                    "where(abs((swir + red) + (nir + blue)) < 1e-10, nan, "
                    "((swir + red) - (nir + blue)) / ((swir + red) + (nir + blue)))"),
    "reci_compute": (olvanta.reci_compute, ("nir", "red_edge"),
                     lambda n, e: numpy_guarded(n, e) - 1.0,
                     "where(abs(red_edge) < 1e-10, nan, nir / red_edge - 1.0)"),
    "msavi_compute": (olvanta.msavi_compute, ("nir", "red"), numpy_msavi,
                      "where((2 * nir + 1) ** 2 - 8 * (nir - red) < 0, nan, "
                      "(2 * nir + 1 - sqrt((2 * nir + 1) ** 2 - 8 * (nir - red))) / 2)"),
}


def lee_scipy(img, window=7, looks=1.0):
    """The Lee filter from box sums by scipy.ndimage.uniform_filter over the valid cells."""
    from scipy.ndimage import uniform_filter

    valid = ~np.isnan(img)
    v = np.where(valid, img, 0.0)
    k = float(window * window)
    n = uniform_filter(valid.astype(np.float64), window, mode="constant") * k
    s = uniform_filter(v, window, mode="constant") * k
    q = uniform_filter(v * v, window, mode="constant") * k
    cu2 = 1.0 / looks
    with np.errstate(all="ignore"):
        m = s / n
        var = np.maximum(q / n - m * m, 0.0)
        ci2 = var / (m * m)
        w = np.where(cu2 >= ci2, 0.0, 1.0 - cu2 / ci2)
        out = np.where((n >= 2) & (m != 0), m + (img - m) * w, m)
    out[~valid] = np.nan
    return out


def run(inputs, repeat):
    try:
        import numexpr
    except ImportError:
        numexpr = None
    for name in inputs:
        b = bands(name)
        floor = {"numpy copy (floor)": lambda: b["nir"].copy()}
        for case, (fn, params, np_expr, ne_expr) in INDEX_CASES.items():
            args = [b[p] for p in params]
            peers = {"numpy": lambda: np_expr(*args)}
            if numexpr is not None:
                local = {p: b[p] for p in params}
                peers["numexpr"] = lambda: numexpr.evaluate(ne_expr, local_dict=local, global_dict={"nan": np.nan})
            peers.update(floor)
            report(case, name, lambda: fn(*args), peers, repeat)
        p = backscatter(name)
        report("sar_lee_filter w7", name, lambda: olvanta.sar_lee_filter(p, 7, 1.0),
               {"scipy uniform_filter": lambda: lee_scipy(p, 7, 1.0), "numpy copy (floor)": lambda: p.copy()},
               repeat)
        report("sar_linear_to_db", name, lambda: olvanta.sar_linear_to_db(p),
               {"numpy": lambda: np.where(p > 0, 10.0 * np.log10(np.where(p > 0, p, 1.0)), np.nan),
                "numpy copy (floor)": lambda: p.copy()}, repeat)
