"""Focal statistics, smoothing, edge filters and mathematical morphology."""
import math

import numpy as np
import pytest

import olvanta

NAN = np.nan
INF = np.inf

FOCAL = {
    "mean": olvanta.focal_mean, "std": olvanta.focal_std, "range": olvanta.focal_range,
    "min": olvanta.focal_min, "max": olvanta.focal_max, "sum": olvanta.focal_sum,
    "median": olvanta.focal_median,
}
MORPH = {
    "erode": olvanta.morph_erode, "dilate": olvanta.morph_dilate, "opening": olvanta.morph_opening,
    "closing": olvanta.morph_closing, "gradient": olvanta.morph_gradient,
    "top_hat": olvanta.morph_top_hat, "black_hat": olvanta.morph_black_hat,
}


def border(a, w=1):
    m = np.ones(a.shape, bool)
    m[w:-w, w:-w] = False
    return a[m]


def with_holes(z, seed=0, n=6):
    """A copy of z with a few NaN holes of various sizes (and one at the edge)."""
    z = z.copy()
    rng = np.random.default_rng(seed)
    for _ in range(n):
        r, c = rng.integers(0, z.shape[0]), rng.integers(0, z.shape[1])
        h = rng.integers(1, 9)
        z[r:r + h, c:c + h] = NAN
    z[0, :3] = NAN
    return z


# ---- straightforward oracles: the window visited offset by offset ------------

def window_offsets(r, circular):
    return [(dr, dc) for dr in range(-r, r + 1) for dc in range(-r, r + 1)
            if not circular or dr * dr + dc * dc <= r * r]


def shifted(z, dr, dc, fill=NAN):
    """s[i, j] = z[i + dr, j + dc], `fill` outside the grid."""
    R, C = z.shape
    s = np.full_like(z, fill)
    r0, r1 = max(0, -dr), min(R, R - dr)
    c0, c1 = max(0, -dc), min(C, C - dc)
    if r0 < r1 and c0 < c1:
        s[r0:r1, c0:c1] = z[r0 + dr:r1 + dr, c0 + dc:c1 + dc]
    return s


@np.errstate(invalid="ignore", divide="ignore")
def direct_focal(z, r, circular, stat):
    """Every cell from its clipped window, NaN skipped, sums in window order from -0.0."""
    offs = window_offsets(r, circular)
    n = np.zeros_like(z)
    s = np.full_like(z, -0.0)
    lo = np.full_like(z, NAN)
    hi = np.full_like(z, NAN)
    for dr, dc in offs:
        v = shifted(z, dr, dc)
        ok = ~np.isnan(v)
        n += ok
        s = np.where(ok, s + v, s)
        lo = np.fmin(lo, v)
        hi = np.fmax(hi, v)
    with np.errstate(invalid="ignore", divide="ignore"):
        mean = s / n
        if stat == "std":
            q = np.zeros_like(z)
            for dr, dc in offs:
                v = shifted(z, dr, dc)
                q = np.where(np.isnan(v), q, q + (v - mean) ** 2)
            out = np.sqrt(q / n)
        else:
            out = {"mean": mean, "sum": s, "min": lo, "max": hi, "range": hi - lo}[stat]
    return np.where(n > 0, out, NAN)


def direct_median(z, r, circular):
    R, C = z.shape
    offs = window_offsets(r, circular)
    out = np.full_like(z, NAN)
    for i in range(R):
        for j in range(C):
            v = sorted(z[i + dr, j + dc] for dr, dc in offs
                       if 0 <= i + dr < R and 0 <= j + dc < C and not math.isnan(z[i + dr, j + dc]))
            if v:
                k = len(v)
                out[i, j] = v[k // 2] if k % 2 else (v[k // 2 - 1] + v[k // 2]) * 0.5
    return out


def direct_morph(z, r, op):
    """Erosion/dilation by a square: border r wide NaN, any NaN under the element gives NaN."""
    R, C = z.shape
    out = np.full_like(z, NAN)
    f = np.min if op == "erode" else np.max
    for i in range(r, R - r):
        for j in range(r, C - r):
            win = z[i - r:i + r + 1, j - r:j + r + 1]
            if not np.isnan(win).any():
                out[i, j] = f(win)
    return out


def direct_gaussian(z, sigma, radius=None):
    r = radius if radius is not None else max(1, math.ceil(3 * sigma))
    s = sigma if sigma > 0 else 0.5 * r
    w = [math.exp(-((k - r) ** 2) / (2 * s * s)) for k in range(2 * r + 1)]

    def one_pass(a, axis):
        acc = np.zeros_like(a)
        tot = np.zeros_like(a)
        for k, wk in enumerate(w):
            d = k - r
            v = shifted(a, d, 0) if axis == 0 else shifted(a, 0, d)
            ok = ~np.isnan(v)
            acc = np.where(ok, acc + wk * v, acc)
            tot = np.where(ok, tot + wk, tot)
        with np.errstate(invalid="ignore", divide="ignore"):
            return np.where(np.isnan(a) | ~(tot > 0), NAN, acc / tot)

    return one_pass(one_pass(z, 1), 0)


def close_to(ours, ref, rtol=1e-9, scale=None):
    """Equal NaN pattern; values within rtol of the reference (or of `scale` for near-zero ones)."""
    assert ours.shape == ref.shape
    np.testing.assert_array_equal(np.isnan(ours), np.isnan(ref))
    ok = ~np.isnan(ref)
    atol = 0.0 if scale is None else rtol * scale
    np.testing.assert_allclose(ours[ok], ref[ok], rtol=rtol, atol=atol)


# ---- focal statistics: hand-worked -------------------------------------------

G9 = np.arange(1.0, 10.0).reshape(3, 3)


@pytest.mark.parametrize("stat, centre, corner", [
    ("mean", 5.0, 3.0), ("median", 5.0, 3.0), ("range", 8.0, 4.0), ("sum", 45.0, 12.0),
    ("min", 1.0, 1.0), ("max", 9.0, 5.0), ("std", math.sqrt(60 / 9), math.sqrt(2.5)),
])
def test_focal_hand_worked_3x3(stat, centre, corner):
    out = FOCAL[stat](G9)
    assert out[1, 1] == pytest.approx(centre, rel=1e-15)
    assert out[0, 0] == pytest.approx(corner, rel=1e-15)  # sees 1, 2, 4, 5


def test_focal_circular_window_is_a_disc():
    assert olvanta.focal_sum(G9, 1, True)[1, 1] == 25.0  # 2, 4, 5, 6, 8
    ones = np.ones((9, 9))
    assert olvanta.focal_sum(ones, 2, True)[4, 4] == 13.0
    assert olvanta.focal_sum(ones, 2, False)[4, 4] == 25.0
    assert olvanta.focal_sum(ones, 3, True)[4, 4] == 29.0


@pytest.mark.parametrize("value", [7.0, 1234.5678, -0.1, 1e9 + 0.3])
def test_constant_grid_std_and_range_are_zero(value):
    z = np.full((12, 9), value)
    for r in (1, 3, 20):
        assert (olvanta.focal_std(z, r) == 0.0).all()
        assert (olvanta.focal_range(z, r) == 0.0).all()
        np.testing.assert_allclose(olvanta.focal_mean(z, r, True), value, rtol=1e-15)


def test_nan_centre_gets_statistic_of_valid_neighbours():
    z = G9.copy()
    z[1, 1] = NAN
    assert olvanta.focal_mean(z)[1, 1] == 5.0
    assert olvanta.focal_median(z)[1, 1] == 5.0  # 1 2 3 4 6 7 8 9 -> (4 + 6) / 2
    assert olvanta.focal_sum(z)[1, 1] == 40.0


@pytest.mark.parametrize("stat", sorted(FOCAL))
@pytest.mark.parametrize("circular", [False, True])
def test_all_nan_grid_gives_all_nan(stat, circular):
    out = FOCAL[stat](np.full((5, 6), NAN), 2, circular)
    assert out.shape == (5, 6) and np.isnan(out).all()


@pytest.mark.parametrize("radius", [4, 50, 10**6, 2**64 - 1])
@pytest.mark.parametrize("circular", [False, True])
def test_radius_beyond_grid_sees_the_whole_grid(radius, circular):
    z = np.arange(20.0).reshape(4, 5)
    z[2, 3] = NAN
    valid = z[~np.isnan(z)]
    if circular and radius == 4:
        pytest.skip("a disc of radius 4 does not reach every corner of a 4x5 grid")
    np.testing.assert_allclose(olvanta.focal_mean(z, radius, circular), valid.mean(), rtol=1e-14)
    assert (olvanta.focal_sum(z, radius, circular) == valid.sum()).all()
    assert (olvanta.focal_median(z, radius, circular) == np.median(valid)).all()
    assert (olvanta.focal_range(z, radius, circular) == 19.0).all()


def test_infinities_follow_arithmetic():
    z = np.array([[1.0, INF, 2.0, 3.0], [4.0, 5.0, 6.0, -INF], [7.0, 8.0, 9.0, 10.0]])
    ref = {s: direct_focal(z, 1, False, s) for s in ("mean", "sum", "min", "max", "range", "std")}
    for s, fn in FOCAL.items():
        out = fn(z)
        want = ref[s] if s != "median" else direct_median(z, 1, False)
        if s in ("mean", "std"):
            close_to(out, want, 1e-14)
        else:
            np.testing.assert_array_equal(out, want, err_msg=s)
    assert olvanta.focal_max(z)[0, 0] == INF and olvanta.focal_min(z)[1, 2] == -INF


def test_one_cell_and_empty_grids():
    for fn in FOCAL.values():
        assert fn(np.array([[3.5]]), 2)[0, 0] == (0.0 if fn in (olvanta.focal_std, olvanta.focal_range)
                                                  else 3.5)
        assert fn(np.zeros((0, 4))).shape == (0, 4)


# ---- focal statistics: oracle and scipy on real terrain ----------------------

def crops(z, size=160):
    """Crops of a DEM (corners, edges, middle), those with the most NaN first."""
    R, C = z.shape
    h, w = min(size, R), min(size, C)

    def starts(n, s):
        return sorted({0, (n - s) // 2, n - s})

    out = [z[i:i + h, j:j + w] for i in starts(R, h) for j in starts(C, w)]
    out.sort(key=lambda a: (np.isnan(a).all(), -np.isnan(a).sum()))  # all-NaN crops last
    return [np.ascontiguousarray(a) for a in out]


@pytest.mark.parametrize("r, circular", [(1, False), (2, True), (5, False), (7, True)])
def test_box_statistics_match_direct_order_on_real_dems(real_dem, r, circular):
    name, z, _ = real_dem
    for crop in crops(with_holes(z))[:3]:
        scale = np.nanmax(np.abs(crop)) if np.isfinite(crop).any() else 1.0
        for stat in ("mean", "sum", "std", "min", "max", "range"):
            ours = FOCAL[stat](crop, r, circular)
            ref = direct_focal(crop, r, circular, stat)
            if stat in ("min", "max", "range"):
                np.testing.assert_array_equal(ours, ref, err_msg=f"{name} {stat}")
            else:
                close_to(ours, ref, 1e-9, scale * 1e-3 if stat == "std" else None)


def test_median_matches_direct_sort_on_real_dem(real_dem):
    name, z, _ = real_dem
    crop = crops(with_holes(z), 48)[0]
    for r, circular in ((1, False), (2, True), (3, False)):
        np.testing.assert_array_equal(olvanta.focal_median(crop, r, circular), direct_median(crop, r, circular))


@pytest.mark.parametrize("r", [1, 4, 12])
def test_focal_statistics_agree_with_scipy_ndimage(real_dem, r):
    nd = pytest.importorskip("scipy.ndimage")
    name, z, _ = real_dem
    z = with_holes(z, seed=r)
    valid = ~np.isnan(z)
    size = 2 * r + 1
    # Box sums from uniform_filter (zero outside the grid, NaN as 0) give the clipped-window rule.
    count = nd.uniform_filter(valid.astype(float), size, mode="constant") * size * size
    total = nd.uniform_filter(np.where(valid, z, 0.0), size, mode="constant") * size * size
    n = np.rint(count)
    with np.errstate(invalid="ignore", divide="ignore"):
        mean = np.where(n > 0, total / n, NAN)
    close_to(olvanta.focal_mean(z, r), mean, 1e-9)
    np.testing.assert_array_equal(np.isnan(olvanta.focal_sum(z, r)), n == 0)
    lo = nd.minimum_filter(np.where(valid, z, INF), size, mode="constant", cval=INF)
    hi = nd.maximum_filter(np.where(valid, z, -INF), size, mode="constant", cval=-INF)
    lo[n == 0] = NAN
    hi[n == 0] = NAN
    np.testing.assert_array_equal(olvanta.focal_min(z, r), lo)
    np.testing.assert_array_equal(olvanta.focal_max(z, r), hi)
    np.testing.assert_array_equal(olvanta.focal_range(z, r), hi - lo)


def test_median_and_std_agree_with_scipy_generic_filter(real_dem):
    nd = pytest.importorskip("scipy.ndimage")
    name, z, _ = real_dem
    crop = crops(with_holes(z), 70)[0]

    def nanstat(f):
        def g(v):
            v = v[~np.isnan(v)]
            return f(v) if v.size else NAN
        return g

    fp = np.ones((5, 5), bool)
    med = nd.generic_filter(crop, nanstat(np.median), footprint=fp, mode="constant", cval=NAN)
    np.testing.assert_array_equal(olvanta.focal_median(crop, 2), med)
    std = nd.generic_filter(crop, nanstat(np.std), footprint=fp, mode="constant", cval=NAN)
    close_to(olvanta.focal_std(crop, 2), std, 1e-9, np.nanmax(crop) * 1e-3)


def test_std_keeps_its_digits_on_high_flat_ground():
    # Small relief on a high plateau: E[x^2] - E[x]^2 in plain doubles would lose ~12 digits.
    rng = np.random.default_rng(3)
    z = 8000.0 + rng.normal(0, 1e-4, (40, 50))
    z[5:9, 10:13] = NAN
    close_to(olvanta.focal_std(z, 3), direct_focal(z, 3, False, "std"), 1e-9)


# ---- smoothing -----------------------------------------------------------------

@pytest.mark.parametrize("sigma", [1.0, 0.2, 2.5, 0.0, -1.0])
def test_gaussian_matches_direct_convolution_with_nan_holes(real_dem, sigma):
    name, z, cs = real_dem
    crop = crops(with_holes(z), 120)[0]
    np.testing.assert_array_equal(olvanta.gaussian_smoothing_compute(crop, cs, sigma),
                                  direct_gaussian(crop, sigma))


def test_gaussian_matches_scipy_in_the_interior():
    nd = pytest.importorskip("scipy.ndimage")
    rng = np.random.default_rng(1)
    z = np.cumsum(np.cumsum(rng.normal(size=(80, 90)), 0), 1)
    for sigma in (1.0, 2.0):
        r = math.ceil(3 * sigma)
        ref = nd.gaussian_filter(z, sigma, truncate=r / sigma)
        ours = olvanta.gaussian_smoothing_compute(z, 1.0, sigma)
        np.testing.assert_allclose(ours[r:-r, r:-r], ref[r:-r, r:-r], rtol=1e-12, atol=1e-12)


def test_gaussian_radius_and_spread():
    z = np.zeros((15, 15))
    z[7, 7] = 1.0
    # sigma 1 -> radius 3: the impulse reaches 3 cells and no further.
    out = olvanta.gaussian_smoothing_compute(z, 1.0, 1.0)
    assert out[7, 10] > 0 and out[7, 11] == 0
    out = olvanta.gaussian_smoothing_compute(z, 1.0, 0.2)
    assert out[7, 8] > 0 and out[7, 9] == 0
    # A huge sigma flattens to the plain mean of every row then column, without a huge kernel.
    np.testing.assert_allclose(olvanta.gaussian_smoothing_compute(z, 1.0, 1e30), 1 / 225, rtol=1e-12)
    np.testing.assert_array_equal(olvanta.gaussian_smoothing_compute(z, 1.0, NAN), direct_gaussian(z, 0.0, 1))


def test_gaussian_constant_plane_and_single_nan():
    np.testing.assert_allclose(olvanta.gaussian_smoothing_compute(np.full((9, 9), 4.2)), 4.2, rtol=1e-15)
    z = np.fromfunction(lambda r, c: 3.0 * r - 2.0 * c, (20, 20))
    np.testing.assert_allclose(olvanta.gaussian_smoothing_compute(z)[3:-3, 3:-3], z[3:-3, 3:-3], atol=1e-12)
    assert abs(olvanta.gaussian_smoothing_compute(z)[0, 0] - z[0, 0]) > 0.1  # renormalised at the edge
    c = np.full((9, 9), 5.0)
    c[4, 4] = NAN
    out = olvanta.gaussian_smoothing_compute(c)
    assert np.isnan(out[4, 4]) and np.isnan(out).sum() == 1
    np.testing.assert_allclose(out[~np.isnan(out)], 5.0, rtol=1e-15)


def direct_feature_preserving(z, L, iterations, threshold, r=2):
    R, C = z.shape
    T = threshold * 0.017453292519943295
    cur = z.copy()

    def normal(g, i, j):
        if not (1 <= i <= R - 2 and 1 <= j <= C - 2):
            return np.array([0.0, 0.0, 1.0])
        gx = (g[i, j + 1] - g[i, j - 1]) / (2 * L)
        gy = (g[i + 1, j] - g[i - 1, j]) / (2 * L)
        m = math.sqrt(gx * gx + gy * gy + 1.0)
        return np.array([-gx / m, -gy / m, 1.0 / m])

    for _ in range(iterations):
        sm = {}
        for i in range(1, R - 1):
            for j in range(1, C - 1):
                if math.isnan(cur[i, j]):
                    continue
                nc = normal(cur, i, j)
                acc = np.zeros(3)
                tot = 0.0
                for dr in range(-r, r + 1):
                    for dc in range(-r, r + 1):
                        a, b = i + dr, j + dc
                        if not (1 <= a <= R - 2 and 1 <= b <= C - 2) or math.isnan(cur[a, b]):
                            continue
                        nk = normal(cur, a, b)
                        d = nc[0] * nk[0] + nc[1] * nk[1] + nc[2] * nk[2]
                        th = math.acos(min(max(d, -1.0), 1.0)) if not math.isnan(d) else NAN
                        if th > T:
                            continue
                        wgt = math.exp(-(dr * dr + dc * dc) / (2.0 * r * r)) * math.exp(-(th * th) / (2 * T * T))
                        acc = acc + wgt * nk
                        tot += wgt
                ln = math.sqrt(acc[0] ** 2 + acc[1] ** 2 + acc[2] ** 2)
                sm[i, j] = acc / ln if (tot > 0 and ln > 2.220446049250313e-16) else nc
        nxt = cur.copy()
        for (i, j), n in sm.items():
            z0 = cur[i, j]
            s, k = 0.0, 0
            for dr in (-1, 0, 1):
                for dc in (-1, 0, 1):
                    if (dr or dc) and not math.isnan(cur[i + dr, j + dc]):
                        s += n[0] * (dc * L) + n[1] * (dr * L) + n[2] * (cur[i + dr, j + dc] - z0)
                        k += 1
            nxt[i, j] = z0 + s / k if k else z0
        cur = nxt
    return cur


def test_feature_preserving_matches_direct_rounds():
    rng = np.random.default_rng(7)
    z = np.cumsum(rng.normal(size=(14, 13)), 1) * 3.0
    z[6, 6] = NAN
    for it, th in ((1, 15.0), (3, 15.0), (2, 40.0)):
        np.testing.assert_allclose(olvanta.feature_preserving_smoothing_compute(z, 2.0, it, th),
                                   direct_feature_preserving(z, 2.0, it, th), rtol=1e-13, atol=1e-12)


def test_feature_preserving_keeps_constants_planes_and_steps():
    c = np.full((10, 10), 3.0)
    np.testing.assert_array_equal(olvanta.feature_preserving_smoothing_compute(c), c)
    p = np.fromfunction(lambda r, c: 0.5 * r + 0.25 * c, (10, 12))
    np.testing.assert_allclose(olvanta.feature_preserving_smoothing_compute(p, 1.0, 5), p, atol=1e-12)
    step = np.where(np.arange(12)[None, :] < 6, 0.0, 10.0) * np.ones((12, 1))
    out = olvanta.feature_preserving_smoothing_compute(step, 1.0, 3, 15.0)
    assert out[6, 2] == 0.0 and out[6, 9] == 10.0
    assert out[6, 6] - out[6, 5] > 5.0  # the break of slope stays sharp


def test_feature_preserving_nan_grows_one_cell_per_round():
    z = np.fromfunction(lambda r, c: 0.1 * r * c, (15, 15))
    z[7, 7] = NAN
    one = olvanta.feature_preserving_smoothing_compute(z, 1.0, 1)
    assert set(zip(*np.where(np.isnan(one)))) == {(7, 7), (6, 7), (8, 7), (7, 6), (7, 8)}
    two = olvanta.feature_preserving_smoothing_compute(z, 1.0, 2)
    assert np.isnan(two).sum() == 13


@pytest.mark.parametrize("kw, msg", [
    ({"iterations": 0}, "Algorithm error: Iterations must be > 0"),
])
def test_feature_preserving_bad_input(kw, msg):
    with pytest.raises(ValueError) as e:
        olvanta.feature_preserving_smoothing_compute(np.ones((5, 5)), **kw)
    assert str(e.value) == msg
    with pytest.raises(OverflowError, match="iterations"):
        olvanta.feature_preserving_smoothing_compute(np.ones((5, 5)), iterations=-1)


# ---- edge filters ---------------------------------------------------------------

def test_edge_filters_on_constant_and_plane():
    for z, sobel, lap in ((np.full((5, 6), 7.0), 0.0, 0.0),
                          (np.fromfunction(lambda r, c: c, (5, 6)), 8.0, 0.0)):
        s, l = olvanta.sobel_edge_compute(z), olvanta.laplacian_compute(z)
        assert (s[1:-1, 1:-1] == sobel).all() and (l[1:-1, 1:-1] == lap).all()
        assert np.isnan(border(s)).all() and np.isnan(border(l)).all()


def test_edge_filters_missing_cell_rules():
    z = np.full((7, 7), 10.0)
    z[3, 3] = NAN
    s = olvanta.sobel_edge_compute(z)
    assert s[3, 3] == 0.0                      # centre not read
    assert s[3, 2] == 20.0 and s[3, 4] == 20.0  # only z6 (z4) reads 0
    assert s[2, 2] == pytest.approx(math.sqrt(200))
    assert (s[2:5, 2:5] != 0).sum() == 8
    lap = olvanta.laplacian_compute(z)
    assert set(zip(*np.where(np.isnan(lap[1:-1, 1:-1])))) == {(2, 2), (1, 2), (3, 2), (2, 1), (2, 3)}
    assert lap[2, 2 + 2] == 0.0 and lap[2, 2] == 0.0  # diagonal NaN not read


def test_edge_filters_agree_with_scipy(real_dem):
    nd = pytest.importorskip("scipy.ndimage")
    name, z, _ = real_dem
    s = olvanta.sobel_edge_compute(z)
    ref = np.hypot(nd.sobel(np.nan_to_num(z), 0), nd.sobel(np.nan_to_num(z), 1))
    np.testing.assert_allclose(s[1:-1, 1:-1], ref[1:-1, 1:-1], rtol=1e-12, atol=1e-9)
    lap = olvanta.laplacian_compute(z)
    ref = nd.laplace(z)
    ok = ~np.isnan(ref[1:-1, 1:-1])
    np.testing.assert_array_equal(np.isnan(lap[1:-1, 1:-1]), ~ok)
    np.testing.assert_allclose(lap[1:-1, 1:-1][ok], ref[1:-1, 1:-1][ok], rtol=1e-12, atol=1e-9)


@pytest.mark.parametrize("shape", [(2, 5), (5, 2), (1, 1), (0, 0)])
def test_edge_filters_need_3x3(shape):
    z = np.ones(shape)
    with pytest.raises(ValueError, match=r"^Algorithm error: Sobel requires at least 3x3 raster$"):
        olvanta.sobel_edge_compute(z)
    with pytest.raises(ValueError, match=r"^Algorithm error: Laplacian requires at least 3x3 raster$"):
        olvanta.laplacian_compute(z)


def test_edge_filters_3x3_computes_one_cell():
    s = olvanta.sobel_edge_compute(G9)
    assert np.isnan(s).sum() == 8 and s[1, 1] == pytest.approx(math.hypot(8, 24))
    assert olvanta.laplacian_compute(G9)[1, 1] == 0.0


# ---- morphology --------------------------------------------------------------------

def test_morphology_hand_worked_5x5():
    z = np.arange(25.0).reshape(5, 5)
    e, d = olvanta.morph_erode(z), olvanta.morph_dilate(z)
    assert e[1, 1] == 0 and e[2, 2] == 6 and d[1, 1] == 12 and d[2, 2] == 18
    assert np.isnan(border(e)).all() and np.isnan(border(d)).all()
    o = olvanta.morph_opening(z)
    assert o[2, 2] == 12 and np.isnan(o).sum() == 24
    assert np.isnan(olvanta.morph_opening(z, 2)).all()
    g = olvanta.morph_gradient(np.full((6, 6), 4.0))
    assert (g[1:-1, 1:-1] == 0).all() and np.isnan(border(g)).all()


@pytest.mark.parametrize("r", [1, 2, 6])
def test_morphology_agrees_with_scipy_grey_on_real_dem(real_dem, r):
    nd = pytest.importorskip("scipy.ndimage")
    name, z, _ = real_dem
    # The largest NaN-free block of the DEM.
    z = min(crops(z, 200), key=lambda a: np.isnan(a).sum())
    if np.isnan(z).any():
        z = np.nan_to_num(z, nan=float(np.nanmin(z)) if np.isfinite(z).any() else 0.0)
    z = np.ascontiguousarray(z)
    size = (2 * r + 1, 2 * r + 1)
    refs = {
        "erode": (nd.grey_erosion(z, size), r),
        "dilate": (nd.grey_dilation(z, size), r),
        "opening": (nd.grey_opening(z, size), 2 * r),
        "closing": (nd.grey_closing(z, size), 2 * r),
        "gradient": (nd.grey_dilation(z, size) - nd.grey_erosion(z, size), r),
        "top_hat": (z - nd.grey_opening(z, size), 2 * r),
        "black_hat": (nd.grey_closing(z, size) - z, 2 * r),
    }
    for op, (ref, w) in refs.items():
        out = MORPH[op](z, r)
        np.testing.assert_array_equal(out[w:-w, w:-w], ref[w:-w, w:-w], err_msg=op)
        assert np.isnan(border(out, w)).all(), op


@pytest.mark.parametrize("r", [1, 3])
def test_morphology_stops_at_missing_cells(real_dem, r):
    name, z, _ = real_dem
    crop = crops(with_holes(z), 60)[0]
    for op in ("erode", "dilate"):
        np.testing.assert_array_equal(MORPH[op](crop, r), direct_morph(crop, r, op))
    one = np.ones((9, 9))
    one[4, 4] = NAN
    assert np.isnan(olvanta.morph_erode(one, 1)[3:6, 3:6]).all()
    assert np.isnan(olvanta.morph_erode(one, 1)).sum() == 32 + 9


@pytest.mark.parametrize("radius", [5, 10**9, 2**64 - 1])
def test_morphology_radius_beyond_grid_is_all_nan(radius):
    for fn in MORPH.values():
        assert np.isnan(fn(np.ones((7, 8)), radius)).all()


def test_morphology_with_infinities():
    z = np.full((5, 5), 2.0)
    z[2, 2] = INF
    z[1, 3] = -INF
    assert olvanta.morph_dilate(z)[2, 2] == INF and olvanta.morph_erode(z)[2, 2] == -INF
    assert olvanta.morph_gradient(z)[1, 2] == INF  # inf - (-inf)
    assert olvanta.morph_gradient(z)[3, 3] == INF - 2.0


# ---- the missing-cell rules differ by family --------------------------------------

def test_missing_cell_rules_differ_by_family():
    z = np.fromfunction(lambda r, c: r + 2.0 * c, (9, 9))
    z[4, 4] = NAN
    focal = olvanta.focal_mean(z)
    assert not np.isnan(focal).any()                     # skips NaN, border from clipped window
    assert focal[4, 4] == pytest.approx(12.0)
    sobel = olvanta.sobel_edge_compute(z)
    assert not np.isnan(sobel[1:-1, 1:-1]).any()          # NaN read as 0
    lap = olvanta.laplacian_compute(z)
    assert np.isnan(lap).sum() == 32 + 5                  # border + centre and its 4 axial cells
    ero = olvanta.morph_erode(z)
    assert np.isnan(ero).sum() == 32 + 9                  # element stops at the missing cell
    gau = olvanta.gaussian_smoothing_compute(z)
    assert np.isnan(gau).sum() == 1                       # renormalised around the hole


# ---- bad input -----------------------------------------------------------------------

@pytest.mark.parametrize("fn", list(FOCAL.values()))
def test_focal_radius_zero_and_negative(fn):
    with pytest.raises(ValueError) as e:
        fn(G9, 0)
    assert str(e.value) == "Algorithm error: Focal radius must be > 0"
    with pytest.raises(OverflowError, match="'radius'"):
        fn(G9, -1)
    with pytest.raises(TypeError, match="'data'"):
        fn(G9.astype(np.float32))


@pytest.mark.parametrize("fn", list(MORPH.values()))
def test_morph_radius_zero_and_negative(fn):
    with pytest.raises(ValueError) as e:
        fn(G9, 0)
    assert str(e.value) == "Invalid parameter: radius = 0 (structuring element radius must be at least 1)"
    with pytest.raises(OverflowError, match="'radius'"):
        fn(G9, -2)
