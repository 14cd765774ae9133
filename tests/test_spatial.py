"""Spatial analysis: interpolation, classification, patches and landscape metrics, GLCM
texture, point sampling and model prediction.

Each family has a straightforward Python oracle written from the definitions (scan every
point, sort every distance, loop over every window) that the fast implementation must
match, peers where the definitions agree (scipy cKDTree and ndimage.label, scikit-learn
KMeans, scikit-image graycomatrix), hand-worked cells, and runs on Sentinel-2 and Landsat
bands from $OLVANTA_DATA.
"""
import doctest
import math

import numpy as np
import pytest

import olvanta
from conftest import read_band

NAN = np.nan
S2 = "optical/sentinel2_l2a_S2A_29RKH_20200219/"
L8 = "optical/landsat8_l1t_LC80200392015216LGN00_crop/"

SPATIAL = ["idw_interpolation", "nearest_neighbor_interpolation", "natural_neighbor_interpolation",
           "kmeans_compute", "isodata_compute", "label_patches_compute", "shannon_diversity_compute",
           "simpson_diversity_compute", "patch_density_compute", "landscape_metrics_compute",
           "haralick_glcm_compute", "extract_at_points", "predict_raster"]


def band(rel, window=None):
    a, _, _ = read_band(rel)
    if window is not None:
        a = a[window]
    return np.ascontiguousarray(a)


# ---- interpolation oracles ---------------------------------------------------------------

def centres(rows, cols, cs):
    r, c = np.mgrid[0:rows, 0:cols]
    return ((c + 0.5) * cs).ravel(), ((rows - r - 0.5) * cs).ravel()


def d2_matrix(xy, qx, qy):
    with np.errstate(invalid="ignore", over="ignore"):
        return (xy[:, 0][None, :] - qx[:, None]) ** 2 + (xy[:, 1][None, :] - qy[:, None]) ** 2


def idw_oracle(xy, v, rows, cols, cs=1.0, power=2.0):
    qx, qy = centres(rows, cols, cs)
    d2 = d2_matrix(xy, qx, qy)
    out = np.full(rows * cols, NAN)
    for k in range(rows * cols):
        snap = np.nonzero(d2[k] < 1e-20)[0]
        if snap.size:
            out[k] = v[snap[0], 0]
            continue
        with np.errstate(all="ignore"):
            w = 1.0 / np.sqrt(d2[k]) ** power
            sw, swv = w.sum(), (w * v[:, 0]).sum()
        if sw > 0:
            out[k] = swv / sw
    return out.reshape(rows, cols)


def nearest_oracle(xy, v, rows, cols, cs=1.0):
    qx, qy = centres(rows, cols, cs)
    d2 = d2_matrix(xy, qx, qy)
    d2 = np.where(np.isnan(d2), np.inf, d2)
    best = np.argmin(d2, axis=1)  # first of equal minima
    out = np.where(np.isfinite(d2[np.arange(len(best)), best]), v[best, 0], NAN)
    return out.reshape(rows, cols)


def natural_oracle(xy, v, rows, cols, cs=1.0, max_neighbors=20, grid=11):
    qx, qy = centres(rows, cols, cs)
    out = np.full(rows * cols, NAN)
    for cell in range(rows * cols):
        x, y = qx[cell], qy[cell]
        d2 = [(xy[i, 0] - x) ** 2 + (xy[i, 1] - y) ** 2 for i in range(len(xy))]
        order = sorted(range(len(xy)), key=lambda i: d2[i])[:min(len(xy), max_neighbors)]
        if d2[order[0]] < 1e-20:
            out[cell] = v[order[0], 0]
            continue
        radius = 0.6 * math.sqrt(d2[order[-1]])
        step = 2 * radius / (grid - 1)
        if step < 1e-15:
            out[cell] = v[order[0], 0]
            continue
        stolen = [0] * len(order)
        total = 0
        for i in range(grid):
            sx = x - radius + i * step
            for j in range(grid):
                sy = y - radius + j * step
                best, bd = 0, (xy[order[0], 0] - sx) ** 2 + (xy[order[0], 1] - sy) ** 2
                for m in range(1, len(order)):
                    d = (xy[order[m], 0] - sx) ** 2 + (xy[order[m], 1] - sy) ** 2
                    if d < bd:
                        best, bd = m, d
                if (x - sx) ** 2 + (y - sy) ** 2 < bd:
                    stolen[best] += 1
                    total += 1
        if total == 0:
            out[cell] = v[order[0], 0]
            continue
        sw = swv = 0.0
        for m, s in enumerate(stolen):
            if s:
                w = s / total
                sw += w
                swv += w * v[order[m], 0]
        if sw > 0:
            out[cell] = swv / sw
    return out.reshape(rows, cols)


def random_points(n, extent, seed):
    rng = np.random.default_rng(seed)
    return rng.uniform(0, extent, (n, 2)), rng.normal(100, 20, (n, 1))


class TestInterpolation:
    def test_idw_matches_oracle(self):
        xy, v = random_points(60, 20.0, 1)
        for power in (2.0, 1.0, 0.0, 3.5, -1.0):
            got = olvanta.idw_interpolation(xy, v, grid_rows=17, grid_cols=21, cellsize=1.0, power=power)
            np.testing.assert_allclose(got, idw_oracle(xy, v, 17, 21, 1.0, power), rtol=1e-12)

    def test_nearest_matches_oracle_and_ckdtree(self):
        from scipy.spatial import cKDTree
        xy, v = random_points(500, 50.0, 2)
        got = olvanta.nearest_neighbor_interpolation(xy, v, grid_rows=60, grid_cols=45, cellsize=1.1)
        np.testing.assert_array_equal(got, nearest_oracle(xy, v, 60, 45, 1.1))
        qx, qy = centres(60, 45, 1.1)
        _, idx = cKDTree(xy).query(np.column_stack([qx, qy]))
        np.testing.assert_array_equal(got.ravel(), v[idx, 0])

    def test_nearest_ties_go_to_the_first_point(self):
        # Lattice points: many cell centres are equally far from several points.
        g = np.arange(0.0, 10.0, 2.0)
        xy = np.array([(x, y) for x in g for y in g])
        rng = np.random.default_rng(3)
        perm = rng.permutation(len(xy))
        xy, v = np.ascontiguousarray(xy[perm]), rng.normal(size=(len(xy), 1))
        got = olvanta.nearest_neighbor_interpolation(xy, v, grid_rows=10, grid_cols=10, cellsize=1.0)
        np.testing.assert_array_equal(got, nearest_oracle(xy, v, 10, 10))
        # Two points exactly as far from the one cell: the first wins.
        two = np.array([[0.0, 0.5], [1.0, 0.5]])
        assert olvanta.nearest_neighbor_interpolation(two, np.array([[7.0], [9.0]]), 1, 1)[0, 0] == 7.0

    def test_natural_neighbor_matches_oracle(self):
        xy, v = random_points(30, 12.0, 4)
        got = olvanta.natural_neighbor_interpolation(xy, v, grid_rows=12, grid_cols=13, cellsize=1.0)
        np.testing.assert_allclose(got, natural_oracle(xy, v, 12, 13), rtol=1e-12)
        # Fewer points than max_neighbors, and duplicate distances.
        xy2 = np.array([[1.0, 1.0], [3.0, 1.0], [1.0, 3.0], [3.0, 3.0]])
        v2 = np.array([[1.0], [2.0], [3.0], [4.0]])
        np.testing.assert_allclose(olvanta.natural_neighbor_interpolation(xy2, v2, 4, 4),
                                   natural_oracle(xy2, v2, 4, 4), rtol=1e-12)

    def test_cell_centres_and_snapping(self):
        # grid_rows=2, grid_cols=3, cellsize=10: cell (0, 0) at (5, 15), cell (1, 2) at (25, 5).
        xy = np.array([[5.0, 15.0], [25.0, 5.0], [100.0, 100.0]])
        v = np.array([[1.5], [2.5], [9.0]])
        for f in (olvanta.idw_interpolation, olvanta.natural_neighbor_interpolation,
                  olvanta.nearest_neighbor_interpolation):
            g = f(xy, v, grid_rows=2, grid_cols=3, cellsize=10)
            assert g[0, 0] == 1.5 and g[1, 2] == 2.5, f.__name__

    def test_idw_equal_distances_and_power_zero(self):
        xy = np.array([[0.0, 0.5], [2.0, 0.5]])
        v = np.array([[1.0], [4.0]])
        assert olvanta.idw_interpolation(xy, v, grid_rows=1, grid_cols=2, power=2.0)[0, 0] != 2.5
        assert olvanta.idw_interpolation(np.array([[0.5, 0.0], [0.5, 1.0]]), v, 1, 1)[0, 0] == 2.5
        xy, v = random_points(20, 5.0, 5)
        g = olvanta.idw_interpolation(xy, v, grid_rows=4, grid_cols=4, cellsize=2.0, power=0.0)
        np.testing.assert_allclose(g, np.full((4, 4), v.mean()), rtol=1e-12)

    def test_idw_weights_and_sums_are_the_formula_s_bit_for_bit(self):
        # w = 1 / sqrt(d2) ** power, both sums in list order, one point after another
        xy, v = random_points(40, 20.0, 11)
        qx, qy = centres(5, 6, 1.0)
        for power in (2.0, 3.5, 1.0):
            want = []
            for x, y in zip(qx, qy):
                sw = swv = 0.0
                for (px, py), (val,) in zip(xy, v):
                    w = 1.0 / math.pow(math.sqrt((px - x) ** 2 + (py - y) ** 2), power)
                    sw += w
                    swv += w * val
                want.append(swv / sw)
            got = olvanta.idw_interpolation(xy, v, grid_rows=5, grid_cols=6, power=power)
            np.testing.assert_array_equal(got.ravel(), want, err_msg=str(power))

    def test_idw_infinite_powers_and_far_points_give_the_limits(self):
        xy = np.array([[0.5, 2.5], [0.5, 3.5], [0.5, 10.5], [0.5, -1.5]])  # 2, 3, 10 and 2 from cell (0, 0)
        v = np.array([[1.0], [2.0], [7.0], [4.0]])
        # +inf: the mean of the nearest (two at distance 2); -inf: the farthest
        assert olvanta.idw_interpolation(xy, v, 1, 1, power=float("inf"))[0, 0] == 2.5
        assert olvanta.idw_interpolation(xy, v, 1, 1, power=float("-inf"))[0, 0] == 7.0
        assert olvanta.idw_interpolation(xy[:3], v[:3], 1, 1, power=1e308)[0, 0] == 1.0
        # points so far off that their squared distances overflow still weigh by distance
        far = np.array([[1e200, 0.0], [2e200, 0.0], [4e200, 0.0]])
        got = olvanta.idw_interpolation(far, v[:3], 2, 2)
        w = np.array([1.0, 0.25, 1 / 16])
        np.testing.assert_allclose(got, np.full((2, 2), (w * v[:3, 0]).sum() / w.sum()), rtol=1e-12)

    def test_idw_extreme_powers_give_defined_values(self):
        xy = np.array([[0.5, 5.5], [9.5, 0.5], [5.0, 5.0]])
        v = np.array([[1.0], [2.0], [3.0]])
        for power in (400.0, 2000.0, -400.0):
            g = olvanta.idw_interpolation(xy, v, grid_rows=10, grid_cols=10, power=power)
            assert np.isfinite(g).all(), power
            assert ((g >= 1.0 - 1e-12) & (g <= 3.0 + 1e-12)).all(), power
        # At a huge power the nearest point dominates completely.
        g = olvanta.idw_interpolation(xy, v, grid_rows=10, grid_cols=10, power=5000.0)
        near = olvanta.nearest_neighbor_interpolation(xy, v, grid_rows=10, grid_cols=10)
        d2 = d2_matrix(xy, *centres(10, 10, 1.0))
        unique_nearest = (np.sort(d2, axis=1)[:, 1] > np.sort(d2, axis=1)[:, 0] * 1.01).reshape(10, 10)
        np.testing.assert_array_equal(g[unique_nearest], near[unique_nearest])

    def test_nan_values_and_coordinates(self):
        xy = np.array([[0.5, 0.5], [3.5, 0.5], [NAN, 1.0]])
        v = np.array([[1.0], [2.0], [5.0]])
        g = olvanta.nearest_neighbor_interpolation(xy, v, grid_rows=1, grid_cols=4)
        np.testing.assert_array_equal(g, [[1.0, 1.0, 2.0, 2.0]])
        g = olvanta.idw_interpolation(xy, v, grid_rows=1, grid_cols=4)
        assert g[0, 0] == 1.0 and g[0, 3] == 2.0 and np.isnan(g[0, 1:3]).all()
        g = olvanta.natural_neighbor_interpolation(np.array([[0.5, 0.5], [3.5, 0.5], [2.0, 3.0], [NAN, 0.0]]),
                                                   np.array([[1.0], [2.0], [3.0], [4.0]]), 1, 4)
        assert np.isfinite(g).all()
        g = olvanta.nearest_neighbor_interpolation(np.array([[0.5, 0.5], [3.5, 0.5]]),
                                                   np.array([[NAN], [2.0]]), grid_rows=1, grid_cols=4)
        assert np.isnan(g[0, 0]) and g[0, 3] == 2.0

    def test_column_major_points(self):
        xy, v = random_points(40, 10.0, 6)
        for f in (olvanta.idw_interpolation, olvanta.nearest_neighbor_interpolation,
                  olvanta.natural_neighbor_interpolation):
            np.testing.assert_array_equal(f(np.asfortranarray(xy), v, 6, 7), f(xy, v, 6, 7))

    @pytest.mark.parametrize("fn", ["idw_interpolation", "nearest_neighbor_interpolation",
                                    "natural_neighbor_interpolation"])
    def test_bad_input(self, fn):
        f = getattr(olvanta, fn)
        xy, v = random_points(5, 4.0, 7)
        cases = [
            ((np.zeros((0, 2)), np.zeros((0, 1))), ValueError, "Algorithm error: No sample points provided"),
            ((np.zeros((5, 3)), v), ValueError, "points_xy must have shape (N, 2)"),
            ((xy, np.zeros((5, 2))), ValueError, "values must have shape (N, 1)"),
            ((xy, np.zeros((4, 1))), ValueError, "values must have shape (N, 1)"),
            ((np.zeros((5, 3)), np.zeros((5, 2))), ValueError, "points_xy must have shape (N, 2)"),
            ((np.zeros((10, 2))[::2], v), ValueError, "points_xy must be contiguous"),
            ((xy, np.zeros((10, 1))[::2]), ValueError, "values must be contiguous"),
        ]
        for args, exc, msg in cases:
            with pytest.raises(exc) as e:
                f(*args)
            assert str(e.value) == msg
        with pytest.raises(TypeError, match="values"):
            f(xy, v[:, 0])
        with pytest.raises(TypeError, match="points_xy"):
            f(xy.astype(np.float32), v)
        # A grid whose cell count wraps is refused before any work.
        with pytest.raises(ValueError, match="Invalid raster dimensions"):
            f(xy, v, grid_rows=2 ** 32, grid_cols=2 ** 32)
        with pytest.raises(OverflowError, match="grid_rows"):
            f(xy, v, grid_rows=-1)
        for rows, cols in ((2 ** 64 - 1, 1), (0, 2 ** 64 - 1), (0, 2 ** 62)):  # a side no array can have
            with pytest.raises(ValueError, match="Invalid raster dimensions"):
                f(xy, v, grid_rows=rows, grid_cols=cols)
        empty = f(xy, v, grid_rows=0, grid_cols=5)
        assert empty.shape == (0, 5) and empty.dtype == np.float64
        # No column: no cell, however many rows, and no time spent on them.
        assert f(xy, v, grid_rows=2 ** 58, grid_cols=0).shape == (2 ** 58, 0)

    def test_natural_neighbor_needs_three_points(self):
        with pytest.raises(ValueError) as e:
            olvanta.natural_neighbor_interpolation(np.zeros((2, 2)), np.zeros((2, 1)))
        assert str(e.value) == "Algorithm error: Natural Neighbor requires at least 3 points"

    def test_real_band_resampled_from_points(self):
        # Sample a Landsat band at scattered cells and interpolate it back.
        b = band(L8 + "l8_B5.tif", (slice(0, 120), slice(0, 100)))
        rng = np.random.default_rng(8)
        r, c = rng.integers(0, 120, 300), rng.integers(0, 100, 300)
        xy = np.column_stack([c + 0.5, 120 - r - 0.5]).astype(np.float64)
        v = b[r, c][:, None].copy()
        near = olvanta.nearest_neighbor_interpolation(xy, v, grid_rows=120, grid_cols=100)
        np.testing.assert_array_equal(near, nearest_oracle(xy, v, 120, 100))
        np.testing.assert_array_equal(near[r, c], v[:, 0][[np.nonzero((r == rr) & (c == cc))[0][0]
                                                           for rr, cc in zip(r, c)]])
        idw = olvanta.idw_interpolation(xy, v, grid_rows=40, grid_cols=35)
        np.testing.assert_allclose(idw, idw_oracle(xy, v, 40, 35), rtol=1e-12)


# ---- classification oracles ----------------------------------------------------------------

def quantile_start(values, k):
    s = np.sort(values)
    n = len(s)
    return np.array([s[min(n // (2 * k) + (j * n) // k, n - 1)] for j in range(k)])


def nearest_centroid(values, c):
    return np.argmin(np.abs(values[:, None] - c[None, :]), axis=1)  # ties to the lowest index


def kmeans_oracle(data, k, max_iterations=100, tol=1e-3):
    valid = np.isfinite(data)
    x = data[valid]
    c = quantile_start(x, k)
    label = np.zeros(len(x), dtype=int)
    for _ in range(max_iterations):
        label = nearest_centroid(x, c)
        new = c.copy()
        for j in range(k):
            if (label == j).any():
                new[j] = x[label == j].mean()
        shift = np.abs(new - c)[np.bincount(label, minlength=k) > 0].max()
        c = new
        if tol > shift:
            break
    out = np.full(data.shape, NAN)
    out[valid] = label + 1
    return out, c


def isodata_oracle(data, initial_k, max_iterations=50, min_k=2, max_k=10, min_samples=10,
                   max_std=10.0, merge_distance=5.0, tol=1e-3):
    valid = np.isfinite(data)
    x = data[valid]
    c = list(quantile_start(x, initial_k))
    out = np.full(data.shape, NAN)
    for _ in range(max_iterations):
        old = list(c)
        label = nearest_centroid(x, np.array(c))
        counts = np.bincount(label, minlength=len(c))
        keep = [j for j in range(len(c)) if counts[j] >= min_samples]
        if not keep:
            out[valid] = 1
            return out
        c = [x[label == j].mean() for j in keep]
        renumber = {j: i for i, j in enumerate(keep)}
        if len(keep) < len(old):
            orphans = ~np.isin(label, keep)
            label = np.array([renumber.get(j, -1) for j in label])
            label[orphans] = nearest_centroid(x[orphans], np.array(c))
        else:
            label = np.array([renumber[j] for j in label])
        if len(c) < max_k:
            chosen = []
            for i in range(len(c)):
                m = x[label == i]
                if len(m) > 2 * min_samples:
                    sigma = math.sqrt(((m - c[i]) ** 2).sum() / len(m))
                    if sigma > max_std and len(c) + len(chosen) < max_k:
                        chosen.append((i, sigma))
            for i, sigma in chosen:
                ci = c[i]
                c[i] = ci - sigma / 2
                c.append(ci + sigma / 2)
        if len(c) > min_k:
            merged, absorbed = [], set()
            for i in range(len(c)):
                if i in absorbed:
                    continue
                j = next((j for j in range(i + 1, len(c)) if j not in absorbed
                          and abs(c[i] - c[j]) < merge_distance), None)
                if j is None:
                    merged.append(c[i])
                else:
                    merged.append((c[i] + c[j]) / 2)
                    absorbed.add(j)
            c = merged
        shift = max(abs(a - b) for a, b in zip(old, c)) if len(c) == len(old) else math.inf
        if shift < tol:
            break
    out[valid] = nearest_centroid(x, np.array(c)) + 1
    return out


class TestClassification:
    def test_kmeans_hand_case(self):
        # 0..99 with k = 2 starts from 25 and 75; 50 is equally far and goes to class 1.
        got = olvanta.kmeans_compute(np.arange(100.0).reshape(10, 10), k=2)
        np.testing.assert_array_equal(got.ravel(), np.where(np.arange(100) <= 50, 1.0, 2.0))
        # 0, 2, 4, 6 start from 2 and 6; 4 is halfway and takes the lower class.
        got = olvanta.kmeans_compute(np.array([[0.0, 2.0, 4.0, 6.0]]), k=2, max_iterations=1)
        assert got.tolist() == [[1.0, 1.0, 1.0, 2.0]]

    def test_kmeans_matches_oracle(self):
        rng = np.random.default_rng(10)
        data = np.concatenate([rng.normal(m, 3.0, 700) for m in (0, 20, 45, 90)]).reshape(40, 70)
        data[3, 4] = NAN
        data[5, 6] = np.inf
        for k in (2, 4, 7, 20):
            got = olvanta.kmeans_compute(data, k=k)
            np.testing.assert_array_equal(got, kmeans_oracle(data, k)[0])
        np.testing.assert_array_equal(olvanta.kmeans_compute(data, k=3, max_iterations=0),
                                      np.where(np.isfinite(data), 1.0, NAN))

    def test_kmeans_many_clusters_use_the_same_tie_rule(self):
        # Integer values and more than 16 centroids: equidistant values are common.
        data = np.repeat(np.arange(60.0), 7).reshape(20, 21)
        for k in (17, 40):
            np.testing.assert_array_equal(olvanta.kmeans_compute(data, k=k), kmeans_oracle(data, k)[0])

    def test_kmeans_real_band_vs_sklearn(self):
        from sklearn.cluster import KMeans
        b = band(S2 + "B08.tif", (slice(0, 300), slice(0, 300)))
        k = 5
        got = olvanta.kmeans_compute(b, k=k, max_iterations=300)
        want, centroids = kmeans_oracle(b, k, max_iterations=300)
        np.testing.assert_array_equal(got, want)
        x = b[np.isfinite(b)].reshape(-1, 1)
        km = KMeans(n_clusters=k, init=quantile_start(x[:, 0], k).reshape(-1, 1), n_init=1,
                    max_iter=300, tol=0.0, algorithm="lloyd").fit(x)
        np.testing.assert_allclose(np.sort(km.cluster_centers_[:, 0]), np.sort(centroids), rtol=1e-6)
        agree = (km.labels_ + 1 == got[np.isfinite(b)]).mean()
        assert agree > 0.999, agree

    def test_isodata_matches_oracle(self):
        rng = np.random.default_rng(11)
        two = np.concatenate([rng.uniform(0, 1, 300), rng.uniform(100, 101, 300)]).reshape(20, 30)
        got = olvanta.isodata_compute(two, initial_k=5)
        assert np.unique(got).tolist() == [1.0, 2.0]
        np.testing.assert_array_equal(got, isodata_oracle(two, 5))
        spread = rng.normal(500, 120, 2000).reshape(40, 50)
        spread[0, :5] = NAN
        for k in (2, 3, 6):
            np.testing.assert_array_equal(olvanta.isodata_compute(spread, initial_k=k),
                                          isodata_oracle(spread, k))

    def test_isodata_real_band(self):
        b = band(L8 + "l8_B4.tif", (slice(100, 180), slice(100, 200)))
        for k in (3, 5):
            np.testing.assert_array_equal(olvanta.isodata_compute(b, initial_k=k, max_iterations=20),
                                          isodata_oracle(b, k, max_iterations=20))

    def test_isodata_all_clusters_dropped(self):
        # Five values, five clusters of one member each (fewer than 10): all dropped.
        data = np.array([[1.0, 2.0, 3.0, 4.0, NAN, 5.0]])
        np.testing.assert_array_equal(olvanta.isodata_compute(data, initial_k=5),
                                      [[1.0, 1.0, 1.0, 1.0, NAN, 1.0]])

    def test_errors(self):
        cases = [
            (lambda: olvanta.kmeans_compute(np.ones((3, 3)), k=1), "Algorithm error: K-means requires k >= 2"),
            (lambda: olvanta.kmeans_compute(np.array([[1.0, 2.0, 3.0, NAN]]), k=5),
             "Algorithm error: Not enough valid pixels (3) for 5 clusters"),
            (lambda: olvanta.isodata_compute(np.ones((3, 3)), initial_k=1),
             "Algorithm error: ISODATA requires initial_k >= 2"),
            (lambda: olvanta.isodata_compute(np.full((3, 3), NAN), initial_k=2),
             "Algorithm error: Not enough valid pixels for ISODATA"),
        ]
        for call, msg in cases:
            with pytest.raises(ValueError) as e:
                call()
            assert str(e.value) == msg


# ---- patches and landscape metrics -----------------------------------------------------------

def canonical(labels):
    """Renumber labels 1, 2, ... by the row-major position of each label's first cell."""
    flat = labels.ravel()
    out = np.zeros_like(flat)
    mapping = {}
    for i, v in enumerate(flat):
        if v:
            out[i] = mapping.setdefault(v, len(mapping) + 1)
    return out.reshape(labels.shape), len(mapping)


def scipy_patches(classes, eight):
    from scipy import ndimage
    structure = np.ones((3, 3)) if eight else None
    valid = ~np.isnan(classes)
    codes = np.where(valid, np.sign(classes) * np.floor(np.abs(classes) + 0.5), 0)
    total = np.zeros(classes.shape, dtype=np.int64)
    offset = 0
    for k in np.unique(codes[valid]):
        lab, n = ndimage.label(valid & (codes == k), structure=structure)
        total[lab > 0] = lab[lab > 0] + offset
        offset += n
    return canonical(total)


def window_oracle(classes, radius, stat):
    rows, cols = classes.shape
    out = np.full(classes.shape, NAN)
    for r in range(rows):
        for c in range(cols):
            w = classes[max(0, r - radius):r + radius + 1, max(0, c - radius):c + radius + 1]
            out[r, c] = stat(w)
    return out


def class_codes(w):
    w = w[~np.isnan(w)]
    return np.sign(w) * np.floor(np.abs(w) + 0.5)


def shannon_of(w):
    codes = class_codes(w)
    if codes.size == 0:
        return NAN
    _, n = np.unique(codes, return_counts=True)
    p = n / n.sum()
    return -(p * np.log(p)).sum() + 0.0


def simpson_of(w):
    codes = class_codes(w)
    if codes.size == 0:
        return NAN
    _, n = np.unique(codes, return_counts=True)
    return 1.0 - ((n / n.sum()) ** 2).sum()


def patch_density_of(w):
    from scipy import ndimage
    valid = ~np.isnan(w)
    if not valid.any():
        return NAN
    codes = np.where(valid, np.sign(w) * np.floor(np.abs(w) + 0.5), 0)
    patches = sum(ndimage.label(valid & (codes == k))[1] for k in np.unique(codes[valid]))
    return patches / valid.sum()


def random_classes(shape, n, seed, nan_share=0.05):
    rng = np.random.default_rng(seed)
    c = rng.integers(1, n + 1, shape).astype(np.float64)
    c[rng.random(shape) < nan_share] = NAN
    return c


def real_classes(window):
    """Classes of a Sentinel-2 NDVI window by k-means (k = 4)."""
    red, nir = band(S2 + "B04.tif", window), band(S2 + "B08.tif", window)
    return olvanta.kmeans_compute(olvanta.ndvi_compute(nir, red), k=4)


class TestPatches:
    def test_chequerboard_and_rounding(self):
        cb = (np.indices((4, 5)).sum(axis=0) % 2 + 1).astype(np.float64)
        labels4, n4 = olvanta.label_patches_compute(cb, connectivity8=False)
        assert n4 == 20 and labels4.ravel().tolist() == list(range(1, 21))
        _, n8 = olvanta.label_patches_compute(cb, connectivity8=True)
        assert n8 == 2
        # 1.4 and 0.6 are class 1; 2.5 is class 3 and -2.5 class -3.
        labels, n = olvanta.label_patches_compute(np.array([[1.4, 0.6, 2.5, 3.0, -2.5, -3.0]]))
        assert labels.tolist() == [[1.0, 1.0, 2.0, 2.0, 3.0, 3.0]] and n == 3

    def test_u_shape_and_nan(self):
        u = np.array([[1, 0, 1], [1, 0, 1], [1, 1, 1]], dtype=np.float64)
        labels, n = olvanta.label_patches_compute(u, connectivity8=False)
        assert n == 2 and labels.tolist() == [[1, 2, 1], [1, 2, 1], [1, 1, 1]]
        split = np.array([[1.0, NAN, 1.0]])
        labels, n = olvanta.label_patches_compute(split)
        assert n == 2 and labels.tolist() == [[1.0, 0.0, 2.0]]

    @pytest.mark.parametrize("eight", [True, False])
    def test_labels_match_scipy(self, eight):
        for seed, shape, n in ((1, (50, 60), 2), (2, (31, 17), 4), (3, (1, 40), 2), (4, (40, 1), 3)):
            c = random_classes(shape, n, seed)
            labels, count = olvanta.label_patches_compute(c, connectivity8=eight)
            want, want_n = scipy_patches(c, eight)
            assert count == want_n
            np.testing.assert_array_equal(labels, want)

    @pytest.mark.parametrize("eight", [True, False])
    def test_large_grids_match_scipy(self, eight):
        # Grids of millions of cells are labelled in parallel row bands joined along their
        # seams: patches that cross seams, wind back over them or merge below them must come
        # out whole and numbered by their first cell.
        from scipy import ndimage
        structure = np.ones((3, 3)) if eight else None
        for seed, shape, n in ((5, (60000, 50), 2), (6, (2100, 1100), 3)):
            c = random_classes(shape, n, seed, nan_share=0.3)
            c[:, 7] = 1.0  # a column of class 1 through every band
            labels, count = olvanta.label_patches_compute(c, connectivity8=eight)
            total = np.zeros(shape, dtype=np.int64)
            offset = 0
            for k in range(1, n + 1):
                lab, m = ndimage.label(c == k, structure=structure)
                total[lab > 0] = lab[lab > 0] + offset
                offset += m
            assert count == offset
            # Renumber the scipy labels by first cell, and check ours are already so numbered.
            flat = total.ravel()
            nz = flat > 0
            ids, first = np.unique(flat[nz], return_index=True)
            rank = np.empty(len(ids), dtype=np.int64)
            rank[np.argsort(first)] = np.arange(1, len(ids) + 1)
            want = np.zeros(flat.shape)
            want[nz] = rank[np.searchsorted(ids, flat[nz])]
            np.testing.assert_array_equal(labels.ravel(), want)

    def test_labels_real_classes_match_scipy(self):
        c = real_classes((slice(200, 500), slice(300, 600)))
        for eight in (True, False):
            labels, count = olvanta.label_patches_compute(c, connectivity8=eight)
            want, want_n = scipy_patches(c, eight)
            assert count == want_n
            np.testing.assert_array_equal(labels, want)

    def test_landscape_metrics(self):
        half = np.array([[1.0, 1.0], [2.0, 2.0]])
        shdi, sidi, patches, classes, area, cells = olvanta.landscape_metrics_compute(half)
        assert shdi == pytest.approx(math.log(2), rel=1e-15) and sidi == 0.5
        assert (patches, classes, area, cells) == (2, 2, 4.0, 4)
        one = olvanta.landscape_metrics_compute(np.full((3, 3), 7.0))
        assert one == (0.0, 0.0, 1, 1, 9.0, 9) and math.copysign(1, one[0]) == 1.0
        c = real_classes((slice(0, 200), slice(0, 250)))
        shdi, sidi, patches, classes, area, cells = olvanta.landscape_metrics_compute(c)
        codes = class_codes(c)
        _, n = np.unique(codes, return_counts=True)
        p = n / n.sum()
        assert shdi == pytest.approx(-(p * np.log(p)).sum(), rel=1e-12)
        assert sidi == pytest.approx(1 - (p ** 2).sum(), rel=1e-12)
        assert (classes, cells, area) == (len(n), n.sum(), float(n.sum()))
        assert patches == scipy_patches(c, True)[1]

    def test_window_statistics_match_oracles(self):
        c = random_classes((18, 23), 3, 5, nan_share=0.15)
        c[0:4, 0:5] = NAN
        for radius in (1, 2, 5):
            np.testing.assert_allclose(olvanta.shannon_diversity_compute(c, radius=radius),
                                       window_oracle(c, radius, shannon_of), rtol=1e-13)
            np.testing.assert_allclose(olvanta.simpson_diversity_compute(c, radius=radius),
                                       window_oracle(c, radius, simpson_of), rtol=1e-13)
            np.testing.assert_array_equal(olvanta.patch_density_compute(c, radius=radius),
                                          window_oracle(c, radius, patch_density_of))

    def test_window_statistics_real_classes(self):
        c = real_classes((slice(600, 640), slice(600, 645)))
        np.testing.assert_allclose(olvanta.shannon_diversity_compute(c, radius=3),
                                   window_oracle(c, 3, shannon_of), rtol=1e-13)
        np.testing.assert_array_equal(olvanta.patch_density_compute(c, radius=2),
                                      window_oracle(c, 2, patch_density_of))

    def test_window_statistics_hand_cases(self):
        u = np.ones((5, 5))
        sh = olvanta.shannon_diversity_compute(u, radius=1)
        assert (sh == 0).all() and not np.signbit(sh).any()
        pd = olvanta.patch_density_compute(u, radius=1)
        assert pd[2, 2] == 1 / 9 and pd[0, 0] == 1 / 4
        nan = np.full((3, 4), NAN)
        for f in (olvanta.shannon_diversity_compute, olvanta.simpson_diversity_compute,
                  olvanta.patch_density_compute):
            assert np.isnan(f(nan, radius=1)).all()

    def test_huge_radius_is_sized_to_the_grid(self):
        c = random_classes((6, 7), 3, 6)
        for f in (olvanta.shannon_diversity_compute, olvanta.simpson_diversity_compute,
                  olvanta.patch_density_compute):
            whole = f(c, radius=7)
            for radius in (50_000, 2 ** 62, 2 ** 64 - 1):
                np.testing.assert_array_equal(f(c, radius=radius), whole)

    def test_errors(self):
        cases = [
            (lambda: olvanta.patch_density_compute(np.ones((3, 3)), radius=0),
             "Algorithm error: Patch density radius must be > 0"),
            (lambda: olvanta.shannon_diversity_compute(np.ones((3, 3)), radius=0),
             "Algorithm error: Diversity radius must be > 0"),
            (lambda: olvanta.simpson_diversity_compute(np.ones((3, 3)), radius=0),
             "Algorithm error: Diversity radius must be > 0"),
            (lambda: olvanta.label_patches_compute(np.zeros((0, 3))), "Empty raster"),
            (lambda: olvanta.landscape_metrics_compute(np.full((2, 2), NAN)), "No valid cells in classification"),
            (lambda: olvanta.landscape_metrics_compute(np.zeros((0, 0))), "No valid cells in classification"),
        ]
        for call, msg in cases:
            with pytest.raises(ValueError) as e:
                call()
            assert str(e.value) == msg


# ---- GLCM texture -----------------------------------------------------------------------------

TEXTURES = ["energy", "contrast", "homogeneity", "correlation", "entropy", "dissimilarity"]


def quantise(data, levels=32):
    finite = np.isfinite(data)
    lo, hi = data[finite].min(), data[finite].max()
    with np.errstate(invalid="ignore"):
        x = (data - lo) / (hi - lo) * (levels - 1)
        q = np.clip(np.sign(x) * np.floor(np.abs(x) + 0.5), 0, levels - 1)
    return np.where(finite, q, -1).astype(int)


def test_glcm_levels_over_a_range_wider_than_the_largest_double():
    # max - min overflows: the levels are those of the same grid halved, not all 0
    a = np.array([[-1e308, 1e308, 0.0, 1.0], [0.0, 1.0, 0.0, 1.0], [5.0, 6.0, 7.0, 8.0]])
    got = olvanta.haralick_glcm_compute(a, radius=1, texture="contrast")
    np.testing.assert_array_equal(got, olvanta.haralick_glcm_compute(a * 0.5, radius=1, texture="contrast"))
    assert got.max() > 0.0


def glcm_features(P):
    i, j = np.indices(P.shape)
    mu_i, mu_j = (i * P).sum(), (j * P).sum()
    si, sj = math.sqrt(((i - mu_i) ** 2 * P).sum()), math.sqrt(((j - mu_j) ** 2 * P).sum())
    nz = P[P > 0]
    return {
        "energy": (P ** 2).sum(),
        "contrast": ((i - j) ** 2 * P).sum(),
        "homogeneity": (P / (1 + np.abs(i - j))).sum(),
        "correlation": 0.0 if si < 1e-15 or sj < 1e-15 else ((i - mu_i) * (j - mu_j) * P).sum() / (si * sj),
        "entropy": -(nz * np.log(nz)).sum(),
        "dissimilarity": (np.abs(i - j) * P).sum(),
    }


def glcm_oracle(data, radius, distance, texture, levels=32):
    q = quantise(data, levels)
    rows, cols = q.shape
    d = distance
    out = np.full(q.shape, NAN)
    for r in range(rows):
        for c in range(cols):
            m = np.zeros((levels, levels))
            for dr, dc in ((0, d), (-d, d), (-d, 0), (-d, -d)):
                for u in range(-radius, radius + 1):
                    for w in range(-radius, radius + 1):
                        pr, pc, qr, qc = r + u, c + w, r + u + dr, c + w + dc
                        if (0 <= pr < rows and 0 <= pc < cols and 0 <= qr < rows and 0 <= qc < cols
                                and q[pr, pc] >= 0 and q[qr, qc] >= 0):
                            m[q[pr, pc], q[qr, qc]] += 1
                            m[q[qr, qc], q[pr, pc]] += 1
            if m.sum() >= 1:
                out[r, c] = glcm_features(m / m.sum())[texture]
    return out


class TestGlcm:
    def test_alternating_rows(self):
        rows = np.tile([[0.0], [1.0]], (4, 7))
        want = {"contrast": 720.75, "dissimilarity": 23.25, "homogeneity": 0.2734375}
        for name, value in want.items():
            g = olvanta.haralick_glcm_compute(rows, radius=1, distance=1, texture=name)
            assert g[3, 3] == pytest.approx(value, rel=1e-14), name

    def test_matches_oracle(self):
        rng = np.random.default_rng(12)
        data = rng.normal(0, 1, (11, 13))
        data[2, 3] = NAN
        data[7, 8] = np.inf
        for texture in TEXTURES:
            for radius, distance in ((1, 1), (2, 3), (3, 0)):
                got = olvanta.haralick_glcm_compute(data, radius=radius, distance=distance, texture=texture)
                np.testing.assert_allclose(got, glcm_oracle(data, radius, distance, texture),
                                           rtol=1e-11, atol=1e-12, err_msg=f"{texture} {radius} {distance}")

    def test_real_band_matches_oracle(self):
        b = band(S2 + "B03.tif", (slice(400, 416), slice(500, 518)))
        for texture in ("contrast", "entropy", "correlation"):
            np.testing.assert_allclose(olvanta.haralick_glcm_compute(b, radius=3, texture=texture),
                                       glcm_oracle(b, 3, 1, texture), rtol=1e-11, atol=1e-12)

    def test_whole_grid_window_matches_scikit_image(self):
        # A window covering the grid pairs exactly what graycomatrix pairs over the grid
        # (at distance 1: scikit-image rounds the diagonal offsets d cos 45 to whole cells).
        skimage_feature = pytest.importorskip("skimage.feature")
        b = band(L8 + "l8_B6.tif", (slice(0, 30), slice(0, 40)))
        q = quantise(b).astype(np.uint8)
        m = skimage_feature.graycomatrix(q, [1], [0, np.pi / 4, np.pi / 2, 3 * np.pi / 4], levels=32,
                                         symmetric=True, normed=False)
        pooled = m.sum(axis=3, keepdims=True).astype(np.float64)
        pooled /= pooled.sum()
        for ours, theirs in (("contrast", "contrast"), ("dissimilarity", "dissimilarity"),
                             ("energy", "ASM"), ("correlation", "correlation")):
            got = olvanta.haralick_glcm_compute(b, radius=40, distance=1, texture=ours)
            want = skimage_feature.graycoprops(pooled, theirs)[0, 0]
            np.testing.assert_allclose(got, np.full(b.shape, want), rtol=1e-10, err_msg=ours)

    def test_aliases_and_edge_cases(self):
        rng = np.random.default_rng(13)
        data = rng.normal(size=(9, 10))
        for a, b in (("asm", "energy"), ("idm", "homogeneity")):
            np.testing.assert_array_equal(olvanta.haralick_glcm_compute(data, texture=a),
                                          olvanta.haralick_glcm_compute(data, texture=b))
        for texture in ("contrast", "dissimilarity"):
            assert (olvanta.haralick_glcm_compute(data, distance=0, texture=texture) == 0).all()
        assert np.isnan(olvanta.haralick_glcm_compute(data, distance=10)).all()
        assert np.isnan(olvanta.haralick_glcm_compute(data, distance=2 ** 63)).all()
        # One grey level in the window: energy 1, entropy 0, homogeneity 1, correlation 0.
        flat = np.zeros((9, 9))
        flat[0, 0] = 1.0
        want = {"energy": 1.0, "entropy": 0.0, "homogeneity": 1.0, "correlation": 0.0}
        for name, value in want.items():
            assert olvanta.haralick_glcm_compute(flat, radius=1, texture=name)[6, 6] == value, name
        # A radius beyond the grid gives the whole-grid window.
        np.testing.assert_array_equal(olvanta.haralick_glcm_compute(data, radius=2 ** 62),
                                      olvanta.haralick_glcm_compute(data, radius=10))

    def test_errors(self):
        data = np.random.default_rng(14).normal(size=(5, 5))
        cases = [
            (lambda: olvanta.haralick_glcm_compute(np.full((4, 4), 3.0)),
             "Algorithm error: Raster has no value range for GLCM"),
            (lambda: olvanta.haralick_glcm_compute(np.full((4, 4), NAN)),
             "Algorithm error: Raster has no value range for GLCM"),
            (lambda: olvanta.haralick_glcm_compute(data, radius=0), "Algorithm error: GLCM radius must be > 0"),
            (lambda: olvanta.haralick_glcm_compute(data, texture="Contrast"), "Unknown texture type: Contrast"),
            # the whole name, not the part before a NUL (which would read as a known texture)
            (lambda: olvanta.haralick_glcm_compute(data, texture="contrast\0x"), "Unknown texture type: contrast\0x"),
        ]
        for call, msg in cases:
            with pytest.raises(ValueError) as e:
                call()
            assert str(e.value) == msg


# ---- point sampling and model prediction -----------------------------------------------------

class TestModelSupport:
    def test_extract_at_points(self):
        a = np.arange(9.0).reshape(3, 3)
        b = a * 10
        got = olvanta.extract_at_points([a, b], np.array([[0.0, 1.0, 2.0, 5.0]]), np.array([[0.0, 0.0, 2.0, 0.0]]))
        np.testing.assert_array_equal(got, [[0, 0], [1, 10], [8, 80]])
        got = olvanta.extract_at_points([a], np.array([[-0.5], [1.9]]), np.array([[0.2], [2.99]]))
        np.testing.assert_array_equal(got, [[0.0], [7.0]])
        # NaN / infinite coordinates and values drop the point; F-ordered coordinates are read in memory order.
        c = a.copy()
        c[1, 1] = NAN
        got = olvanta.extract_at_points([a, c], np.array([[NAN, np.inf, 1.0, 2.0, 1e300]]),
                                        np.array([[0.0, 0.0, 1.0, 1.0, 0.0]]))
        np.testing.assert_array_equal(got, [[5.0, 5.0]])
        cols = np.asfortranarray(np.array([[0.0, 2.0], [1.0, 0.0]]))  # memory order 0, 1, 2, 0
        rows = np.array([[0.0, 1.0, 2.0, 2.0]])
        np.testing.assert_array_equal(olvanta.extract_at_points([a], cols, rows), [[0.0], [4.0], [8.0], [6.0]])
        assert olvanta.extract_at_points([a, b], np.array([[9.0]]), np.array([[9.0]])).shape == (0, 2)

    def test_predict_batches(self):
        a = np.arange(9.0).reshape(3, 3)
        b = a.copy()
        b[1, 1] = NAN
        calls = []

        def row_sums(x):
            calls.append(x.copy())
            return x.sum(axis=1)

        got = olvanta.predict_raster([a, b], row_sums)
        assert [c.shape for c in calls] == [(8, 2)]
        want = a + b
        np.testing.assert_array_equal(got, want)
        calls.clear()
        np.testing.assert_array_equal(olvanta.predict_raster([a], row_sums, batch_size=3), a)
        assert [c.shape for c in calls] == [(3, 1)] * 3
        # batch_size 0: a call after every cell, an empty one after the unusable cell.
        calls.clear()
        np.testing.assert_array_equal(olvanta.predict_raster([a, b], row_sums, batch_size=0), want)
        assert [c.shape[0] for c in calls] == [1, 1, 1, 1, 0, 1, 1, 1, 1]
        assert all(c.shape[1] == 2 for c in calls)
        # Huge batch sizes reserve no more than the grid.
        np.testing.assert_array_equal(olvanta.predict_raster([a], row_sums, batch_size=2 ** 64 - 1), a)

    def test_predict_result_forms(self):
        a = np.arange(6.0).reshape(2, 3)
        short = olvanta.predict_raster([a], lambda x: list(x[:-1, 0]), batch_size=2)
        np.testing.assert_array_equal(short, [[0, NAN, 2], [NAN, 4, NAN]])
        np.testing.assert_array_equal(olvanta.predict_raster([a], lambda x: list(x[:, 0]) + [99.0]), a)
        np.testing.assert_array_equal(olvanta.predict_raster([a], lambda x: x[:, :1] * 2), 2 * a)  # (n, 1)
        np.testing.assert_array_equal(olvanta.predict_raster([a], lambda x: (x[:, 0] > 2)), a > 2)
        np.testing.assert_array_equal(olvanta.predict_raster([a], lambda x: tuple(int(v) for v in x[:, 0])), a)

    def test_predict_errors(self):
        a = np.ones((2, 2))

        class Boom(Exception):
            pass

        def boom(x):
            raise Boom("model failed")

        with pytest.raises(Boom, match="model failed"):
            olvanta.predict_raster([a], boom)
        prefix = "predict_fn must return array-like of floats: "
        cases = [
            (lambda x: "1234", prefix + "TypeError: a str cannot be taken as a sequence"),
            (lambda x: 5, prefix + "TypeError: 'int' object cannot be converted to 'Sequence'"),
            (lambda x: {"a": 1}, prefix + "TypeError: 'dict' object cannot be converted to 'Sequence'"),
            (lambda x: ["a"] * len(x), prefix + "TypeError: must be real number, not str"),
        ]
        for fn, msg in cases:
            with pytest.raises(ValueError) as e:
                olvanta.predict_raster([a], fn)
            assert str(e.value) == msg

    def test_predict_fn_dropping_the_arrays(self):
        # The model deletes the caller's only references to the stack between batches.
        holder = {"stack": [np.arange(20.0).reshape(4, 5), np.ones((4, 5))]}
        seen = []

        def model(x):
            holder.pop("stack", None)
            np.ones(1_000_000)  # churn the allocator
            seen.append(x[:, 0].copy())
            return x[:, 0] + x[:, 1]

        got = olvanta.predict_raster(holder["stack"], model, batch_size=3)
        np.testing.assert_array_equal(got, np.arange(20.0).reshape(4, 5) + 1)

    def test_stack_errors(self):
        a = np.ones((3, 3))
        cases = [
            (lambda: olvanta.predict_raster([], len), ValueError, "rasters list must not be empty"),
            (lambda: olvanta.extract_at_points([], a, a), ValueError, "rasters list must not be empty"),
            (lambda: olvanta.predict_raster([a, np.ones((3, 4))], len), ValueError,
             "Raster 1 shape [3, 4] does not match raster 0 shape [3, 3]"),
            (lambda: olvanta.predict_raster([a, np.ones((6, 3))[::2]], len), ValueError,
             "Raster 1 must be contiguous C-order"),
            (lambda: olvanta.extract_at_points([a], np.ones((4, 2))[::2], a), ValueError,
             "points_col must be contiguous"),
            (lambda: olvanta.extract_at_points([a], a, np.ones((4, 2))[::2]), ValueError,
             "points_row must be contiguous"),
            (lambda: olvanta.extract_at_points([a], np.ones((1, 3)), np.ones((1, 4))), ValueError,
             "points_col and points_row must have same length"),
        ]
        for call, exc, msg in cases:
            with pytest.raises(exc) as e:
                call()
            assert str(e.value) == msg
        with pytest.raises(TypeError, match="rasters.*str cannot be taken as a sequence"):
            olvanta.predict_raster("abc", len)
        with pytest.raises(TypeError, match="rasters"):
            olvanta.predict_raster([a.astype(np.float32)], len)
        with pytest.raises(TypeError, match="points_col"):
            olvanta.extract_at_points([a], np.ones(3), np.ones((1, 3)))
        with pytest.raises(OverflowError, match="batch_size"):
            olvanta.predict_raster([a], len, batch_size=-1)

    def test_sklearn_model_over_sentinel2_stack(self):
        tree = pytest.importorskip("sklearn.tree")
        window = (slice(300, 420), slice(250, 400))
        stack = [band(S2 + f"{b}.tif", window) for b in ("B02", "B03", "B04", "B08")]
        stack[0][5:9, 7:12] = NAN
        classes = olvanta.kmeans_compute(olvanta.ndvi_compute(stack[3], stack[2]), k=4)
        rng = np.random.default_rng(15)
        rows = rng.integers(0, 120, (1, 400)).astype(np.float64)
        cols = rng.integers(0, 150, (1, 400)).astype(np.float64)
        sample = olvanta.extract_at_points(stack + [classes], cols, rows)
        x, y = sample[:, :4], sample[:, 4]
        want_x = np.column_stack([s[rows[0].astype(int), cols[0].astype(int)] for s in stack])
        np.testing.assert_array_equal(x, want_x[np.isfinite(want_x).all(axis=1)])
        model = tree.DecisionTreeClassifier(random_state=0).fit(x, y)
        got = olvanta.predict_raster(stack, model.predict, batch_size=5000)
        flat = np.column_stack([s.ravel() for s in stack])
        valid = np.isfinite(flat).all(axis=1)
        want = np.full(flat.shape[0], NAN)
        want[valid] = model.predict(flat[valid])
        np.testing.assert_array_equal(got.ravel(), want)
        assert np.isnan(got[5:9, 7:12]).all()


# ---- documentation ---------------------------------------------------------------------------

@pytest.mark.parametrize("name", SPATIAL)
def test_docstring_examples_run(name):
    f = getattr(olvanta, name)
    parser = doctest.DocTestParser()
    test = parser.get_doctest(f.__doc__, {}, name, None, 0)
    assert test.examples, name
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    runner.run(test)
    assert runner.failures == 0, name
