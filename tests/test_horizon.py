"""Horizon scanning: horizon angles, openness and sky view factor."""
import math

import numpy as np
import pytest

import olvanta
from conftest import DEMS, read_band

EPS = 2.220446049250313e-16


# ---- a straightforward oracle: one ray at a time, as the method is written ----

def round_half_away(x):
    a = abs(x)
    i = math.floor(a)
    if a - i >= 0.5:
        i += 1
    return int(i) if x >= 0 else -int(i)


def ray_angle(z, r, c, dr, dc, steps, cs, sign):
    """Largest elevation angle (radians, >= 0) along one ray; ends at the edge or a NaN."""
    rows, cols = z.shape
    z0 = z[r, c]
    best = 0.0
    for k in range(1, steps + 1):
        rr, cc = round_half_away(r + k * dr), round_half_away(c + k * dc)
        if rr < 0 or cc < 0 or rr >= rows or cc >= cols:
            break
        v = z[rr, cc]
        if math.isnan(v):
            break
        dist = k * cs
        if dist < EPS:
            continue
        best = max(best, math.atan(sign * (v - z0) / dist))
    return best


def oracle(z, cs, kind, directions=8, radius=10, direction=0.0):
    out = np.full(z.shape, np.nan)
    thetas = [i * 6.283185307179586 / directions for i in range(directions)]
    for r in range(z.shape[0]):
        for c in range(z.shape[1]):
            if math.isnan(z[r, c]):
                continue
            if kind == "horizon":
                out[r, c] = ray_angle(z, r, c, -math.cos(direction), math.sin(direction), radius, cs, 1)
                continue
            sign = -1 if kind == "negative" else 1
            phis = [ray_angle(z, r, c, math.cos(t), math.sin(t), radius, cs, sign) for t in thetas]
            if kind == "svf":
                out[r, c] = 1 - sum(math.sin(p) ** 2 for p in phis) / directions
            else:
                out[r, c] = sum((math.pi / 2 - p) * 57.29577951308232 for p in phis) / directions
    return out


def rough_dem(seed, shape=(14, 17), nan_fraction=0.05):
    rng = np.random.default_rng(seed)
    z = rng.normal(0, 3, shape).cumsum(axis=0) + rng.normal(0, 3, shape).cumsum(axis=1)
    z[rng.random(shape) < nan_fraction] = np.nan
    return z


# ---- agreement with the oracle on random terrain (directions with rounding ties included) ----

@pytest.mark.parametrize("directions,radius,cs", [(8, 5, 1.0), (12, 6, 30.0), (16, 4, 2.5), (6, 7, 10.0), (3, 5, 1.0)])
def test_openness_and_svf_match_oracle(directions, radius, cs):
    z = rough_dem(directions)
    for kind, fn in [("positive", olvanta.openness_positive), ("negative", olvanta.openness_negative),
                     ("svf", olvanta.sky_view_factor_compute)]:
        got = fn(z, cell_size=cs, directions=directions, radius=radius)
        np.testing.assert_allclose(got, oracle(z, cs, kind, directions, radius), rtol=0, atol=1e-12,
                                   err_msg=kind)


@pytest.mark.parametrize("degrees", [0.0, 30.0, 45.0, 90.0, 135.0, 210.0, 299.5])
def test_horizon_angle_map_matches_oracle(degrees):
    z = rough_dem(int(degrees) + 1)
    got = olvanta.horizon_angle_map_compute(z, cell_size=3.0, direction_degrees=degrees, max_distance=9)
    want = oracle(z, 3.0, "horizon", radius=9, direction=degrees * 0.017453292519943295)
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-12)


# ---- hand-worked grids ----

def test_flat_dem_sees_the_whole_sky():
    z = np.full((9, 11), 250.0)
    assert np.all(olvanta.horizon_angle_map_compute(z, direction_degrees=77.0) == 0.0)
    assert np.all(olvanta.openness_positive(z) == 90.0)
    assert np.all(olvanta.openness_negative(z) == 90.0)
    assert np.all(olvanta.sky_view_factor_compute(z) == 1.0)


def test_spike_openness_and_neighbour_horizon():
    z = np.zeros((7, 7))
    z[3, 3] = 1.0
    assert olvanta.openness_positive(z)[3, 3] == 90.0
    assert olvanta.openness_negative(z)[3, 3] == pytest.approx(45.0, abs=1e-12)
    # the cell south of the spike, looking north (towards row 0), sees it at 45 degrees
    h = olvanta.horizon_angle_map_compute(z, direction_degrees=0.0, max_distance=3)
    assert h[4, 3] == pytest.approx(math.pi / 4, abs=1e-15)
    assert h[2, 3] == 0.0  # looking away from it
    # one of 8 directions (south-east, k=1 rounds to the diagonal cell) sees the spike from (2, 2)
    assert olvanta.openness_positive(z)[2, 2] == pytest.approx(90 - 45 / 8, abs=1e-12)
    assert olvanta.sky_view_factor_compute(z, directions=8)[2, 2] == pytest.approx(1 - 0.5 / 8, abs=1e-15)


def test_nan_cell_hides_what_lies_beyond():
    z = np.zeros((1, 8))
    z[0, 6] = 100.0
    open_ray = olvanta.horizon_angle_map_compute(z, direction_degrees=90.0, max_distance=10)
    assert open_ray[0, 0] == pytest.approx(math.atan(100 / 6))
    z[0, 1] = np.nan
    blocked = olvanta.horizon_angle_map_compute(z, direction_degrees=90.0, max_distance=10)
    assert blocked[0, 0] == 0.0
    assert np.isnan(blocked[0, 1])
    assert blocked[0, 2] == pytest.approx(math.atan(100 / 4))


def test_zero_cell_size_skips_every_sample():
    z = rough_dem(3, nan_fraction=0)
    assert np.all(olvanta.sky_view_factor_compute(z, cell_size=0.0) == 1.0)
    assert np.all(olvanta.horizon_angle_map_compute(z, cell_size=0.0) == 0.0)


# ---- bad input ----

@pytest.mark.parametrize("call,text", [
    (lambda z: olvanta.horizon_angle_map_compute(z, max_distance=0), "Radius must be > 0"),
    (lambda z: olvanta.openness_positive(z, directions=0), "Radius and directions must be > 0"),
    (lambda z: olvanta.openness_negative(z, radius=0), "Radius and directions must be > 0"),
    (lambda z: olvanta.sky_view_factor_compute(z, radius=0), "Radius and directions must be > 0"),
    (lambda z: olvanta.sky_view_factor_compute(z, directions=0), "Radius and directions must be > 0"),
])
def test_zero_radius_or_directions_raise(call, text):
    with pytest.raises(ValueError) as e:
        call(np.zeros((4, 4)))
    assert str(e.value) == f"Algorithm error: {text}"


def test_negative_count_is_overflow_error():
    with pytest.raises(OverflowError, match="radius"):
        olvanta.sky_view_factor_compute(np.zeros((4, 4)), radius=-1)


@pytest.mark.parametrize("fn", [olvanta.openness_positive, olvanta.openness_negative,
                                olvanta.sky_view_factor_compute, olvanta.horizon_angle_map_compute])
def test_nan_stays_nan_and_odd_shapes(fn):
    assert np.all(np.isnan(fn(np.full((5, 6), np.nan))))
    line = np.array([[0.0, 3.0, 1.0, np.nan, 7.0]])
    out = fn(line)
    assert out.shape == (1, 5) and np.isnan(out[0, 3]) and np.all(np.isfinite(out[0, [0, 1, 2, 4]]))
    assert fn(np.zeros((0, 3))).shape == (0, 3)


def test_huge_radius_is_bounded_by_the_grid():
    z = rough_dem(5, nan_fraction=0)
    big = olvanta.sky_view_factor_compute(z, radius=2**63, directions=8)
    np.testing.assert_array_equal(big, olvanta.sky_view_factor_compute(z, radius=100, directions=8))


# ---- invariants on real terrain ----

def test_ranges_on_real_terrain(real_dem):
    name, z, cs = real_dem
    svf = olvanta.sky_view_factor_compute(z, cell_size=cs)
    pos = olvanta.openness_positive(z, cell_size=cs)
    neg = olvanta.openness_negative(z, cell_size=cs)
    valid = np.isfinite(z)
    for a, lo, hi in [(svf, 0, 1), (pos, 0, 90), (neg, 0, 90)]:
        assert np.array_equal(np.isnan(a), ~valid)
        assert a[valid].min() >= lo and a[valid].max() <= hi
    # a cell cannot be enclosed both above and below by more than the full 180 degrees
    assert np.all(pos[valid] + neg[valid] <= 180.0)


# ---- agreement with RVT (rvt-py) on real DEMs ----

def rvt_horizon(z, cs, radius, azimuth_deg):
    """RVT's signed horizon angle (radians) towards a cardinal azimuth.

    RVT's single-direction scan looks towards row 0 with integer shifts (k, 0), k = 1..radius,
    at distance k: the same samples as a ray towards north. Rotating the grid brings each
    cardinal direction to the north.
    """
    vis = pytest.importorskip("rvt.vis")
    turns = int(azimuth_deg // 90)
    zr = np.rot90(z / cs, turns)
    opns = vis.sky_view_factor_compute(zr, radius_max=radius, radius_min=1, num_directions=1,
                                       compute_svf=False, compute_opns=True)["opns"]
    return np.rot90(np.pi / 2 - np.deg2rad(opns), -turns)


def interior(z, radius):
    from scipy.ndimage import maximum_filter
    near_nan = maximum_filter(np.isnan(z).astype(np.uint8), size=2 * radius + 1, mode="constant", cval=1)
    return near_nan == 0


@pytest.mark.parametrize("name", sorted(DEMS))
def test_agrees_with_rvt_on_cardinal_directions(name):
    a, t, _ = read_band(DEMS[name])
    z, cs, radius = np.ascontiguousarray(a), abs(t.a), 10
    keep = interior(z, radius)
    assert keep.sum() > 1000
    up = {az: rvt_horizon(z, cs, radius, az) for az in (0, 90, 180, 270)}
    down = {az: rvt_horizon(-z, cs, radius, az) for az in (0, 90, 180, 270)}
    for az, phi in up.items():
        ours = olvanta.horizon_angle_map_compute(z, cell_size=cs, direction_degrees=float(az), max_distance=radius)
        np.testing.assert_allclose(ours[keep], np.maximum(phi, 0)[keep], rtol=0, atol=1e-12)
    phis_up = np.maximum(np.stack(list(up.values())), 0)
    phis_down = np.maximum(np.stack(list(down.values())), 0)
    want_pos = np.mean(90 - np.rad2deg(phis_up), axis=0)
    want_neg = np.mean(90 - np.rad2deg(phis_down), axis=0)
    want_svf = 1 - np.mean(np.sin(phis_up) ** 2, axis=0)
    pos = olvanta.openness_positive(z, cell_size=cs, directions=4, radius=radius)
    neg = olvanta.openness_negative(z, cell_size=cs, directions=4, radius=radius)
    svf = olvanta.sky_view_factor_compute(z, cell_size=cs, directions=4, radius=radius)
    np.testing.assert_allclose(pos[keep], want_pos[keep], rtol=0, atol=1e-9)
    np.testing.assert_allclose(neg[keep], want_neg[keep], rtol=0, atol=1e-9)
    np.testing.assert_allclose(svf[keep], want_svf[keep], rtol=0, atol=1e-12)
