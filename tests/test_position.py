"""Relative-position and roughness indices: TPI, TRI, DEV, VRM, convergence
index, surface area ratio, log transform."""

import numpy as np
import pytest

import olvanta

NAN = np.nan


# ---- straightforward oracles: every window summed in window order ------------

def offsets(r, centre=False):
    return [(dr, dc) for dr in range(-r, r + 1) for dc in range(-r, r + 1) if centre or (dr, dc) != (0, 0)]


def shifted(a, dr, dc, r):
    """a[i + dr, j + dc] for the cells i, j of the region r <= i < R - r, r <= j < C - r."""
    R, C = a.shape
    return a[r + dr:R - r + dr, r + dc:C - r + dc]


def neighbour_sums(z, r, f):
    """For each cell of the inner region: accumulate f(x, z) over the usable neighbours in
    window order, starting from 0. Returns (n, sums...) arrays of the region."""
    zc = shifted(z, 0, 0, r)
    n = np.zeros(zc.shape)
    acc = None
    with np.errstate(all="ignore"):
        for dr, dc in offsets(r):
            x = shifted(z, dr, dc, r)
            ok = ~np.isnan(x)
            terms = f(np.where(ok, x, 0.0), zc)
            if acc is None:
                acc = [np.zeros(zc.shape) for _ in terms]
            for a, t in zip(acc, terms):
                a += np.where(ok, t, 0.0)
            n += ok
    return zc, n, acc


def place(z, r, values):
    out = np.full(z.shape, NAN)
    R, C = z.shape
    if r > 0 and R > 2 * r and C > 2 * r:
        out[r:R - r, r:C - r] = values
    return out


def tpi_oracle(z, r):
    if r == 0 or z.shape[0] <= 2 * r or z.shape[1] <= 2 * r:
        return np.full(z.shape, NAN)
    zc, n, (s,) = neighbour_sums(z, r, lambda x, c: (x,))
    with np.errstate(all="ignore"):
        v = np.where((n > 0) & ~np.isnan(zc), zc - s / n, NAN)
    return place(z, r, v)


def tri_oracle(z, r):
    zc, n, (s,) = neighbour_sums(z, r, lambda x, c: ((x - c) * (x - c),))
    with np.errstate(all="ignore"):
        v = np.where((n > 0) & ~np.isnan(zc), np.sqrt(s / n), NAN)
    return place(z, r, v)


def dev_conditioning(z, r):
    """mean(x^2) / variance of each window: how many digits the variance formula
    sum(x^2)/n - m^2 loses to cancellation (the oracle's own rounding grows with it)."""
    zc, n, (s, s2) = neighbour_sums(z, r, lambda x, c: (x, x * x))
    with np.errstate(all="ignore"):
        m = s / n
        return place(z, r, (s2 / n) / np.abs(s2 / n - m * m))


def assert_dev_close(got, ref, z, r):
    """Within 1e-9 relative of the oracle, widened where the variance is ill-conditioned:
    there the oracle carries rounding of order eps * sqrt(n) * conditioning."""
    assert np.array_equal(np.isnan(got), np.isnan(ref))
    assert np.array_equal(np.isinf(got), np.isinf(ref))
    ok = np.isfinite(ref)
    n = (2 * r + 1) ** 2
    tol = 1e-9 + 16 * np.finfo(float).eps * np.sqrt(n) * dev_conditioning(z, r)[ok]
    err = np.abs(got[ok] - ref[ok]) / np.maximum(np.abs(ref[ok]), 1e-3)
    assert np.all(err <= tol), (err.max(), np.max(err / tol))


def dev_oracle(z, r):
    if z.shape[0] <= 2 * r or z.shape[1] <= 2 * r:
        return np.full(z.shape, NAN)
    zc, n, (s, s2) = neighbour_sums(z, r, lambda x, c: (x, x * x))
    with np.errstate(all="ignore"):
        m = s / n
        var = s2 / n - m * m
        v = np.where(var < 1e-20, 0.0, (zc - m) / np.sqrt(var))
        v = np.where((n > 1) & ~np.isnan(zc), v, NAN)
    return place(z, r, v)


def horn(z):
    z1, z2, z3 = z[:-2, :-2], z[:-2, 1:-1], z[:-2, 2:]
    z4, z6 = z[1:-1, :-2], z[1:-1, 2:]
    z7, z8, z9 = z[2:, :-2], z[2:, 1:-1], z[2:, 2:]
    gx = (z3 + 2 * z6 + z9) - (z1 + 2 * z4 + z7)
    gy = (z7 + 2 * z8 + z9) - (z1 + 2 * z2 + z3)
    ok = ~np.any([np.isnan(w) for w in (z1, z2, z3, z4, z6, z7, z8, z9)], axis=0)
    return gx, gy, ok


def vrm_oracle(z, r, L):
    R, C = z.shape
    nx, ny, nz = (np.full(z.shape, NAN) for _ in range(3))
    gx, gy, ok = horn(z)
    with np.errstate(all="ignore"):
        s = np.arctan(np.sqrt(gx * gx + gy * gy) / (8 * L))
        a = np.arctan2(-gy, -gx)
        a = np.where(a < 0, a + 2 * np.pi, a)
        a = np.where((np.abs(gx) < 1e-15) & (np.abs(gy) < 1e-15), 0.0, a)
    for arr, v in ((nx, np.sin(a) * np.sin(s)), (ny, np.cos(a) * np.sin(s)), (nz, np.cos(s))):
        arr[1:-1, 1:-1] = np.where(ok, v, NAN)
    b = r + 1
    out = np.full(z.shape, NAN)
    if R <= 2 * b or C <= 2 * b:
        return out
    sx, sy, sz, n = (np.zeros((R - 2 * b, C - 2 * b)) for _ in range(4))
    for dr, dc in offsets(r, centre=True):
        x = shifted(nx, dr, dc, b)
        ok = ~np.isnan(x)
        sx += np.where(ok, x, 0)
        sy += np.where(ok, shifted(ny, dr, dc, b), 0)
        sz += np.where(ok, shifted(nz, dr, dc, b), 0)
        n += ok
    with np.errstate(all="ignore"):
        out[b:R - b, b:C - b] = np.where(n > 0, 1 - np.sqrt(sx * sx + sy * sy + sz * sz) / n, NAN)
    return out


def convergence_oracle(z, r):
    R, C = z.shape
    aspect = np.full(z.shape, NAN)
    gx, gy, ok = horn(z)
    gx, gy = gx / 8, gy / 8
    with np.errstate(all="ignore"):
        a = np.degrees(np.arctan2(-gx, gy))
    a = np.where(a < 0, a + 360, a)
    eps = 2.220446049250313e-16
    a = np.where((np.abs(gx) < eps) & (np.abs(gy) < eps), NAN, a)
    aspect[1:-1, 1:-1] = np.where(ok, a, NAN)
    pad = np.pad(aspect, r, constant_values=NAN)
    total, n = np.zeros(z.shape), np.zeros(z.shape)
    for dr, dc in offsets(r):
        A = pad[r + dr:r + dr + R, r + dc:r + dc + C]
        B = np.degrees(np.arctan2(-dc, dr))
        B = B + 360 if B < 0 else B
        d = np.abs(A - B)
        d = np.where(d > 180, 360 - d, d)
        ok = ~np.isnan(A)
        total += np.where(ok, d, 0)
        n += ok
    with np.errstate(all="ignore"):
        ci = (total / n / 90 - 1) * 100
    return np.where(np.isnan(z) | (n == 0), NAN, ci)


def sar_oracle(z, L):
    ring = [(0, 1), (1, 1), (1, 0), (1, -1), (0, -1), (-1, -1), (-1, 0), (-1, 1)]
    R, C = z.shape
    zc = z[1:-1, 1:-1]
    nb = [z[1 + dr:R - 1 + dr, 1 + dc:C - 1 + dc] for dr, dc in ring]
    surf, plan = np.zeros(zc.shape), np.zeros(zc.shape)
    for k in range(8):
        (pr, pc), (qr, qc) = ring[k], ring[(k + 1) % 8]
        u = np.stack(np.broadcast_arrays(pc * L, -pr * L, nb[k] - zc))
        v = np.stack(np.broadcast_arrays(qc * L, -qr * L, nb[(k + 1) % 8] - zc))
        cr = np.cross(u, v, axis=0)
        surf += 0.5 * np.sqrt((cr ** 2).sum(axis=0))
        plan += 0.5 * np.abs(cr[2])
    ok = ~np.any([np.isnan(w) for w in nb + [zc]], axis=0)
    out = np.full(z.shape, NAN)
    with np.errstate(all="ignore"):
        out[1:-1, 1:-1] = np.where(ok & (plan > 1e-20), surf / plan, NAN)
    return out


# ---- inputs -----------------------------------------------------------------

def with_holes(z, seed=0):
    """A copy (at most 400 x 500 cells, keeping the tests quick) with seeded single-cell
    holes and one rectangular hole."""
    z = z[:400, :500].copy()
    rng = np.random.default_rng(seed)
    z[rng.random(z.shape) < 0.01] = NAN
    R, C = z.shape
    z[R // 3:R // 3 + 7, C // 2:C // 2 + 11] = NAN
    return z


def smooth_random(shape, seed):
    """Non-integer terrain-like values (window sums then round differently)."""
    rng = np.random.default_rng(seed)
    return 500 + np.cumsum(np.cumsum(rng.normal(size=shape), axis=0), axis=1) * 0.37


def plane(rows=7, cols=9, slope=10.0):
    return slope * np.tile(np.arange(cols, dtype=float), (rows, 1))


def assert_close_to_oracle(got, ref, scale):
    """Equal NaN masks; values within 1e-9 relative of the oracle, or of `scale` (the size
    of the summed quantities) where the result itself nears zero."""
    assert np.array_equal(np.isnan(got), np.isnan(ref))
    np.testing.assert_allclose(got, ref, rtol=1e-9, atol=1e-9 * scale)


# ---- hand-worked values -----------------------------------------------------

def test_plane_hand_values():
    z = plane()
    inner = (slice(1, -1), slice(1, -1))
    tpi = olvanta.tpi_compute(z, radius=1)
    assert np.all(tpi[inner] == 0.0)
    assert np.all(olvanta.dev_compute(z, radius=2)[2:-2, 2:-2] == 0.0)
    np.testing.assert_allclose(olvanta.tri_compute(z)[inner], np.sqrt(6 * 100 / 8), rtol=1e-15)
    assert abs(olvanta.tri_compute(z)[3, 3] - 8.66) < 0.01
    np.testing.assert_allclose(olvanta.surface_area_ratio_compute(z, cell_size=10.0)[inner], np.sqrt(2),
                               rtol=1e-14)
    v = olvanta.vrm_compute(z, cell_size=10.0, radius=1)
    np.testing.assert_allclose(v[2:-2, 2:-2], 0.0, atol=1e-15)


def test_spike_hand_values():
    h = 8.0
    z = np.zeros((5, 5))
    z[2, 2] = h
    tpi = olvanta.tpi_compute(z, radius=1)
    assert tpi[2, 2] == h
    assert np.all(tpi[1:4, 1:4][np.arange(9).reshape(3, 3) != 4] == -h / 8)
    assert olvanta.tri_compute(z)[2, 2] == h
    # DEV at the spike: neighbours all 0 -> variance 0 -> 0, not NaN.
    assert olvanta.dev_compute(z, radius=1)[2, 2] == 0.0


def test_dev_hand_value():
    # Neighbours of the centre 1..9 without 5: mean 5, population variance 7.5.
    z = np.arange(1.0, 10.0).reshape(3, 3)
    z[1, 1] = 11.0
    assert olvanta.dev_compute(z, radius=1)[1, 1] == pytest.approx(6 / np.sqrt(7.5), rel=1e-15)
    assert olvanta.tpi_compute(z, radius=1)[1, 1] == 6.0


def test_convergence_cone_and_bowl():
    r, c = np.mgrid[0:9, 0:9]
    d = np.hypot(r - 4, c - 4)
    assert olvanta.convergence_index_compute(-d)[4, 4] == pytest.approx(100.0, abs=1e-12)
    assert olvanta.convergence_index_compute(d)[4, 4] == pytest.approx(-100.0, abs=1e-12)
    # Wider windows see aspects that are not exactly radial on the grid.
    assert -100.0 < olvanta.convergence_index_compute(d, radius=3)[4, 4] < -99.0


def test_surface_area_ratio_grows_with_roughness():
    rng = np.random.default_rng(7)
    base = plane(12, 12, 1.0)
    smooth = olvanta.surface_area_ratio_compute(base + rng.normal(0, 0.1, base.shape))
    rough = olvanta.surface_area_ratio_compute(base + rng.normal(0, 2.0, base.shape))
    assert np.nanmean(rough) > np.nanmean(smooth) > 1.0


@pytest.mark.parametrize("x,expect", [(0.0, 0.0), (np.e - 1, 1.0), (-(np.e - 1), -1.0), (1e-300, 1e-300),
                                      (np.inf, np.inf), (-np.inf, -np.inf)])
def test_log_transform_values(x, expect):
    assert olvanta.log_transform_compute(np.array([[x]]))[0, 0] == pytest.approx(expect, rel=1e-15)


def test_log_transform_nan_sign_and_border():
    a = np.array([[NAN, -0.0, 3.0], [-5.0, 0.0, 1e6]])
    out = olvanta.log_transform_compute(a)
    assert np.isnan(out[0, 0])
    assert out[0, 1] == 0.0 and np.signbit(out[0, 1]) and not np.signbit(out[1, 1])
    np.testing.assert_allclose(out[1:, :].ravel()[[0, 2]], [-np.log(6.0), np.log(1e6 + 1)], rtol=1e-15)
    z = smooth_random((30, 40), 9)
    np.testing.assert_allclose(olvanta.log_transform_compute(z - 500), np.sign(z - 500) * np.log1p(np.abs(z - 500)),
                               rtol=1e-15)


# ---- border and missing-cell rules differ per measure ------------------------

def nan_mask(name, z):
    f = {
        "tpi r=2": lambda: olvanta.tpi_compute(z, radius=2),
        "tri": lambda: olvanta.tri_compute(z),
        "dev r=3": lambda: olvanta.dev_compute(z, radius=3),
        "vrm r=2": lambda: olvanta.vrm_compute(z, radius=2),
        "convergence r=2": lambda: olvanta.convergence_index_compute(z, radius=2),
        "sar": lambda: olvanta.surface_area_ratio_compute(z),
    }[name]
    return np.isnan(f())


def ring_border(shape, width):
    m = np.zeros(shape, bool)
    m[:width, :] = m[-width:, :] = m[:, :width] = m[:, -width:] = True
    return m


@pytest.mark.parametrize("name,border", [("tpi r=2", 2), ("tri", 1), ("dev r=3", 3), ("vrm r=2", 3),
                                         ("convergence r=2", 0), ("sar", 1)])
def test_border_width(name, border):
    z = smooth_random((16, 18), 1)
    expect = ring_border(z.shape, border) if border else np.zeros(z.shape, bool)
    np.testing.assert_array_equal(nan_mask(name, z), expect)


@pytest.mark.parametrize("name,spoiled", [
    # Neighbourhood means skip a missing neighbour: only the hole itself is NaN.
    ("tpi r=2", [(8, 8)]), ("tri", [(8, 8)]), ("dev r=3", [(8, 8)]),
    # The convergence index reads aspects: a NaN centre is NaN, and its neighbours lose
    # their own aspect but still see others.
    ("convergence r=2", [(8, 8)]),
    # The surface area ratio needs all eight neighbours.
    ("sar", [(r, c) for r in (7, 8, 9) for c in (7, 8, 9)]),
    # VRM: the hole's own normal is computed (the centre is not tested), but the eight
    # around it lose theirs; every window still holds some normal.
    ("vrm r=2", []),
])
def test_missing_cell_rule(name, spoiled):
    z = smooth_random((16, 18), 2)
    base = nan_mask(name, z)
    z[8, 8] = NAN
    got = nan_mask(name, z) & ~base
    expect = np.zeros(z.shape, bool)
    for rc in spoiled:
        expect[rc] = True
    np.testing.assert_array_equal(got, expect)


def test_vrm_centre_value_is_not_tested():
    z = smooth_random((12, 12), 3)
    a = olvanta.vrm_compute(z, radius=1)
    z2 = z.copy()
    z2[5, 5] = NAN  # its own normal survives; the normals of the 8 around it vanish
    b = olvanta.vrm_compute(z2, radius=1)
    np.testing.assert_array_equal(np.isnan(a), np.isnan(b))
    assert not np.isnan(b[5, 5]) and b[5, 5] != a[5, 5]


# ---- oracles on real terrain with holes --------------------------------------

@pytest.mark.parametrize("r", [1, 3, 6])
def test_tpi_matches_oracle_on_real_dems(real_dem, r):
    name, z, cs = real_dem
    z = with_holes(z)
    got = olvanta.tpi_compute(z, cell_size=cs, radius=r)
    assert_close_to_oracle(got, tpi_oracle(z, r), np.nanmax(np.abs(z)))


@pytest.mark.parametrize("r", [1, 4])
def test_dev_matches_oracle_on_real_dems(real_dem, r):
    name, z, cs = real_dem
    z = with_holes(z, seed=1)
    assert_dev_close(olvanta.dev_compute(z, cell_size=cs, radius=r), dev_oracle(z, r), z, r)


def test_tri_matches_oracle_on_real_dems(real_dem):
    name, z, cs = real_dem
    z = with_holes(z, seed=2)
    np.testing.assert_array_equal(olvanta.tri_compute(z, cell_size=cs), tri_oracle(z, 1))


def test_vrm_matches_oracle_on_real_dems(real_dem):
    name, z, cs = real_dem
    z = with_holes(z, seed=3)
    for r in (1, 3):
        assert_close_to_oracle(olvanta.vrm_compute(z, cell_size=cs, radius=r), vrm_oracle(z, r, cs), 1.0)


def test_convergence_matches_oracle_on_real_dems(real_dem):
    name, z, cs = real_dem
    z = with_holes(z, seed=4)
    for r in (1, 2):
        assert_close_to_oracle(olvanta.convergence_index_compute(z, cell_size=cs, radius=r),
                               convergence_oracle(z, r), 100.0)


def test_surface_area_ratio_matches_oracle_on_real_dems(real_dem):
    name, z, cs = real_dem
    z = with_holes(z, seed=5)
    got = olvanta.surface_area_ratio_compute(z, cell_size=cs)
    np.testing.assert_allclose(got, sar_oracle(z, cs), rtol=1e-13)


def test_running_sums_match_oracle_on_non_integer_terrain():
    # Real DEMs hold whole metres, where window sums are exact in any order; fractional
    # values exercise their rounding. The grid spans many blocks of the window driver.
    z = with_holes(smooth_random((200, 300), 11), 11)
    for r in (1, 2, 5, 16):
        assert_close_to_oracle(olvanta.tpi_compute(z, radius=r), tpi_oracle(z, r), 1000.0)
        assert_dev_close(olvanta.dev_compute(z, radius=r), dev_oracle(z, r), z, r)
    for r in (1, 4):
        assert_close_to_oracle(olvanta.vrm_compute(z, radius=r), vrm_oracle(z, r, 1.0), 1.0)
    np.testing.assert_array_equal(olvanta.tri_compute(z), tri_oracle(z, 1))


def test_infinite_values_follow_direct_sums():
    z = smooth_random((40, 50), 5)
    z[10, 10] = np.inf
    z[30, 30] = -np.inf
    z[20, 40], z[20, 41] = np.inf, -np.inf
    z[5, 45] = 1e200
    for r in (1, 3):
        got = olvanta.tpi_compute(z, radius=r)
        ref = tpi_oracle(z, r)
        np.testing.assert_array_equal(np.isnan(got), np.isnan(ref))
        np.testing.assert_array_equal(np.isinf(got), np.isinf(ref))
        fin = np.isfinite(ref)
        np.testing.assert_allclose(got[fin], ref[fin], rtol=1e-9, atol=1e-9 * 1000)
        gd, rd = olvanta.dev_compute(z, radius=r), dev_oracle(z, r)
        np.testing.assert_array_equal(np.isnan(gd), np.isnan(rd))
        fin = np.isfinite(rd)
        assert_dev_close(gd, rd, z, r)
        # Far from the special values the window sums are unharmed.
        assert np.isfinite(got[30:37, 3:9]).all() and np.isfinite(gd[30:37, 3:9]).all()


# ---- bad input --------------------------------------------------------------

def test_radius_zero():
    z = smooth_random((8, 8), 1)
    assert np.isnan(olvanta.tpi_compute(z, radius=0)).all()
    assert np.isnan(olvanta.dev_compute(z, radius=0)).all()
    # VRM with radius 0 is the length of one normal: 0 wherever it has one.
    np.testing.assert_allclose(olvanta.vrm_compute(z, radius=0)[1:-1, 1:-1], 0.0, atol=1e-15)
    with pytest.raises(ValueError) as e:
        olvanta.convergence_index_compute(z, radius=0)
    assert e.value.args == ("Algorithm error: Radius must be > 0",)


@pytest.mark.parametrize("f", ["tpi_compute", "dev_compute", "vrm_compute", "convergence_index_compute"])
def test_negative_radius_is_refused_by_the_argument_layer(f):
    with pytest.raises(OverflowError, match="radius"):
        getattr(olvanta, f)(np.zeros((5, 5)), radius=-1)


@pytest.mark.parametrize("r", [4, 5, 100, 2 ** 63, 2 ** 64 - 1])
def test_radius_larger_than_grid(r):
    z = smooth_random((8, 9), 2)
    for f in (olvanta.tpi_compute, olvanta.dev_compute, olvanta.vrm_compute):
        assert np.isnan(f(z, radius=r)).all()
    if r < 2 ** 63:
        # From radius 8 on every window covers the whole grid.
        ref = convergence_oracle(z, min(r, 9))
        np.testing.assert_allclose(olvanta.convergence_index_compute(z, radius=r), ref, rtol=1e-12)


def test_vrm_size_errors():
    for shape in [(2, 10), (10, 2), (0, 0)]:
        with pytest.raises(ValueError) as e:
            olvanta.vrm_compute(np.zeros(shape))
        assert e.value.args == ("Algorithm error: DEM must be at least 3\u00d73 for VRM",)
    assert np.isnan(olvanta.vrm_compute(np.zeros((3, 3)))).all()


@pytest.mark.parametrize("shape", [(1, 1), (2, 2), (0, 4), (2, 9)])
def test_small_grids(shape):
    z = np.ones(shape)
    for f in (olvanta.tpi_compute, olvanta.dev_compute, olvanta.tri_compute, olvanta.surface_area_ratio_compute):
        out = f(z)
        assert out.shape == shape and np.isnan(out).all()
    ci = olvanta.convergence_index_compute(z)  # no interior neighbours: nothing contributes
    assert ci.shape == shape and np.isnan(ci).all()
    np.testing.assert_array_equal(olvanta.log_transform_compute(z), np.full(shape, np.log(2.0)))


def test_all_nan_grids():
    z = np.full((12, 12), NAN)
    for f in (olvanta.tpi_compute, olvanta.dev_compute, olvanta.tri_compute, olvanta.vrm_compute,
              olvanta.convergence_index_compute, olvanta.surface_area_ratio_compute, olvanta.log_transform_compute):
        assert np.isnan(f(z)).all()


# ---- Python faces -----------------------------------------------------------



def test_defaults_are_used():
    z = smooth_random((40, 40), 8)
    np.testing.assert_array_equal(olvanta.tpi_compute(z), olvanta.tpi_compute(z, 1.0, 3))
    np.testing.assert_array_equal(olvanta.dev_compute(z), olvanta.dev_compute(z, radius=10))
    assert np.isnan(olvanta.dev_compute(z)[:10]).all() and not np.isnan(olvanta.dev_compute(z)[10:30, 10:30]).any()
