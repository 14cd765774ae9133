"""Relief composition: relief_compute against a per-pixel oracle, and its edge cases."""
import math

import numpy as np
import pytest

import olvanta

RAD = 0.017453292519943295
TERRAIN = [(0.0, (34, 139, 34)), (0.25, (144, 190, 60)), (0.5, (220, 200, 80)), (0.75, (180, 120, 60)),
           (1.0, (255, 255, 255))]
WATER = [(0.0, (240, 249, 255)), (0.25, (186, 228, 250)), (0.5, (80, 180, 230)), (0.75, (30, 120, 200)),
         (1.0, (8, 48, 107))]


# ---- the oracle: every step written out per cell with the C library's math ----

def to_byte(v):
    if math.isnan(v):
        return 0
    a = abs(v)
    i = math.floor(a)
    if a - i >= 0.5:
        i += 1
    r = i if v >= 0 else -i
    return int(min(max(r, 0), 255))


def ramp(stops, t):
    if t <= 0:
        return stops[0][1]
    if t >= 1:
        return stops[-1][1]
    for j in range(1, len(stops)):
        if t <= stops[j][0]:
            (pa, ca), (pb, cb) = stops[j - 1], stops[j]
            f = (t - pa) / (pb - pa)
            return tuple(to_byte(a + (b - a) * f) for a, b in zip(ca, cb))
    return stops[-1][1]


def hillshade01(z, cs, az, alt):
    rows, cols = z.shape
    out = np.zeros(z.shape)
    zen = (90.0 - alt) * RAD
    light = (360.0 - az + 90.0) * RAD
    d = 8.0 * cs * 1.0
    for r in range(1, rows - 1):
        for c in range(1, cols - 1):
            w = z[r - 1:r + 2, c - 1:c + 2]
            if np.isnan(w).any():
                continue
            z1, z2, z3, z4, _, z6, z7, z8, z9 = (float(v) for v in w.ravel())
            p = ((z3 + 2.0 * z6 + z9) - (z1 + 2.0 * z4 + z7)) / d
            q = ((z7 + 2.0 * z8 + z9) - (z1 + 2.0 * z2 + z3)) / d
            s = math.atan(math.sqrt(p * p + q * q))
            e = 0.0
            if not (abs(p) < 1e-10 and abs(q) < 1e-10):
                e = math.atan2(q, -p)
                if e < 0:
                    e += 6.283185307179586
            v = math.cos(zen) * math.cos(s) + math.sin(zen) * math.sin(s) * math.cos(light - e)
            out[r, c] = min(max(v, 0.0), 1.0)
    return out


def lit_fraction(z, cs, az, alt):
    rows, cols = z.shape
    lo, hi = max(alt - 5, 0.5), min(alt + 5, 89)
    step = (hi - lo) / 10
    tans = [math.tan((lo + k * step) * RAD) for k in range(11)]
    dr, dc = -math.cos(az * RAD), math.sin(az * RAD)
    out = np.full(z.shape, np.nan)
    for r in range(rows):
        for c in range(cols):
            z0 = z[r, c]
            if math.isnan(z0):
                continue
            rp, cp, h = float(r), float(c), 0.0
            for k in range(1, max(rows, cols) + 1):
                rp += dr
                if rp < 0:
                    break
                cp += dc
                if cp < 0 or rp >= rows or cp >= cols:
                    break
                v = z[int(rp), int(cp)]
                if v - z0 > 0:
                    h = max(h, (v - z0) * (1.0 / (k * cs)))
            out[r, c] = sum(h <= t for t in tans) / 11
    return out


def sky_view_fast(z, cs, radius=30, n=16):
    rows, cols = z.shape
    out = np.full(z.shape, np.nan)
    offs = []
    for i in range(n):
        th = i * 6.283185307179586 / n
        offs.append([(to_signed_round(j * math.sin(th)), to_signed_round(j * math.cos(th))) for j in range(1, radius + 1)])
    for r in range(rows):
        for c in range(cols):
            z0 = z[r, c]
            if math.isnan(z0):
                continue
            acc = 0.0
            for d in offs:
                t = 0.0
                for j, (a, b) in enumerate(d, start=1):
                    rr, cc = r + a, c + b
                    if rr < 0 or cc < 0 or rr >= rows or cc >= cols or math.isnan(z[rr, cc]):
                        break
                    if z[rr, cc] - z0 > 0:
                        t = max(t, (z[rr, cc] - z0) * (1.0 / (j * cs)))
                t2 = t * t
                acc += t2 / (1.0 + t2)
            out[r, c] = 1.0 - acc * (1.0 / n)
    return out


def to_signed_round(x):
    a = abs(x)
    i = math.floor(a)
    if a - i >= 0.5:
        i += 1
    return int(i) if x >= 0 else -int(i)


def relief_oracle(z, cs, stops, az, alt, shadows, ambient):
    valid = np.isfinite(z)
    lo, hi = (z[valid].min(), z[valid].max()) if valid.any() else (0.0, 1.0)
    if hi - lo < 2.220446049250313e-16:
        hi = lo + 1.0
    layers = [(hillshade01(z, cs, az, alt), 0.6)]
    if shadows:
        layers.append((lit_fraction(z, cs, az, alt), 0.7))
    if ambient:
        layers.append((sky_view_fast(z, cs), 0.3))
    out = np.zeros(z.shape + (4,), np.uint8)
    for r in range(z.shape[0]):
        for c in range(z.shape[1]):
            if not valid[r, c]:
                continue
            px = list(ramp(stops, (z[r, c] - lo) / (hi - lo)))
            for grid, o in layers:
                v = grid[r, c]
                g = 0 if math.isnan(v) else to_byte(min(max(v, 0.0), 1.0) * 255.0)
                px = [to_byte(((g / 255.0) * o + (1.0 - o)) * (ch / 255.0) * 255.0) for ch in px]
            out[r, c] = px + [255]
    return out


def rough_dem(seed, shape=(15, 18), nan_fraction=0.04, scale=8.0):
    rng = np.random.default_rng(seed)
    z = 100 + rng.normal(0, scale, shape).cumsum(axis=0) + rng.normal(0, scale, shape).cumsum(axis=1)
    z[rng.random(shape) < nan_fraction] = np.nan
    return z


@pytest.mark.parametrize("seed,cs,az,alt,shadows,ambient", [
    (1, 1.0, 315.0, 45.0, True, False),
    (2, 10.0, 100.0, 20.0, True, True),
    (3, 2.0, 200.0, 3.0, False, True),
    (4, 1.0, 45.0, 0.0, True, True),
    (5, 5.0, 270.0, 89.0, True, False),
    (6, 1.0, 0.0, 90.0, True, True),
    (7, 30.0, 315.0, 45.0, False, False),
])
def test_relief_matches_oracle(seed, cs, az, alt, shadows, ambient):
    z = rough_dem(seed)
    got = olvanta.relief_compute(z, cell_size=cs, sun_azimuth=az, sun_altitude=alt, shadows=shadows, ambient=ambient)
    want = relief_oracle(z, cs, TERRAIN, az, alt, shadows, ambient)
    np.testing.assert_array_equal(got, want)


def test_colormap_names():
    z = rough_dem(8, nan_fraction=0)
    water = olvanta.relief_compute(z, colormap="Water", shadows=False)
    assert np.array_equal(water, relief_oracle(z, 1.0, WATER, 315.0, 45.0, False, False))
    assert np.array_equal(water, olvanta.relief_compute(z, colormap="water", shadows=False))
    terrain = olvanta.relief_compute(z, shadows=False)
    for unknown in ["terrian", "", "viridis"]:
        assert np.array_equal(olvanta.relief_compute(z, colormap=unknown, shadows=False), terrain)
    assert not np.array_equal(olvanta.relief_compute(z, colormap="GREYSCALE", shadows=False), terrain)


def test_flat_dem_is_first_colour_darkened_by_flat_hillshade():
    img = olvanta.relief_compute(np.full((6, 7), 42.0), shadows=True)
    # interior: hillshade cos 45 -> grey 180, factor 180/255*0.6 + 0.4; border: hillshade 0, factor 0.4
    assert np.all(img[1:-1, 1:-1] == [28, 114, 28, 255])
    assert np.all(img[0, :] == [14, 56, 14, 255])


def test_all_nan_is_transparent():
    img = olvanta.relief_compute(np.full((4, 5), np.nan), ambient=True)
    assert img.shape == (4, 5, 4) and not img.any()


def test_shadows_and_ambient_only_darken():
    z = rough_dem(9, shape=(40, 50), scale=20.0)
    plain = olvanta.relief_compute(z, shadows=False).astype(int)
    shadowed = olvanta.relief_compute(z, shadows=True).astype(int)
    ambient = olvanta.relief_compute(z, shadows=False, ambient=True).astype(int)
    assert np.all(shadowed <= plain) and np.any(shadowed < plain)
    assert np.all(ambient <= plain) and np.any(ambient < plain)
    # the sky-view layer darkens by at most 30 %
    assert np.all(ambient[..., :3] >= np.floor(plain[..., :3] * 0.7))
    assert np.array_equal(plain[..., 3], np.where(np.isnan(z), 0, 255))


def test_result_owns_the_rendered_buffer():
    img = olvanta.relief_compute(rough_dem(10))
    assert img.dtype == np.uint8 and img.shape == (15, 18, 4)
    assert img.flags["C_CONTIGUOUS"] and img.flags["WRITEABLE"] and not img.flags["OWNDATA"]
    assert type(img.base).__name__ == "PyCapsule"


@pytest.mark.parametrize("shape", [(1, 9), (9, 1), (2, 2), (1, 1), (0, 4)])
@pytest.mark.parametrize("alt", [0.0, 89.0, 90.0])
def test_thin_grids_and_extreme_sun(shape, alt):
    z = np.arange(np.prod(shape), dtype=float).reshape(shape)
    img = olvanta.relief_compute(z, sun_altitude=alt, ambient=True)
    assert img.shape == shape + (4,) and img.dtype == np.uint8
    if z.size:
        assert np.array_equal(img, relief_oracle(z, 1.0, TERRAIN, 315.0, alt, True, True))


def test_real_dem_relief(real_dem):
    name, z, cs = real_dem
    img = olvanta.relief_compute(z, cell_size=cs, ambient=True)
    assert img.shape == z.shape + (4,)
    assert np.array_equal(img[..., 3] == 255, np.isfinite(z))
    assert np.all(img[~np.isfinite(z)] == 0)
