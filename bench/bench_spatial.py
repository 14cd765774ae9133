"""Spatial analysis against its peers, on real Sentinel-2 bands (and points drawn from them).

- IDW and nearest neighbour, 10^4 points: nearest vs scipy cKDTree.query (all cores) and
  griddata(method="nearest"). IDW weighs every point in every cell (N rows cols work), so its
  grid is smaller than the nearest-neighbour one; its peers do that same sum directly, over
  blocks of cells: NumPy broadcasting, and numexpr (all threads) for the weights with the two
  sums as one BLAS product. griddata(method="linear") is listed too, as the usual gridding
  peer, though it is a different (local, Delaunay) method. A second IDW row runs olvanta on the
  full 2000^2 grid and times the direct-sum peers on 20 of its rows, scaled to 2000.
- k-means (k = 5, 10 iterations from the same quantile centroids) vs scikit-learn KMeans
  (Lloyd) on the NIR band.
- Patch labelling (8-connected) vs scipy.ndimage.label, two jobs. "mask": one class, NDVI above
  its 60th percentile; olvanta gets 1.0 there and NaN elsewhere, scipy the bool mask. "classes":
  NDVI cut at its quintiles into classes 1..5 (NaN where NDVI is undefined); olvanta labels every
  class in one call, scipy labels each class's mask and shifts its labels past the previous
  classes' (the same partition; scipy numbers patches class by class).
- GLCM contrast (radius 3, 32 levels, 4 pooled directions) on a 1000 x 1000 band vs
  scikit-image graycomatrix + graycoprops per window; scikit-image has no moving-window form,
  so it runs on the first row of windows and its time is scaled by the number of rows.

Inputs: 'tujunga' stands for the native-size scenes (1098 x 1098 bands, 2000^2 nearest grid,
500^2 IDW grid); 'large' mirror-tiles the NIR band to >= 25 M cells for k-means and labelling.
"""
import time

import numpy as np

import olvanta
from common import DATA, measure, report, tile_mirror

S2 = "optical/sentinel2_l2a_S2A_29RKH_20200219/"
_cache = {}


def _read(rel):
    import rasterio

    with rasterio.open(DATA / rel) as src:
        a = src.read(1).astype(np.float64)
        if src.nodata is not None:
            a[a == src.nodata] = np.nan
        return np.ascontiguousarray(a)


def nir(name):
    if ("nir", name) not in _cache:
        a = _read(S2 + "B08.tif")
        _cache[("nir", name)] = tile_mirror(a, 25_000_000) if name == "large" else a
    return _cache[("nir", name)]


def _ndvi():
    red = _read(S2 + "B04.tif")
    n = _read(S2 + "B08.tif")
    with np.errstate(all="ignore"):
        return (n - red) / (n + red)


def mask(name):
    """NDVI above its 60th percentile as 1.0, elsewhere NaN (olvanta) and as bool (scipy)."""
    if ("mask", name) not in _cache:
        ndvi = _ndvi()
        with np.errstate(all="ignore"):
            m = ndvi > np.nanpercentile(ndvi, 60)
        if name == "large":
            m = tile_mirror(m.astype(np.float64), 25_000_000) > 0.5
        _cache[("mask", name)] = (np.ascontiguousarray(np.where(m, 1.0, np.nan)), m)
    return _cache[("mask", name)]


def classes(name):
    """NDVI cut at its quintiles into classes 1.0 .. 5.0, NaN where NDVI is undefined."""
    if ("classes", name) not in _cache:
        ndvi = _ndvi()
        edges = np.nanpercentile(ndvi, [20, 40, 60, 80])
        c = np.where(np.isfinite(ndvi), np.digitize(ndvi, edges) + 1.0, np.nan)
        if name == "large":
            c = tile_mirror(c, 25_000_000)
        _cache[("classes", name)] = np.ascontiguousarray(c)
    return _cache[("classes", name)]


def scipy_label_classes(c, structure):
    """Every class of a class raster labelled with scipy: per class, labels shifted past the last."""
    from scipy import ndimage

    out = np.zeros(c.shape, np.int32)
    total = 0
    for v in np.unique(c[np.isfinite(c)]):
        lab, k = ndimage.label(c == v, structure=structure)
        lab[lab > 0] += total
        out += lab
        total += k
    return out, total


def idw_direct(xy, v, q, power=2.0, block=512):
    """IDW by the direct sum over all points, NumPy broadcasting over blocks of cells."""
    out = np.empty(len(q))
    vv = np.column_stack([np.ones(len(v)), v[:, 0]])
    for b in range(0, len(q), block):
        qb = q[b:b + block]
        d2 = (qb[:, :1] - xy[:, 0]) ** 2
        d2 += (qb[:, 1:] - xy[:, 1]) ** 2
        w = 1.0 / d2 if power == 2.0 else d2 ** (-power / 2)
        s = w @ vv
        out[b:b + block] = s[:, 1] / s[:, 0]
    return out


def idw_numexpr(xy, v, q, block=512):
    """IDW (power 2) by the direct sum: numexpr (all threads) for the weights, BLAS for the sums."""
    import numexpr as ne

    out = np.empty(len(q))
    vv = np.column_stack([np.ones(len(v)), v[:, 0]])
    px, py = xy[:, 0], xy[:, 1]
    for b in range(0, len(q), block):
        qx, qy = q[b:b + block, :1], q[b:b + block, 1:]
        w = ne.evaluate("1.0 / ((qx - px) ** 2 + (qy - py) ** 2)")
        s = w @ vv
        out[b:b + block] = s[:, 1] / s[:, 0]
    return out


def _has(module):
    import importlib.util

    return importlib.util.find_spec(module) is not None


def points(grid, n=10_000):
    """n points spread over a grid x grid extent, valued by the NIR band at their position."""
    rng = np.random.default_rng(0)
    b = nir("tujunga")
    xy = rng.uniform(0, grid, (n, 2))
    r = np.minimum((xy[:, 1] / grid * b.shape[0]).astype(int), b.shape[0] - 1)
    c = np.minimum((xy[:, 0] / grid * b.shape[1]).astype(int), b.shape[1] - 1)
    v = np.nan_to_num(b[r, c], nan=0.0)[:, None].copy()
    return xy, v


def centres(grid):
    r, c = np.mgrid[0:grid, 0:grid]
    return np.column_stack([(c + 0.5).ravel(), (grid - r - 0.5).ravel()])


def quantile_start(x, k):
    s = np.sort(x)
    n = len(s)
    return np.array([s[min(n // (2 * k) + (j * n) // k, n - 1)] for j in range(k)])


def run(inputs, repeat):
    from scipy import ndimage
    from scipy.interpolate import griddata
    from scipy.spatial import cKDTree

    if "tujunga" in inputs:
        g = 2000
        xy, v = points(g)
        q = centres(g)
        report("nearest 1e4 pts -> 2000^2", "s2", lambda: olvanta.nearest_neighbor_interpolation(xy, v, g, g),
               {"scipy cKDTree": lambda: v[cKDTree(xy).query(q, workers=-1)[1], 0].reshape(g, g),
                "griddata nearest": lambda: griddata(xy, v[:, 0], q, method="nearest").reshape(g, g)},
               max(1, repeat // 2))
        g = 500
        xy, v = points(g)
        q = centres(g)
        report("idw 1e4 pts -> 500^2", "s2", lambda: olvanta.idw_interpolation(xy, v, g, g),
               {"numpy direct sum": lambda: idw_direct(xy, v, q).reshape(g, g),
                **({"numexpr+BLAS sum": lambda: idw_numexpr(xy, v, q).reshape(g, g)} if _has("numexpr") else {}),
                "griddata linear": lambda: griddata(xy, v[:, 0], q, method="linear").reshape(g, g)}, 1)

    for name in inputs:
        from sklearn.cluster import KMeans

        b = nir(name)
        x = b[np.isfinite(b)].reshape(-1, 1)
        init = quantile_start(x[:, 0], 5).reshape(-1, 1)
        report("kmeans k=5, 10 iterations", name, lambda: olvanta.kmeans_compute(b, k=5, max_iterations=10),
               {"sklearn KMeans": lambda: KMeans(5, init=init, n_init=1, max_iter=10, tol=0.0,
                                                 algorithm="lloyd").fit(x).labels_}, max(1, repeat // 2))
        m, mb = mask(name)
        report("label patches 8-conn mask", name, lambda: olvanta.label_patches_compute(m),
               {"scipy ndimage.label": lambda: ndimage.label(mb, structure=np.ones((3, 3)))}, repeat)
        c = classes(name)
        report("label patches 8-conn classes", name, lambda: olvanta.label_patches_compute(c),
               {"scipy label per class": lambda: scipy_label_classes(c, np.ones((3, 3)))}, repeat)

    if "tujunga" in inputs:
        idw_full_grid()
        glcm(repeat)


def idw_full_grid(rows=20):
    """IDW of 10^4 points on the full 2000^2 grid: olvanta on the whole grid (once), the direct-sum
    peers on its first `rows` rows, their time scaled by 2000 / rows (the sum is the same per row)."""
    g = 2000
    xy, v = points(g)
    q = centres(g)[: rows * g]
    tmin, tmed, mem = measure(lambda: olvanta.idw_interpolation(xy, v, g, g), 1)
    print(f"  {'idw 1e4 pts -> 2000^2':<28} {'s2':<9} {'olvanta':<16} min {tmin*1e3:9.0f} ms  "
          f"peak {mem:8.1f} MiB")
    peers = {"numpy direct sum": lambda: idw_direct(xy, v, q)}
    if _has("numexpr"):
        peers["numexpr+BLAS sum"] = lambda: idw_numexpr(xy, v, q)
    for name, fn in peers.items():
        t = min(_time(fn) for _ in range(2)) * g / rows
        print(f"  {'idw 1e4 pts -> 2000^2':<28} {'s2':<9} {name:<16} est {t*1e3:9.0f} ms for "
              f"2000 rows ({rows} timed) {t / tmin:8.2f}x")


def _time(fn):
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def glcm(repeat):
    from skimage.feature import graycomatrix, graycoprops

    band = np.ascontiguousarray(nir("tujunga")[:1000, :1000])
    tmin, tmed, mem = measure(lambda: olvanta.haralick_glcm_compute(band, radius=3, texture="contrast"),
                              max(1, repeat // 2))
    finite = np.isfinite(band)
    lo, hi = band[finite].min(), band[finite].max()
    q = np.clip(np.round((band - lo) / (hi - lo) * 31), 0, 31).astype(np.uint8)
    angles = [0, np.pi / 4, np.pi / 2, 3 * np.pi / 4]

    def skimage_row(r=3):
        out = np.empty(1000)
        for c in range(1000):
            w = q[max(0, r - 3):r + 4, max(0, c - 3):c + 4]
            m = graycomatrix(w, [1], angles, levels=32, symmetric=True).sum(axis=3, keepdims=True)
            out[c] = graycoprops(m / m.sum(), "contrast")[0, 0]
        return out

    t0 = time.perf_counter()
    skimage_row()
    sk = (time.perf_counter() - t0) * band.shape[0]
    print(f"  {'glcm contrast r=3':<28} {'s2 1000^2':<9} {'olvanta':<16} min {tmin*1e3:9.2f} ms  "
          f"med {tmed*1e3:9.2f} ms  peak {mem:8.1f} MiB")
    print(f"  {'glcm contrast r=3':<28} {'s2 1000^2':<9} {'skimage (1 row)':<16} est {sk*1e3:9.0f} ms for "
          f"1000 rows {sk / tmed:12.1f}x")
