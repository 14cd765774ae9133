"""Spatial analysis against its peers, on real Sentinel-2 bands (and points drawn from them).

- IDW and nearest neighbour, 10^4 points: nearest vs scipy cKDTree.query (all cores) and
  griddata(method="nearest"); IDW vs griddata(method="linear") (scipy has no IDW; the
  linear Delaunay interpolator is the usual gridding peer). IDW weighs every point in every
  cell (N rows cols work), so its grid is smaller than the nearest-neighbour one.
- k-means (k = 5, 10 iterations from the same quantile centroids) vs scikit-learn KMeans
  (Lloyd) on the NIR band.
- Patch labelling (8-connected) of an NDVI mask (above its 60th percentile) vs scipy.ndimage.label.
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


def mask(name):
    """NDVI above its 60th percentile as 1.0, elsewhere NaN (olvanta) and as bool (scipy)."""
    if ("mask", name) not in _cache:
        red = _read(S2 + "B04.tif")
        n = _read(S2 + "B08.tif")
        with np.errstate(all="ignore"):
            ndvi = (n - red) / (n + red)
            m = ndvi > np.nanpercentile(ndvi, 60)
        if name == "large":
            m = tile_mirror(m.astype(np.float64), 25_000_000) > 0.5
        _cache[("mask", name)] = (np.ascontiguousarray(np.where(m, 1.0, np.nan)), m)
    return _cache[("mask", name)]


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
               {"griddata linear": lambda: griddata(xy, v[:, 0], q, method="linear").reshape(g, g)}, 1)

    for name in inputs:
        from sklearn.cluster import KMeans

        b = nir(name)
        x = b[np.isfinite(b)].reshape(-1, 1)
        init = quantile_start(x[:, 0], 5).reshape(-1, 1)
        report("kmeans k=5, 10 iterations", name, lambda: olvanta.kmeans_compute(b, k=5, max_iterations=10),
               {"sklearn KMeans": lambda: KMeans(5, init=init, n_init=1, max_iter=10, tol=0.0,
                                                 algorithm="lloyd").fit(x).labels_}, max(1, repeat // 2))
        m, mb = mask(name)
        report("label patches 8-conn", name, lambda: olvanta.label_patches_compute(m),
               {"scipy ndimage.label": lambda: ndimage.label(mb, structure=np.ones((3, 3)))}, repeat)

    if "tujunga" in inputs:
        glcm(repeat)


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
