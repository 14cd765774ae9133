"""Curvatures, error propagation, position and roughness indices vs xarray-spatial and
NumPy/scipy.ndimage expressions of the same quantities."""
import numpy as np

import common
import olvanta


def _xr(z, cs):
    import xarray as xr

    rows, cols = z.shape
    return xr.DataArray(z, dims=("y", "x"),
                        coords={"y": -np.arange(rows) * cs, "x": np.arange(cols) * cs})


def _win(z):
    return (z[:-2, :-2], z[:-2, 1:-1], z[:-2, 2:], z[1:-1, :-2], z[1:-1, 1:-1], z[1:-1, 2:],
            z[2:, :-2], z[2:, 1:-1], z[2:, 2:])


def np_general_curvature(z, L):
    z1, z2, z3, z4, z5, z6, z7, z8, z9 = _win(z)
    p = (z3 + z6 + z9 - z1 - z4 - z7) / (6 * L)
    q = (z1 + z2 + z3 - z7 - z8 - z9) / (6 * L)
    r = (z1 + z3 + z4 + z6 + z7 + z9 - 2 * (z2 + z5 + z8)) / (3 * L * L)
    t = (z1 + z2 + z3 + z7 + z8 + z9 - 2 * (z4 + z5 + z6)) / (3 * L * L)
    s = (z3 + z7 - z1 - z9) / (4 * L * L)
    w = 1 + p * p + q * q
    out = np.full(z.shape, np.nan)
    out[1:-1, 1:-1] = -((1 + q * q) * r - 2 * p * q * s + (1 + p * p) * t) / (2 * w * np.sqrt(w))
    return out


def np_shape_index(z, L):
    z1, z2, z3, z4, z5, z6, z7, z8, z9 = _win(z)
    r = (z4 + z6 - 2 * z5) / L ** 2
    t = (z2 + z8 - 2 * z5) / L ** 2
    s = (z3 + z7 - z1 - z9) / (4 * L ** 2)
    h, d = (r + t) / 2, np.sqrt(s * s + ((r - t) / 2) ** 2)
    out = np.full(z.shape, np.nan)
    with np.errstate(all="ignore"):
        out[1:-1, 1:-1] = np.arctan(h / d) * (2 / np.pi)
    return out


def np_uncertainty_slope(z, L, sigma=1.0):
    z1, z2, z3, z4, z5, z6, z7, z8, z9 = _win(z)
    p = (z3 + z6 + z9 - z1 - z4 - z7) / (6 * L)
    q = (z1 + z2 + z3 - z7 - z8 - z9) / (6 * L)
    out = np.full(z.shape, np.nan)
    out[1:-1, 1:-1] = sigma / (np.sqrt(6) * L * (1 + p * p + q * q))
    return out


def nd_tpi(z, r):
    from scipy import ndimage

    k = 2 * r + 1
    total = ndimage.uniform_filter(z, k, mode="constant") * (k * k)
    return z - (total - z) / (k * k - 1)


def xrs_tpi(z, r):
    from xrspatial.convolution import convolve_2d

    k = np.ones((2 * r + 1, 2 * r + 1))
    k[r, r] = 0
    return z - convolve_2d(z, k / k.sum())


def nd_dev(z, r):
    from scipy import ndimage

    k = 2 * r + 1
    n = k * k - 1
    s = ndimage.uniform_filter(z, k, mode="constant") * (k * k) - z
    s2 = ndimage.uniform_filter(z * z, k, mode="constant") * (k * k) - z * z
    m = s / n
    return (z - m) / np.sqrt(np.maximum(s2 / n - m * m, 1e-20))


def np_tri(z):
    zc = z[1:-1, 1:-1]
    acc = np.zeros_like(zc)
    for w in _win(z):
        acc += (w - zc) ** 2
    out = np.full(z.shape, np.nan)
    out[1:-1, 1:-1] = np.sqrt(acc / 8)
    return out


def nd_vrm(z, L, r):
    from scipy import ndimage

    z1, z2, z3, z4, z5, z6, z7, z8, z9 = _win(z)
    gx = (z3 + 2 * z6 + z9) - (z1 + 2 * z4 + z7)
    gy = (z7 + 2 * z8 + z9) - (z1 + 2 * z2 + z3)
    s = np.arctan(np.hypot(gx, gy) / (8 * L))
    a = np.arctan2(-gy, -gx)
    k = 2 * r + 1
    sums = [ndimage.uniform_filter(v, k, mode="constant") for v in
            (np.sin(a) * np.sin(s), np.cos(a) * np.sin(s), np.cos(s))]
    out = np.full(z.shape, np.nan)
    out[1:-1, 1:-1] = 1 - np.sqrt(sums[0] ** 2 + sums[1] ** 2 + sums[2] ** 2)
    return out


def np_sar(z, L):
    ring = [(0, 1), (1, 1), (1, 0), (1, -1), (0, -1), (-1, -1), (-1, 0), (-1, 1)]
    R, C = z.shape
    zc = z[1:-1, 1:-1]
    nb = [z[1 + dr:R - 1 + dr, 1 + dc:C - 1 + dc] - zc for dr, dc in ring]
    surf = np.zeros_like(zc)
    plan = 0.0
    for k in range(8):
        (pr, pc), (qr, qc) = ring[k], ring[(k + 1) % 8]
        ux, uy, vx, vy = pc * L, -pr * L, qc * L, -qr * L
        uz, vz = nb[k], nb[(k + 1) % 8]
        cx, cy, cz = uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx
        surf += 0.5 * np.sqrt(cx * cx + cy * cy + cz * cz)
        plan += 0.5 * abs(cz)
    out = np.full(z.shape, np.nan)
    out[1:-1, 1:-1] = surf / plan
    return out


def np_convergence(z, r=1):
    z1, z2, z3, z4, z5, z6, z7, z8, z9 = _win(z)
    gx = ((z3 + 2 * z6 + z9) - (z1 + 2 * z4 + z7)) / 8
    gy = ((z7 + 2 * z8 + z9) - (z1 + 2 * z2 + z3)) / 8
    asp = np.full(z.shape, np.nan)
    asp[1:-1, 1:-1] = np.degrees(np.arctan2(-gx, gy)) % 360
    R, C = z.shape
    pad = np.pad(asp, r, constant_values=np.nan)
    tot, n = np.zeros(z.shape), np.zeros(z.shape)
    for dr in range(-r, r + 1):
        for dc in range(-r, r + 1):
            if dr == dc == 0:
                continue
            A = pad[r + dr:r + dr + R, r + dc:r + dc + C]
            d = np.abs(A - np.degrees(np.arctan2(-dc, dr)) % 360)
            d = np.where(d > 180, 360 - d, d)
            ok = ~np.isnan(A)
            tot += np.where(ok, d, 0)
            n += ok
    return (tot / n / 90 - 1) * 100


def run(inputs, repeat):
    for name in inputs:
        z, cs = common.dem(name)
        z = np.ascontiguousarray(z)
        zx = _xr(z, cs)

        def xrs_curv():
            from xrspatial import curvature

            return curvature(zx).values

        common.report("curvature general", name, lambda: olvanta.curvature_compute(z, cs),
                      {"xarray-spatial": xrs_curv, "numpy": lambda: np_general_curvature(z, cs)}, repeat)
        common.report("advanced_curvature kmax", name,
                      lambda: olvanta.advanced_curvature(z, cs, ctype="kmax"),
                      {"numpy (H only)": lambda: np_general_curvature(z, cs)}, repeat)
        common.report("shape_index", name, lambda: olvanta.shape_index_compute(z, cs),
                      {"numpy": lambda: np_shape_index(z, cs)}, repeat)
        common.report("uncertainty_slope", name, lambda: olvanta.uncertainty_slope(z, cs, 1.0),
                      {"numpy": lambda: np_uncertainty_slope(z, cs)}, repeat)
        for r in (1, 5, 25):
            peers = {"scipy.ndimage": lambda r=r: nd_tpi(z, r)}
            # xarray-spatial convolves the whole (2r+1)^2 kernel per cell: minutes at r = 25 on
            # the large grid.
            if not (name == "large" and r == 25):
                peers["xarray-spatial"] = lambda r=r: xrs_tpi(z, r)
            common.report(f"tpi r={r}", name, lambda r=r: olvanta.tpi_compute(z, cs, r), peers, repeat)
        for r in (1, 5, 25):
            common.report(f"dev r={r}", name, lambda r=r: olvanta.dev_compute(z, cs, r),
                          {"scipy.ndimage": lambda r=r: nd_dev(z, r)}, repeat)
        if name == "large":
            # The remaining NumPy peers hold a dozen full-size temporaries (gigabytes on the
            # large grid); they run on the real DEM only.
            return
        common.report("tri", name, lambda: olvanta.tri_compute(z, cs), {"numpy": lambda: np_tri(z)}, repeat)
        for r in (1, 5):
            common.report(f"vrm r={r}", name, lambda r=r: olvanta.vrm_compute(z, cs, r),
                          {"scipy.ndimage": lambda r=r: nd_vrm(z, cs, r)}, repeat)
        common.report("convergence_index r=1", name, lambda: olvanta.convergence_index_compute(z, cs, 1),
                      {"numpy": lambda: np_convergence(z, 1)}, repeat)
        common.report("surface_area_ratio", name, lambda: olvanta.surface_area_ratio_compute(z, cs),
                      {"numpy": lambda: np_sar(z, cs)}, repeat)
        common.report("log_transform", name, lambda: olvanta.log_transform_compute(z),
                      {"numpy": lambda: np.sign(z) * np.log1p(np.abs(z))}, repeat)
