"""Viewsheds, solar radiation, wind exposure, landforms, valley measures,
contours and cost distance, against straightforward NumPy/Python references
of their definitions, closed forms and peers."""
import heapq
import math

import numpy as np
import pytest

import olvanta
from conftest import DEMS, read_band

NAN = float("nan")


def rnd(x):
    """Round half away from zero."""
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def real_window(name="tujunga", r0=200, c0=300, size=48):
    dem, transform, _ = read_band(DEMS[name])
    return np.ascontiguousarray(dem[r0:r0 + size, c0:c0 + size]), abs(transform.a)


# ---------------------------------------------------------------- viewshed

def ray_viewshed_ref(dem, orow, ocol, oh, th, radius, cs):
    """The ray method step by step: targets on the square of half-width g,
    rounded steps, per-ray running maximum of the bare terrain slope."""
    R, C = dem.shape
    eye = dem[orow, ocol] + oh
    g = radius or max(R, C)
    out = np.zeros((R, C), np.uint8)
    out[orow, ocol] = 1
    targets = []
    for c in range(ocol - g, ocol + g + 1):
        targets += [(orow - g, c), (orow + g, c)]
    for r in range(orow - g + 1, orow + g):
        targets += [(r, ocol - g), (r, ocol + g)]
    for tr, tc in targets:
        dr, dc = tr - orow, tc - ocol
        n = max(abs(dr), abs(dc))
        m = -math.inf
        for k in range(1, n + 1):
            r, c = rnd(orow + k * dr / n), rnd(ocol + k * dc / n)
            if r < 0 or c < 0 or r >= R or c >= C or math.isnan(dem[r, c]):
                break
            d = math.hypot(r - orow, c - ocol) * cs
            if d < 2.220446049250313e-16:
                continue
            if (dem[r, c] + th - eye) / d >= m:
                out[r, c] = 1
            m = max(m, (dem[r, c] - eye) / d)
    return out


def xdraw_ref(dem, orow, ocol, oh, th, radius, cs):
    """XDraw over cells sorted by squared distance; NaN cells pass their
    reference horizon on; radius 0 means no limit."""
    R, C = dem.shape
    eye = dem[orow, ocol] + oh
    hz = np.full((R, C), -np.inf)
    out = np.zeros((R, C), np.uint8)
    out[orow, ocol] = 1
    cells = [((r - orow) ** 2 + (c - ocol) ** 2, r, c) for r in range(R) for c in range(C)]
    cells = sorted(x for x in cells if x[0] > 0 and (radius == 0 or math.sqrt(x[0]) <= radius))

    def h_at(r, c):
        return hz[r, c] if 0 <= r < R and 0 <= c < C else -np.inf

    for q, r, c in cells:
        dr, dc = r - orow, c - ocol
        sr, sc = np.sign(dr), np.sign(dc)
        if abs(dr) < abs(dc):
            a = h_at(r, c - sc)
            b = a if r == orow else h_at(r - sr, c - sc)
            w = abs(dr) / abs(dc)
        else:
            a = h_at(r - sr, c)
            b = a if c == ocol else h_at(r - sr, c - sc)
            w = abs(dc) / abs(dr)
        h = a if w <= 0 else (b if w >= 1 else b * w + (1 - w) * a)
        z = dem[r, c]
        if math.isnan(z):
            hz[r, c] = h
            continue
        d = math.sqrt(q) * cs
        if h <= (z + th - eye) / d:
            out[r, c] = 1
        bare = (z - eye) / d
        hz[r, c] = bare if math.isnan(h) else max(bare, h)
    return out


def los_ref(dem, orow, ocol, oh, cs, samples=4):
    """Brute-force line of sight: a target is visible when no bilinearly
    interpolated point of the segment rises above the sight line."""
    from scipy.ndimage import map_coordinates
    R, C = dem.shape
    eye = dem[orow, ocol] + oh
    out = np.zeros((R, C), np.uint8)
    for r in range(R):
        for c in range(C):
            n = max(abs(r - orow), abs(c - ocol))
            if n == 0:
                out[r, c] = 1
                continue
            t = np.linspace(0, 1, samples * n + 1)[1:-1]
            pr, pc = orow + t * (r - orow), ocol + t * (c - ocol)
            z = map_coordinates(dem, [pr, pc], order=1)
            line = eye + t * (dem[r, c] - eye)
            out[r, c] = 1 if np.all(z <= line + 1e-9) else 0
    return out


VIEW_CASES = [
    # (name, dem builder, observer, oh, th, radius)
    ("random", lambda: np.random.default_rng(1).normal(0, 3, (23, 17)).cumsum(0), (11, 5), 1.8, 0.0, 0),
    ("random_target", lambda: np.random.default_rng(2).normal(0, 3, (19, 21)).cumsum(1), (3, 15), 1.8, 2.0, 0),
    ("random_radius", lambda: np.random.default_rng(3).normal(0, 2, (20, 20)), (0, 0), 5.0, 0.0, 7),
    ("negative_target", lambda: np.random.default_rng(4).normal(0, 2, (15, 15)), (7, 7), 1.0, -1.0, 0),
]


@pytest.mark.parametrize("name,make,obs,oh,th,radius", VIEW_CASES)
def test_viewshed_methods_match_step_by_step_references(name, make, obs, oh, th, radius):
    dem = np.ascontiguousarray(make())
    dem[obs[0], (obs[1] + 3) % dem.shape[1]] = NAN
    kw = dict(cell_size=2.0, observer_row=obs[0], observer_col=obs[1], observer_height=oh,
              target_height=th, max_radius=radius)
    ray = olvanta.viewshed_compute(dem, **kw)
    assert ray.dtype == np.uint8
    np.testing.assert_array_equal(ray, ray_viewshed_ref(dem, *obs, oh, th, radius, 2.0))
    np.testing.assert_array_equal(olvanta.viewshed_xdraw_compute(dem, **kw),
                                  xdraw_ref(dem, *obs, oh, th, radius, 2.0))


def test_viewshed_agrees_with_line_of_sight_on_real_terrain():
    dem, cs = real_window(size=40)
    obs = (20, 20)
    ref = los_ref(dem, *obs, 1.8, cs)
    ray = olvanta.viewshed_compute(dem, cs, *obs)
    xd = olvanta.viewshed_xdraw_compute(dem, cs, *obs)
    np.testing.assert_array_equal(ray, ray_viewshed_ref(dem, *obs, 1.8, 0.0, 0, cs))
    # Both methods sample the terrain at cells, the reference between them:
    # they agree on most cells, not all.
    assert (ray == ref).mean() > 0.9
    assert (xd == ref).mean() > 0.9
    assert (ray == xd).mean() > 0.9


def test_viewshed_flat_and_radius_edges():
    flat = np.zeros((9, 9))
    for f in (olvanta.viewshed_compute, olvanta.viewshed_xdraw_compute):
        assert f(flat, observer_row=4, observer_col=4).all()
    assert olvanta.viewshed_compute(flat, observer_row=4, observer_col=4, max_radius=2).sum() == 25
    assert olvanta.viewshed_xdraw_compute(flat, observer_row=4, observer_col=4, max_radius=2).sum() == 13


def test_viewshed_wall_hides_and_higher_ground_reappears():
    dem = np.zeros((1, 12))
    dem[0, 3] = 10.0
    dem[0, 10:] = [40.0, 60.0]
    for f in (olvanta.viewshed_compute, olvanta.viewshed_xdraw_compute):
        v = f(dem, observer_row=0, observer_col=0)
        np.testing.assert_array_equal(v[0], [1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1])


def test_viewshed_errors():
    dem = np.zeros((5, 6))
    for f in (olvanta.viewshed_compute, olvanta.viewshed_xdraw_compute):
        with pytest.raises(ValueError, match=r"^Index out of bounds: \(10, 2\) in raster of size \(5, 6\)$"):
            f(dem, observer_row=10, observer_col=2)
        d = dem.copy()
        d[1, 1] = NAN
        with pytest.raises(ValueError, match="^Algorithm error: Observer is on NaN cell$"):
            f(d, observer_row=1, observer_col=1)
        with pytest.raises(ValueError, match="target_height"):
            f(dem, target_height=NAN)
    with pytest.raises(ValueError, match="max_radius"):
        olvanta.viewshed_compute(dem, max_radius=10**12)
    with pytest.raises(ValueError, match="max_radius"):
        olvanta.viewshed_compute(dem, max_radius=2**63)
    # the bound itself is accepted
    assert olvanta.viewshed_compute(dem, max_radius=16 * 6).all()


def test_xdraw_nan_gap_keeps_the_wall():
    """Mend: a skipped NaN cell used to reset the horizon behind a wall."""
    dem = np.array([[0.0, 100.0, NAN, 0.0, 0.0, 0.0]])
    v = olvanta.viewshed_xdraw_compute(dem, observer_row=0, observer_col=0)
    np.testing.assert_array_equal(v[0], [1, 1, 0, 0, 0, 0])
    np.testing.assert_array_equal(olvanta.viewshed_compute(dem)[0], [1, 1, 0, 0, 0, 0])


def test_xdraw_default_radius_is_unlimited():
    """Mend: radius 0 used to stop at a disc of radius max(rows, cols)."""
    assert olvanta.viewshed_xdraw_compute(np.zeros((20, 20))).sum() == 400


def test_viewshed_target_height_does_not_raise_the_horizon():
    """Mend: a 2 m target on a flat plain seen from 1.8 m is visible everywhere."""
    flat = np.zeros((9, 9))
    for f in (olvanta.viewshed_compute, olvanta.viewshed_xdraw_compute):
        assert f(flat, observer_row=4, observer_col=4, target_height=2.0).sum() == 81


# ---------------------------------------------------------------- solar radiation

def sun_table(lat, day, dt=0.5, tau=0.7, kd=0.3, i0=1367.0):
    G = (day - 1) * 2 * math.pi / 365
    dec = (0.006918 - 0.399912 * math.cos(G) + 0.070257 * math.sin(G) - 0.006758 * math.cos(2 * G)
           + 0.000907 * math.sin(2 * G) - 0.002697 * math.cos(3 * G) + 0.00148 * math.sin(3 * G))
    phi = math.radians(lat)
    x = -math.tan(phi) * math.tan(dec)
    ws = 180.0 if x < -1 else (0.0 if x > 1 else math.degrees(math.acos(x)))
    H = ws / 15
    rise, sset = 12 - H, 12 + H
    n = math.ceil((sset - rise) / dt)
    steps = []
    for k in range(n + 1):
        t = rise + k * dt
        if t > sset or (ws == 180.0 and t >= rise + 24):
            break
        w = math.radians(15 * (t - 12))
        sh = math.cos(w) * math.cos(phi) * math.cos(dec) + math.sin(phi) * math.sin(dec)
        if sh <= 0:
            continue
        h = math.asin(sh)
        q = max(-1, min(1, (math.sin(dec) - math.sin(phi) * sh) / (math.cos(phi) * math.cos(h))))
        A = math.acos(q)
        if w > 0:
            A = 2 * math.pi - A
        m = 1 / (sh + 0.50572 * (math.degrees(h) + 6.07995) ** -1.6364)
        steps.append((sh, math.cos(h), A, i0 * tau ** m, kd * i0 * sh))
    return steps


def solar_ref(slope, aspect, lat, day, dt=0.5, albedo=0.2):
    steps = sun_table(lat, day, dt)
    gday = sum((bn * sh + dh) * dt for sh, ch, A, bn, dh in steps)
    beam = sum(bn * max(0, ct) * dt for sh, ch, A, bn, dh in steps
               for ct in [sh * math.cos(slope) + ch * math.sin(slope) * math.cos(A - aspect)])
    diff = sum(dh * (1 + math.cos(slope)) / 2 * dt for sh, ch, A, bn, dh in steps)
    return beam + diff + albedo * gday * (1 - math.cos(slope)) / 2


@pytest.mark.parametrize("lat,day,gx,gy", [
    (45.0, 172, 0.0, 0.0), (45.0, 172, 0.0, 0.3), (-33.0, 10, 0.4, -0.2),
    (80.0, 172, 0.0, 0.0), (80.0, 172, 0.2, 0.5), (0.0, 80, -1.0, 0.0), (60.0, 355, 0.0, -0.7),
])
def test_solar_radiation_on_planes_matches_the_sun_table(lat, day, gx, gy):
    r, c = np.mgrid[0:7, 0:7].astype(float)
    dem = gx * c - gy * r  # rises gx per column eastwards and gy per row northwards
    out = olvanta.solar_radiation_compute(dem, latitude=lat, day=day)
    assert np.isnan(out[0]).all() and np.isnan(out[:, -1]).all()
    slope = math.atan(math.hypot(gx, gy))
    # aspect: the direction of steepest descent, clockwise from north
    aspect = math.atan2(-gx, -gy) % (2 * math.pi) if slope > 0 else 0.0
    ref = solar_ref(slope, aspect, lat, day)
    np.testing.assert_allclose(out[1:-1, 1:-1], ref, rtol=1e-9, atol=1e-9)


def test_solar_radiation_closed_forms():
    # Horizontal surface: the half-hour sums approach the daily
    # extraterrestrial integral H0 = (24/pi) I0 (ws sin phi sin d + cos phi cos d sin ws)
    # times the atmosphere's shares; with tau = 0 (no beam) only the diffuse
    # share kd * H0 remains. Here: the olvanta total on flat ground equals
    # Gday of the table, and the diffuse part alone is within 1 % of kd * H0.
    lat, day = 45.0, 172
    flat = olvanta.solar_radiation_compute(np.zeros((5, 5)), latitude=lat, day=day)[2, 2]
    steps = sun_table(lat, day)
    assert flat == pytest.approx(sum((bn * sh + dh) * 0.5 for sh, _, _, bn, dh in steps), rel=1e-12)
    G = (day - 1) * 2 * math.pi / 365
    dec = 0.006918 - 0.399912 * math.cos(G) + 0.070257 * math.sin(G) - 0.006758 * math.cos(2 * G) + \
        0.000907 * math.sin(2 * G) - 0.002697 * math.cos(3 * G) + 0.00148 * math.sin(3 * G)
    phi = math.radians(lat)
    ws = math.acos(-math.tan(phi) * math.tan(dec))
    h0 = 24 / math.pi * 1367 * (ws * math.sin(phi) * math.sin(dec) + math.cos(phi) * math.cos(dec) * math.sin(ws))
    diffuse = sum(dh * 0.5 for *_, dh in steps)
    assert diffuse == pytest.approx(0.3 * h0, rel=0.01)


def test_solar_radiation_polar_cases():
    flat = np.zeros((4, 4))
    night = olvanta.solar_radiation_compute(flat, latitude=80.0, day=355)
    assert (night[1:-1, 1:-1] == 0).all()
    # Polar day: 48 half-hour steps, midnight counted once.
    assert len(sun_table(80.0, 172)) == 48
    day = olvanta.solar_radiation_compute(flat, latitude=80.0, day=172)[1, 1]
    assert day == pytest.approx(solar_ref(0.0, 0.0, 80.0, 172), rel=1e-12)


def test_solar_radiation_errors_and_nan():
    dem = np.zeros((5, 5))
    for day in (0, 366, 2**40):
        with pytest.raises(ValueError, match="^Algorithm error: Day must be 1-365$"):
            olvanta.solar_radiation_compute(dem, day=day)
    for lat in (NAN, math.inf, 90.5, -91.0):
        with pytest.raises(ValueError, match="latitude"):
            olvanta.solar_radiation_compute(dem, latitude=lat)
    dem[2, 2] = NAN
    out = olvanta.solar_radiation_compute(dem)
    assert np.isnan(out[1:4, 1:4]).all()


# ---------------------------------------------------------------- wind exposure

def topex_ref(dem, cs, directions, dist):
    R, C = dem.shape
    out = np.full((R, C), NAN)
    for r in range(R):
        for c in range(C):
            z0 = dem[r, c]
            if math.isnan(z0):
                continue
            s = 0.0
            for i in range(directions):
                th = math.radians(i * 360 / directions)
                dr, dc = -math.cos(th), math.sin(th)
                best = -math.inf
                for k in range(1, dist + 1):
                    rr, cc = rnd(r + k * dr), rnd(c + k * dc)
                    if rr < 0 or cc < 0 or rr >= R or cc >= C or math.isnan(dem[rr, cc]):
                        break
                    best = max(best, math.degrees(math.atan((dem[rr, cc] - z0) / (k * cs))))
                if best > -math.inf:
                    s += best
            out[r, c] = s
    return out


def test_wind_exposure_matches_reference():
    dem, cs = real_window(size=24)
    dem[5, 7] = NAN
    for directions, dist in ((8, 6), (5, 4), (16, 30)):
        np.testing.assert_allclose(olvanta.wind_exposure_compute(dem, cs, directions, dist),
                                   topex_ref(dem, cs, directions, dist), rtol=1e-12, atol=1e-9)


def test_wind_exposure_spike_and_flat():
    dem = np.zeros((61, 61))
    dem[30, 30] = 10.0
    out = olvanta.wind_exposure_compute(dem)
    assert out[30, 30] == pytest.approx(8 * math.degrees(math.atan(-10 / 30)), abs=1e-9)
    assert out[30, 30] == pytest.approx(-147.48, abs=0.01)
    flat = olvanta.wind_exposure_compute(np.zeros((9, 9)))
    assert (flat == 0).all()


def test_wind_exposure_errors():
    dem = np.zeros((5, 5))
    with pytest.raises(ValueError, match="^Algorithm error: Radius must be > 0$"):
        olvanta.wind_exposure_compute(dem, max_distance=0)
    with pytest.raises(ValueError, match="^Algorithm error: No directions selected for wind exposure$"):
        olvanta.wind_exposure_compute(dem, directions=0)
    with pytest.raises(ValueError, match="directions"):
        olvanta.wind_exposure_compute(dem, directions=10**9)
    assert olvanta.wind_exposure_compute(dem, directions=65536, max_distance=1).shape == (5, 5)


# ---------------------------------------------------------------- landforms

def landform_ref(dem, cs):
    small = olvanta.tpi_compute(dem, cs, 3)
    large = olvanta.tpi_compute(dem, cs, 10)
    slope = olvanta.slope(dem, cs)

    def z(g):
        v = g[~np.isnan(g)]
        mean = v.sum() / v.size
        var = (v * v).sum() / v.size - mean * mean
        std = math.sqrt(var) if var > 0 else 0.0
        return (g - mean) / std if std > 1e-10 else np.where(np.isnan(g), NAN, 0.0)

    zs, zl = z(small), z(large)
    out = np.full(dem.shape, NAN)
    for idx in np.ndindex(dem.shape):
        a, b, s = zs[idx], zl[idx], slope[idx]
        if np.isnan(a) or np.isnan(b) or np.isnan(s):
            continue
        i = 2 if a > 1 else (0 if a < -1 else 1)
        j = 2 if b > 1 else (0 if b < -1 else 1)
        table = {(2, 2): 1, (2, 1): 2, (2, 0): 3, (1, 0): 8, (0, 2): 9, (0, 1): 10, (0, 0): 11}
        if (i, j) in table:
            out[idx] = table[(i, j)]
        elif j == 2:
            out[idx] = 4 if s >= 6 else 5
        else:
            out[idx] = 6 if s < 6 else 7
    return out


def test_landform_classification_matches_reference():
    dem, cs = real_window(size=60)
    out = olvanta.landform_classification_compute(dem, cs)
    np.testing.assert_array_equal(out, landform_ref(dem, cs))
    assert set(np.unique(out[~np.isnan(out)])) >= {1.0, 6.0, 11.0} or len(np.unique(out)) > 4


def test_landform_flat_is_plains():
    out = olvanta.landform_classification_compute(np.full((25, 25), 3.0))
    assert (out[10:15, 10:15] == 6).all()


def segments(p, v):
    hits = [x == v for x in p]
    if all(hits):
        return 1
    return sum(1 for i in range(8) if hits[i] and not hits[i - 1])


def geomorphon_code(p):
    pp, m = p.count(1), p.count(-1)
    P, M = segments(p, 1), segments(p, -1)

    def rule7():
        if m >= 3 and m > pp:
            return 5
        return 7 if (pp >= 3 and pp > m) else 6

    if pp == 0 and m == 0:
        return 1
    if pp == 0:
        return 2 if m == 8 else 3 if m >= 6 else 4 if m >= 4 else rule7()
    if pp == 8:
        return 10
    if m == 0:
        return 9 if pp >= 6 else 8 if pp >= 4 else rule7()
    if m > pp and P <= 1 and m >= 5:
        return 5
    if m < pp and M <= 1 and pp >= 5:
        return 7
    if M == 1 and m >= 5:
        return 3
    if P == 1 and pp >= 5:
        return 9
    return rule7()


def geomorphons_ref(dem, cs, flatness, radius):
    R, C = dem.shape
    steps = [(-1, 0), (-1, 1), (0, 1), (1, 1), (1, 0), (1, -1), (0, -1), (-1, -1)]
    t = math.radians(flatness)
    out = np.zeros((R, C), np.uint8)
    for r in range(R):
        for c in range(C):
            z0 = dem[r, c]
            if math.isnan(z0):
                continue
            pat = []
            for dr, dc in steps:
                f = math.sqrt(2) if dr and dc else 1.0
                U = D = -math.inf
                for j in range(1, radius + 1):
                    rr, cc = r + j * dr, c + j * dc
                    if rr < 0 or cc < 0 or rr >= R or cc >= C or math.isnan(dem[rr, cc]):
                        break
                    a = math.atan((dem[rr, cc] - z0) / (j * cs * f))
                    if a > 0:
                        U = max(U, a)
                    if a < 0:
                        D = max(D, -a)
                pat.append(1 if (U > t and U >= D) else (-1 if (D > U and D > t) else 0))
            out[r, c] = geomorphon_code(pat)
    return out


def test_count_segments_and_codes_of_named_patterns():
    assert segments([1, 1, 0, -1, -1, 0, 1, 0], 1) == 2
    assert segments([1] * 8, 1) == 1
    assert segments([0] * 8, 1) == 0
    dem = np.zeros((7, 7))
    dem[3, 3] = 1.0
    assert olvanta.geomorphons_compute(dem, radius=3)[3, 3] == 2
    dem[3, 3] = -1.0
    assert olvanta.geomorphons_compute(dem, radius=3)[3, 3] == 10
    assert (olvanta.geomorphons_compute(np.full((5, 5), 7.0)) == 1).all()


@pytest.mark.parametrize("flatness,radius", [(1.0, 10), (0.0, 3), (5.0, 6)])
def test_geomorphons_match_reference(flatness, radius):
    dem, cs = real_window(size=40)
    dem[10, 12] = NAN
    out = olvanta.geomorphons_compute(dem, cs, flatness, radius)
    np.testing.assert_array_equal(out, geomorphons_ref(dem, cs, flatness, radius))
    assert out[10, 12] == 0 and len(np.unique(out)) >= 6


def test_geomorphons_errors():
    with pytest.raises(ValueError, match="^Algorithm error: Radius must be > 0$"):
        olvanta.geomorphons_compute(np.zeros((3, 3)), radius=0)
    with pytest.raises(ValueError, match="flatness"):
        olvanta.geomorphons_compute(np.zeros((3, 3)), flatness=NAN)
    assert olvanta.geomorphons_compute(np.zeros((3, 3)), radius=10**15).shape == (3, 3)


# ---------------------------------------------------------------- MRVBF

def mrvbf_ref(dem, cs, t0=16.0, div=2.0, steps=3, shape=4.0):
    R, C = dem.shape
    W = dem.copy()
    V = np.zeros((R, C))
    Rr = np.zeros((R, C))
    Rcap = min(R, C) // 4
    for k in range(steps):
        t = t0 / div ** k
        slope = np.full((R, C), NAN)
        for r in range(1, R - 1):
            for c in range(1, C - 1):
                w = W[r - 1:r + 2, c - 1:c + 2]
                if np.isnan(w).any() or np.isnan(W[r, c]):
                    continue
                a, b, cc, d, f, g, h, i = w[0, 0], w[0, 1], w[0, 2], w[1, 0], w[1, 2], w[2, 0], w[2, 1], w[2, 2]
                dx = ((cc + 2 * f + i) - (a + 2 * d + g)) / (8 * cs)
                dy = ((g + 2 * h + i) - (a + 2 * b + cc)) / (8 * cs)
                slope[r, c] = 100 * math.sqrt(dx * dx + dy * dy)
        rad = min(3 * 2 ** k, Rcap)
        for r in range(R):
            for c in range(C):
                z0 = W[r, c]
                if math.isnan(z0) or math.isnan(slope[r, c]):
                    continue
                win = W[max(0, r - rad):r + rad + 1, max(0, c - rad):c + rad + 1]
                win = win[~np.isnan(win)]
                p = (win < z0).sum() / win.size
                F = 1 / ((slope[r, c] / t) ** shape + 1)
                vf, rf = min(F, 1 - p), min(F, p)
                if vf > 0.5:
                    V[r, c] = max(V[r, c], vf + k + 0.5)
                if rf > 0.5:
                    Rr[r, c] = max(Rr[r, c], rf + k + 0.5)
        new = W.copy()
        for r in range(1, R - 1):
            for c in range(1, C - 1):
                w = W[r - 1:r + 2, c - 1:c + 2].ravel()
                w = w[~np.isnan(w)]
                if w.size == 0:
                    continue
                z5 = W[r, c]
                new[r, c] = z5 + sum(x - z5 for x in w) / w.size if not math.isnan(z5) else sum(w) / w.size
        W = new
    return V, Rr


def test_mrvbf_matches_reference_on_real_terrain():
    dem, cs = real_window("mandakini", 60, 300, 30)
    dem[12, 14] = NAN
    v, r = olvanta.mrvbf_compute(dem, cs)
    rv, rr = mrvbf_ref(dem, cs)
    np.testing.assert_allclose(v, rv, rtol=0, atol=1e-12)
    np.testing.assert_allclose(r, rr, rtol=0, atol=1e-12)
    assert (v > 0).any() and (r > 0).any()


@pytest.mark.parametrize("height", [0.0, 0.7, 100.3, 1234.567])
def test_mrvbf_flat_is_three_and_a_half(height):
    """Mend: the 3x3 mean of a constant window is formed exactly."""
    v, r = olvanta.mrvbf_compute(np.full((12, 12), height))
    assert (v[1:-1, 1:-1] == 3.5).all() and (r == 0).all()
    assert (v[0] == 0).all() and (v[:, -1] == 0).all()


def test_mrvbf_small_grid_and_nan():
    dem = np.arange(16.0).reshape(4, 4) * 0.01
    v, r = olvanta.mrvbf_compute(dem)
    rv, rr = mrvbf_ref(dem, 1.0)
    np.testing.assert_allclose(v, rv, atol=1e-12)
    np.testing.assert_allclose(r, rr, atol=1e-12)
    nan_dem = np.full((6, 6), NAN)
    v, r = olvanta.mrvbf_compute(nan_dem)
    assert (v == 0).all() and (r == 0).all()


# ---------------------------------------------------------------- valley depth

def valley_depth_ref(dem):
    R, C = dem.shape
    valid = ~np.isnan(dem)
    inv = np.where(valid, np.nanmax(dem) - dem, NAN)
    fill = np.full((R, C), NAN)
    closed = ~valid
    heap = []

    def seed(r, c):
        if not closed[r, c]:
            closed[r, c] = True
            fill[r, c] = inv[r, c]
            heapq.heappush(heap, (inv[r, c], r, c))

    def run():
        while heap:
            v, r, c = heapq.heappop(heap)
            for dr in (-1, 0, 1):
                for dc in (-1, 0, 1):
                    rr, cc = r + dr, c + dc
                    if 0 <= rr < R and 0 <= cc < C and not closed[rr, cc]:
                        closed[rr, cc] = True
                        fill[rr, cc] = max(v, inv[rr, cc])
                        heapq.heappush(heap, (fill[rr, cc], rr, cc))

    for r in range(R):
        for c in range(C):
            if r in (0, R - 1) or c in (0, C - 1):
                seed(r, c)
    run()
    for r in range(R):
        for c in range(C):
            if not closed[r, c] and not valid[max(0, r - 1):r + 2, max(0, c - 1):c + 2].all():
                seed(r, c)
    run()
    return np.where(valid & ~np.isnan(fill), np.maximum(0, fill - inv), NAN)


def test_valley_depth_matches_reference():
    dem, _ = real_window(size=50)
    dem[20:23, 5:9] = NAN
    np.testing.assert_array_equal(olvanta.valley_depth_compute(dem), valley_depth_ref(dem))


def test_valley_depth_hill_and_valley():
    r, c = np.mgrid[0:11, 0:11]
    hill = np.maximum(0.0, 10.0 - 2.0 * np.maximum(abs(r - 5), abs(c - 5)))
    vd = olvanta.valley_depth_compute(hill)
    assert vd[5, 5] == 10.0 and vd[5, 4] == 8.0 and vd[0, 0] == 0.0
    valley = np.abs(c - 5).astype(float) * 3.0
    assert (olvanta.valley_depth_compute(valley) == 0).all()


def test_valley_depth_nan_collar():
    """Mend: a DEM clipped to its valid region (NaN collar) is no longer all NaN."""
    r, c = np.mgrid[0:11, 0:11]
    hill = np.maximum(0.0, 10.0 - 2.0 * np.maximum(abs(r - 5), abs(c - 5)))
    collared = np.full((15, 15), NAN)
    collared[2:13, 2:13] = hill
    vd = olvanta.valley_depth_compute(collared)
    np.testing.assert_array_equal(vd[2:13, 2:13], olvanta.valley_depth_compute(hill))
    assert np.isnan(vd[0]).all()
    with pytest.raises(ValueError, match="^DEM contains no valid elevation data$"):
        olvanta.valley_depth_compute(np.full((4, 4), NAN))


# ---------------------------------------------------------------- excess topography

def excess_ref(dem, deg, cs, iters, tol=1e-4):
    R, C = dem.shape
    S = dem.copy()
    l = cs * math.tan(math.radians(deg))
    nb = [(-1, 0, l), (1, 0, l), (0, -1, l), (0, 1, l)] + [(a, b, math.sqrt(2) * l) for a in (-1, 1) for b in (-1, 1)]
    for _ in range(iters):
        big = 0.0
        for rows in (range(R), range(R - 1, -1, -1)):
            for cols in (range(C), range(C - 1, -1, -1)):
                for r in rows:
                    for c in cols:
                        if math.isnan(S[r, c]):
                            continue
                        b = S[r, c]
                        for dr, dc, rise in nb:
                            rr, cc = r + dr, c + dc
                            if 0 <= rr < R and 0 <= cc < C and not math.isnan(S[rr, cc]):
                                b = min(b, S[rr, cc] + rise)
                        if b < S[r, c]:
                            big = max(big, S[r, c] - b)
                            S[r, c] = b
        if big <= tol:
            break
    return np.where(np.isnan(S), NAN, np.maximum(0, dem - S))


def test_excess_topography_matches_reference():
    dem, cs = real_window(size=24)
    dem[4, 4] = NAN
    for deg, iters in ((30.0, 200), (10.0, 1), (45.0, 3)):
        np.testing.assert_allclose(olvanta.excess_topography_compute(dem, deg, cs, iters),
                                   excess_ref(dem, deg, cs, iters), rtol=0, atol=1e-9)


def test_excess_topography_edges_and_errors():
    r, c = np.mgrid[0:8, 0:8]
    assert (olvanta.excess_topography_compute(0.3 * c.astype(float), 30.0) == 0).all()
    spike = np.zeros((7, 7))
    spike[3, 3] = 5.0
    out = olvanta.excess_topography_compute(spike, 45.0)
    assert out[3, 3] == pytest.approx(4.0) and out[0, 0] == 0.0
    assert (olvanta.excess_topography_compute(spike, 45.0, max_iterations=0) == 0).all()
    for bad in (0.0, 90.0, NAN, -5.0):
        with pytest.raises(ValueError, match=r"^threshold_degrees must be in the open interval \(0, 90\)$"):
            olvanta.excess_topography_compute(spike, bad)
    for cs in (0.0, NAN, math.inf):
        with pytest.raises(ValueError, match="^cell size must be positive$"):
            olvanta.excess_topography_compute(spike, 30.0, cs)


# ---------------------------------------------------------------- accumulation zones

def test_accumulation_zones_follow_curvature_signs():
    dem, cs = real_window(size=30)
    plan = olvanta.curvature_compute(dem, cs, "plan")
    prof = olvanta.curvature_compute(dem, cs, "profile")
    ref = np.where(plan < 0, np.where(prof < 0, 1.0, 2.0), np.where(prof < 0, 3.0, 4.0))
    ref[np.isnan(plan) | np.isnan(prof)] = NAN
    out = olvanta.accumulation_zones_compute(dem, cs)
    np.testing.assert_array_equal(out, ref)
    assert set(np.unique(out[~np.isnan(out)])) == {1.0, 2.0, 3.0, 4.0}
    r, c = np.mgrid[0:6, 0:6]
    plane = olvanta.accumulation_zones_compute((2 * c + 3 * r).astype(float))
    assert (plane[1:-1, 1:-1] == 4).all() and np.isnan(plane[0]).all()


# ---------------------------------------------------------------- contours

def test_contour_plane_flat_and_errors():
    plane = np.tile(np.arange(0.0, 40.0), (3, 1))
    out = olvanta.contour_lines_compute(plane, interval=10.0)
    for c in range(39):
        u = plane[0, c]
        expect = 10 * math.ceil(u / 10) if 10 * math.ceil(u / 10) <= u + 1 else NAN
        np.testing.assert_array_equal(out[:, c], expect)
    assert np.isnan(out[:, -1]).all()
    assert np.isnan(olvanta.contour_lines_compute(np.full((4, 4), 5.0))).all()
    for bad in (0.0, -1.0, NAN):
        with pytest.raises(ValueError, match="^Algorithm error: Contour interval must be > 0$"):
            olvanta.contour_lines_compute(plane, interval=bad)


def test_contour_real_terrain_reference():
    dem, cs = real_window(size=40)
    dem[3, 3] = NAN
    out = olvanta.contour_lines_compute(dem, cs, 25.0)
    ref = np.full(dem.shape, NAN)
    R, C = dem.shape
    for r in range(R):
        for c in range(C):
            u = dem[r, c]
            if math.isnan(u):
                continue
            for rr, cc in ((r, c + 1), (r + 1, c)):
                if rr < R and cc < C and not math.isnan(dem[rr, cc]):
                    lo, hi = min(u, dem[rr, cc]), max(u, dem[rr, cc])
                    lev = 25.0 * math.ceil(lo / 25.0)
                    if hi - lo > 1e-15 and lo <= lev <= hi:
                        ref[r, c] = lev
                        break
    np.testing.assert_array_equal(out, ref)


# ---------------------------------------------------------------- cost distance

def test_cost_distance_uniform_geometry():
    out = olvanta.cost_distance_compute(np.ones((5, 5)), source_row=2, source_col=2)
    assert out[2, 3] == 1 and out[1, 1] == pytest.approx(math.sqrt(2)) and out[0, 0] == pytest.approx(2 * math.sqrt(2))
    # Uniform cost 1 on a big grid: the octile distance max + (sqrt2 - 1) min.
    big = olvanta.cost_distance_compute(np.ones((40, 50)), source_row=7, source_col=11)
    r, c = np.mgrid[0:40, 0:50]
    a, b = np.abs(r - 7), np.abs(c - 11)
    np.testing.assert_allclose(big, np.maximum(a, b) + (math.sqrt(2) - 1) * np.minimum(a, b), rtol=1e-12)


def test_cost_distance_matches_mcp_geometric():
    graph = pytest.importorskip("skimage.graph")
    rng = np.random.default_rng(5)
    cost = rng.uniform(0.5, 3.0, (60, 70))
    mcp = graph.MCP_Geometric(cost, fully_connected=True)
    ref, _ = mcp.find_costs([(30, 20)])
    np.testing.assert_allclose(olvanta.cost_distance_compute(cost, source_row=30, source_col=20), ref, rtol=1e-12)
    real, _ = real_window(size=60)
    real = real - np.nanmin(real) + 1.0
    ref, _ = graph.MCP_Geometric(real, fully_connected=True).find_costs([(0, 0)])
    np.testing.assert_allclose(olvanta.cost_distance_compute(real), ref, rtol=1e-12)


def test_cost_distance_walls_and_sources():
    cost = np.ones((5, 5))
    cost[:, 2] = NAN
    out = olvanta.cost_distance_compute(cost, source_row=2, source_col=0)
    assert np.isinf(out[:, 3:]).all() and np.isfinite(out[:, :2]).all()
    assert np.isinf(olvanta.cost_distance_compute(np.ones((3, 3)), source_row=9, source_col=0)).all()
    for bad in (-1.0, NAN):
        c = np.ones((4, 4))
        c[1, 1] = bad
        out = olvanta.cost_distance_compute(c, source_row=1, source_col=1)
        assert out[1, 1] == 0 and np.isinf(np.delete(out.ravel(), 5)).all()


# ---------------------------------------------------------------- docstrings

def test_docstring_examples_run():
    import doctest
    names = ["viewshed_compute", "viewshed_xdraw_compute", "solar_radiation_compute", "wind_exposure_compute",
             "landform_classification_compute", "geomorphons_compute", "mrvbf_compute", "valley_depth_compute",
             "excess_topography_compute", "accumulation_zones_compute", "contour_lines_compute",
             "cost_distance_compute"]
    finder, runner = doctest.DocTestFinder(), doctest.DocTestRunner()
    for name in names:
        for test in finder.find(getattr(olvanta, name), name, globs={}):
            runner.run(test)
    assert runner.failures == 0


def test_direction_bound_shared_by_the_fan_walkers():
    dem = np.zeros((4, 4))
    for f in (olvanta.openness_positive, olvanta.openness_negative, olvanta.sky_view_factor_compute,
              olvanta.wind_exposure_compute):
        with pytest.raises(ValueError, match=r"^Invalid parameter: directions = 65537 \(must be at most 65536\)$"):
            f(dem, directions=65537)


def _grass_geomorphons(dem, cs, search, flat, tmp_path):
    """r.geomorphon on `dem` in a throwaway GRASS location (None without GRASS)."""
    import shutil
    import subprocess
    rasterio = pytest.importorskip("rasterio")
    from rasterio.transform import from_origin
    if shutil.which("grass") is None:
        return None
    src, dst = tmp_path / "dem.tif", tmp_path / "gm.tif"
    with rasterio.open(src, "w", driver="GTiff", width=dem.shape[1], height=dem.shape[0], count=1,
                       dtype="float64", crs="EPSG:32611", transform=from_origin(0, 0, cs, cs)) as f:
        f.write(dem, 1)
    script = (f"r.in.gdal -o input={src} output=dem --q && g.region raster=dem && "
              f"r.geomorphon elevation=dem forms=gm search={search} skip=0 flat={flat} --q && "
              f"r.out.gdal input=gm output={dst} format=GTiff --q -c")
    subprocess.run(["grass", "--tmp-location", str(src), "--exec", "bash", "-c", script],
                   check=True, capture_output=True, cwd=tmp_path, timeout=300)
    with rasterio.open(dst) as f:
        return f.read(1)


def test_geomorphons_against_grass_r_geomorphon(tmp_path):
    """Same search radius and flatness as r.geomorphon. The classes agree on
    most cells; the differences are the designed ones (see CORRECTNESS.md):
    GRASS's lookup table calls a pattern with one lower direction and five or
    more higher ones a valley where the ring rules call it a hollow (and
    ridge/spur in mirror), and GRASS counts one or two +/- directions among
    level ones as flat/footslope or shoulder."""
    dem, cs = real_window(size=160, r0=150, c0=250)
    ours = olvanta.geomorphons_compute(dem, cs, 1.0, 10)
    grass = _grass_geomorphons(dem, cs, 10, 1.0, tmp_path)
    if grass is None:
        pytest.skip("GRASS GIS (Debian grass-core) not installed")
    inner = (slice(10, -10), slice(10, -10))
    o, g = ours[inner], grass[inner]
    agree = (o == g).mean()
    assert agree > 0.6
    designed = {(7, 9), (5, 3), (7, 6), (5, 6), (6, 5), (6, 7), (10, 9), (2, 3), (5, 2), (7, 5), (5, 7), (7, 10),
                (6, 1), (6, 8), (6, 4), (1, 6)}
    off = [(a, b) for a, b in zip(o[o != g].tolist(), g[o != g].tolist())]
    assert sum(p in designed for p in off) >= 0.95 * len(off)


ALL = [
    ("viewshed_compute", {}), ("viewshed_xdraw_compute", {}), ("solar_radiation_compute", {}),
    ("wind_exposure_compute", {}), ("landform_classification_compute", {}), ("geomorphons_compute", {}),
    ("mrvbf_compute", {}), ("valley_depth_compute", {}), ("excess_topography_compute", {}),
    ("accumulation_zones_compute", {}), ("contour_lines_compute", {}), ("cost_distance_compute", {}),
]


@pytest.mark.parametrize("shape", [(0, 0), (0, 5), (1, 1), (1, 7), (6, 1), (2, 2)])
@pytest.mark.parametrize("name,kw", ALL)
def test_degenerate_and_all_nan_grids(name, kw, shape):
    """Empty, thin and all-NaN grids: a defined result or a clear ValueError."""
    f = getattr(olvanta, name)
    for fill in (1.0, NAN):
        dem = np.full(shape, fill)
        try:
            out = f(dem, **kw)
        except ValueError as e:
            msg = str(e)
            assert "internal" not in msg
            assert (msg.startswith("Index out of bounds") or msg == "Algorithm error: Observer is on NaN cell"
                    or msg == "DEM contains no valid elevation data"), msg
            continue
        for a in (out if isinstance(out, tuple) else (out,)):
            assert a.shape == shape
