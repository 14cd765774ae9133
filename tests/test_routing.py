"""Breaching, D-infinity and multiple-flow routing, wetness index, HAND,
Melton ruggedness and mass-flow inundation.

Oracles kept here (literal, step-by-step, independent of the library):
- `breach_literal`: the breach search exactly as described, whole-grid search
  arrays reset for every pit and the value-only heap, followed by the
  step-by-step priority flood (1e-5);
- `dinf_literal`: the facet table and the edge fallback, cell by cell;
- `route_literal`: the highest-first skeleton with the MFD, adaptive MFD and
  facet (TFGA) weights written out per cell;
- `hand_literal`: every cell walks its own D8 path to the first drained cell;
- NumPy formulas for the wetness index, Melton and the energy cone.
"""
import math

import numpy as np
import pytest

import olvanta
from test_hydrology import D8, FILL_NB, ValueHeap, dems, priority_flood_heap, random_dem, same  # noqa: F401

PI = math.pi
SQRT2 = 1.4142135623730951
BIG = 1.7976931348623157e308


# ---------------------------------------------------------------- oracles

def breach_literal(z, max_depth=BIG, max_length=2**64 - 1, fill=True):
    R, C = z.shape
    W = z.copy()
    valid = ~np.isnan(z)
    pits = []
    if R >= 3 and C >= 3:
        for r in range(1, R - 1):
            for c in range(1, C - 1):
                if valid[r, c] and all(valid[r + dr, c + dc] and z[r, c] <= z[r + dr, c + dc]
                                       for dr, dc, _ in FILL_NB):
                    pits.append((r, c))
    for pr, pc in pits:
        zp = W[pr, pc]
        cost = np.full((R, C), BIG)
        back = {}
        length = np.zeros((R, C), np.int64)
        visited = np.zeros((R, C), bool)
        cost[pr, pc] = 0.0
        heap = ValueHeap()
        heap.push((0.0, pr, pc))
        outlet = None
        while heap.a:
            cst, r, c = heap.pop()
            if visited[r, c]:
                continue
            visited[r, c] = True
            if (r, c) != (pr, pc) and (r in (0, R - 1) or c in (0, C - 1) or W[r, c] < zp):
                outlet = (r, c)
                break
            if length[r, c] < max_length:
                for dr, dc, wt in FILL_NB:
                    nr, nc = r + dr, c + dc
                    if 0 <= nr < R and 0 <= nc < C and not visited[nr, nc] and valid[nr, nc]:
                        ncost = cost[r, c] + max(W[nr, nc] - zp, 0.0) * wt
                        if ncost < cost[nr, nc]:
                            cost[nr, nc] = ncost
                            back[(nr, nc)] = (r, c)
                            length[nr, nc] = length[r, c] + 1
                            heap.push((ncost, nr, nc))
        if outlet is None:
            continue
        path = []
        cell = outlet
        while cell != (pr, pc):
            path.append(cell)
            cell = back[cell]
        path.reverse()  # next to the pit first
        n = len(path)
        zo = W[outlet]
        for i, (r, c) in enumerate(path, start=1):
            t = zp + (i / (n + 1)) * (zo - zp)
            if t < W[r, c] and W[r, c] - t <= max_depth:
                W[r, c] = t
    if not fill:
        return W
    F = priority_flood_heap(W, 1e-5)
    cut_off = valid & np.isnan(F)
    F[cut_off] = W[cut_off]
    return F


FACETS = [(0, 1, 0.0, 1), (2, 1, PI / 2, -1), (2, 3, PI / 2, 1), (4, 3, PI, -1),
          (4, 5, PI, 1), (6, 5, 3 * PI / 2, -1), (6, 7, 3 * PI / 2, 1), (0, 7, 2 * PI, -1)]


def neighbours(z, r, c):
    """Heights of the 8 neighbours in D8 order (east first), None when missing."""
    R, C = z.shape
    out = []
    for dr, dc, _ in D8[1:]:
        nr, nc = r + dr, c + dc
        out.append(z[nr, nc] if 0 <= nr < R and 0 <= nc < C and not math.isnan(z[nr, nc]) else None)
    return out


def dinf_literal(z, cs):
    R, C = z.shape
    out = np.full((R, C), np.nan)
    for r in range(R):
        for c in range(C):
            zc = z[r, c]
            if math.isnan(zc):
                continue
            e = neighbours(z, r, c)
            best, angle, found = 0.0, -1.0, False
            for i1, i2, ac, af in FACETS:
                if e[i1] is None or e[i2] is None:
                    continue
                s1, s2 = (zc - e[i1]) / cs, (e[i1] - e[i2]) / cs
                if s1 == 0 and s2 == 0:
                    continue
                rr = math.atan2(s2, s1)
                if rr < 0:
                    rr, s = 0.0, s1
                elif rr > PI / 4:
                    rr, s = PI / 4, (zc - e[i2]) / (SQRT2 * cs)
                else:
                    s = math.sqrt(s1 * s1 + s2 * s2)
                if s > best:
                    best, found = s, True
                    angle = ac + af * rr
                    if angle >= 2 * PI:
                        angle -= 2 * PI
                    if angle < 0:
                        angle += 2 * PI
            if not found and any(v is None for v in e):
                steep = 0.0
                for k, v in enumerate(e):
                    if v is not None and (zc - v) / (D8[k + 1][2] * cs) > steep:
                        steep, angle = (zc - v) / (D8[k + 1][2] * cs), k * PI / 4
            out[r, c] = angle
    return out


L = [0.5, 0.354] * 4
DIST = [1.0, SQRT2] * 4
GRID_ANGLE = [0, 7 * PI / 4, 3 * PI / 2, 5 * PI / 4, PI, 3 * PI / 4, PI / 2, PI / 4]


def mfd_weights(zc, e, cs, exponent):
    return [(L[k] * cs * ((zc - v) / (DIST[k] * cs))) ** exponent if v is not None and v < zc else 0.0
            for k, v in enumerate(e)]


def adaptive_weights(zc, e, cs, conv, lo=0.5, hi=20.0):
    tb = [(zc - v) / (DIST[k] * cs) if v is not None and v < zc else 0.0 for k, v in enumerate(e)]
    p = min(max(conv * max(tb), lo), hi)
    return [(t * L[k] * cs) ** p if t > 0 else 0.0 for k, t in enumerate(tb)]


def tfga_weights(zc, e, cs, gmin=1e-8):
    w = [0.0] * 8
    sent = 0.0
    for k in range(8):
        k2 = (k + 1) % 8
        if e[k] is None or e[k2] is None:
            continue
        xa, ya = D8[k + 1][1] * cs, D8[k + 1][0] * cs
        xb, yb = D8[k2 + 1][1] * cs, D8[k2 + 1][0] * cs
        # plane z = zc + g_col x + g_row y through both neighbours (Cramer's rule: exact on
        # integer heights, where descent directions often fall exactly on a sector edge)
        det = xa * yb - xb * ya
        if abs(det) < 1e-15:
            continue
        g_col = ((e[k] - zc) * yb - (e[k2] - zc) * ya) / det
        g_row = (xa * (e[k2] - zc) - xb * (e[k] - zc)) / det
        v = math.hypot(g_col, g_row)
        if v < gmin:
            continue
        theta = math.atan2(-g_row, -g_col) % (2 * PI)
        lo = GRID_ANGLE[k2]
        hi = 2 * PI if k == 0 else GRID_ANGLE[k]
        if theta < lo:
            theta += 2 * PI
        if theta > hi:
            continue
        t = (theta - lo) / (hi - lo)
        w[k2] += (1 - t) * v
        w[k] += t * v
        sent += v
    if sent > 0:
        return w
    return [(zc - v) / (DIST[k] * cs) if v is not None and zc - v > gmin else 0.0 for k, v in enumerate(e)]


def route_literal(z, weights):
    """Highest-first skeleton: stable sort, A = 1, pass A * w / W, subtract 1."""
    R, C = z.shape
    A = np.where(np.isnan(z), 0.0, 1.0)
    cells = [(r, c) for r in range(R) for c in range(C) if not math.isnan(z[r, c])]
    cells.sort(key=lambda rc: -z[rc])  # stable: equal heights keep row-major order
    for r, c in cells:
        w = weights(z[r, c], neighbours(z, r, c))
        tot = sum(w)
        if tot > 0:
            for k, wk in enumerate(w):
                if wk > 0:
                    A[r + D8[k + 1][0], c + D8[k + 1][1]] += A[r, c] * wk / tot
    return np.where(np.isnan(z), 0.0, np.maximum(A - 1, 0.0))


def hand_literal(z, fdir, acc, threshold):
    R, C = z.shape
    drain = np.full((R, C), np.nan)
    has = acc >= threshold
    drain[has] = z[has]
    for r in range(R):
        for c in range(C):
            if has[r, c] or math.isnan(z[r, c]):
                continue
            rec, (cr, cc), hit = [], (r, c), None
            while len(rec) <= R * C:
                if has[cr, cc]:
                    hit = drain[cr, cc]
                    break
                rec.append((cr, cc))
                code = fdir[cr, cc]
                if not 1 <= code <= 8:
                    break
                cr, cc = cr + D8[code][0], cc + D8[code][1]
                if not (0 <= cr < R and 0 <= cc < C):
                    break
            if hit is not None:
                for p in rec:
                    has[p], drain[p] = True, hit
    out = np.where(has & ~np.isnan(z), np.maximum(z - drain, 0.0), np.nan)
    return out


# ---------------------------------------------------------------- inputs

# small windows of the real DEMs for the literal oracles
WINDOWS = {"tujunga": np.s_[400:470, 200:260], "mandakini": np.s_[150:210, 200:260],
           "meghalaya": np.s_[800:860, 400:470], "bs28": np.s_[100:180, :]}
REAL = sorted(WINDOWS)


def window(dems, name):
    z, cs = dems[name]
    return np.ascontiguousarray(z[WINDOWS[name]]), cs


def outlets_of(filled):
    """Valid cells of a drainable surface with no strictly lower valid neighbour."""
    R, C = filled.shape
    p = np.pad(filled, 1, constant_values=np.nan)
    lower = np.zeros(filled.shape, bool)
    for dr, dc, _ in D8[1:]:
        lower |= p[1 + dr:1 + dr + R, 1 + dc:1 + dc + C] < filled
    return ~np.isnan(filled) & ~lower


# ---------------------------------------------------------------- breaching

def test_breach_pit_cuts_the_north_ring_cell_then_fills_the_pit():
    z = np.full((3, 3), 10.0)
    z[1, 1] = 0.0
    out = olvanta.breach_fill(z)
    expected = np.full((3, 3), 10.0)
    expected[0, 1] = 5.0
    expected[1, 1] = 5.00001
    np.testing.assert_array_equal(out, expected)


@pytest.mark.parametrize("z", [np.arange(12.0).reshape(3, 4), np.array([[5.0, 1.0, 7.0]]),
                               np.zeros((2, 6)), np.empty((0, 4))], ids=["no-pits", "1xN", "2xN", "empty"])
def test_breach_returns_drained_and_thin_grids_unchanged(z):
    np.testing.assert_array_equal(olvanta.breach_fill(z), z)


def test_breach_carves_a_linear_channel_through_a_rim():
    z = np.full((5, 7), 100.0)
    z[2, 1] = 1.0                   # pit
    z[2, 2:5] = [6.0, 7.0, 6.0]     # rim along the row
    z[2, 5] = 0.0                   # lower ground beyond it
    z[2, 6] = 0.0
    out = olvanta.breach_fill(z)
    # path: (2,2), (2,3), (2,4), outlet (2,5) at 0 -> targets 1 + i/5 * (0 - 1);
    # the fill then lifts the flat outlet cell 1e-5 above its edge neighbour
    np.testing.assert_allclose(out[2, 2:6], [0.8, 0.6, 0.4, 1e-5], rtol=0, atol=1e-12)
    assert np.all(np.diff(out[2, 1:6]) < 0)


@pytest.mark.parametrize("case", range(4))
def test_breach_equals_literal_search_on_random(case):
    z = random_dem(case, shape=(30, 34), flats=case % 2 == 0, holes=True, nan_border=case == 3)
    assert same(olvanta.breach_fill(z), breach_literal(z))


@pytest.mark.parametrize("name", REAL)
def test_breach_equals_literal_search_on_real_windows(dems, name):
    z, cs = window(dems, name)
    assert same(olvanta.breach_fill(z, cs), breach_literal(z))


def test_breach_island_keeps_walled_off_cells_and_skips_hopeless_pits():
    z = np.full((40, 40), np.nan)
    z[5:35, 5:35] = 3.0          # flat island: every interior cell is a pit
    z[15:20, 15:20] = 7.0
    z[17, 17] = 1.0              # a pit inside a hill drains to the flat
    out = olvanta.breach_fill(z)
    assert same(out, breach_literal(z))
    assert not np.isnan(out[5:35, 5:35]).any()
    assert np.isnan(out[:5]).all()


def test_breach_flat_island_in_a_nan_sea_is_left_as_it_is():
    # every island cell is a pit whose search cannot find an outlet; the
    # searches are skipped instead of each flooding the whole island
    z = np.full((700, 700), np.nan)
    z[20:680, 20:680] = 3.0
    np.testing.assert_array_equal(olvanta.breach_fill(z), z)


def drains_off_the_grid(surface):
    """(valid cells connected to the grid edge, those of them that are edge cells or have a strictly
    lower valid neighbour): equal when every such cell has a descending path off the grid."""
    from scipy import ndimage

    valid = ~np.isnan(surface)
    labels, _ = ndimage.label(valid, structure=np.ones((3, 3)))
    edge_labels = np.unique(np.concatenate([labels[0], labels[-1], labels[:, 0], labels[:, -1]]))
    connected = np.isin(labels, edge_labels[edge_labels > 0])
    R, C = surface.shape
    p = np.pad(surface, 1, constant_values=np.nan)
    lower = np.zeros(surface.shape, bool)
    for dr, dc, _ in D8[1:]:
        lower |= p[1 + dr:1 + dr + R, 1 + dc:1 + dc + C] < surface
    edge = np.zeros(surface.shape, bool)
    edge[0], edge[-1], edge[:, 0], edge[:, -1] = True, True, True, True
    return connected, connected & (lower | edge)


@pytest.mark.parametrize("name", REAL)
def test_after_breach_every_edge_connected_cell_drains_and_nothing_rises_more_than_the_fill(dems, name):
    z, cs = dems[name]
    out = olvanta.breach_fill(z, cs)
    connected, reach = drains_off_the_grid(out)
    assert np.array_equal(connected, reach)
    flood = olvanta.priority_flood_fill(z, cs)
    ok = ~np.isnan(flood)
    assert np.all(out[ok] <= flood[ok] + 1e-9)
    assert np.array_equal(np.isnan(out), np.isnan(z))


# ---------------------------------------------------------------- D-infinity

@pytest.mark.parametrize("z, angle", [
    (np.tile(np.arange(6.0)[::-1], (6, 1)), 0.0),             # falls east
    (np.tile(np.arange(6.0)[:, None], (1, 6)), PI / 2),       # falls north (row 0 lowest)
    (np.tile(np.arange(6.0), (6, 1)), PI),                    # falls west
    (np.tile(np.arange(6.0)[::-1, None], (1, 6)), 3 * PI / 2),  # falls south
])
def test_dinf_planes(z, angle):
    a = olvanta.flow_direction_dinf(np.ascontiguousarray(z))
    np.testing.assert_allclose(a[1:-1, 1:-1], angle, atol=1e-12)


def test_dinf_pit_is_minus_one_and_edge_falls_back_to_steepest_neighbour():
    z = np.full((3, 3), 5.0)
    z[1, 1] = 1.0
    assert olvanta.flow_direction_dinf(z)[1, 1] == -1.0
    east = np.ascontiguousarray(np.tile(np.arange(5.0)[::-1], (5, 1)))
    a = olvanta.flow_direction_dinf(east)
    assert np.all(a[:, -1] == -1.0)         # nothing lower inside the grid
    assert a[0, 0] == 0.0 and a[4, 2] == 0.0  # incomplete facets: east neighbour
    z = np.array([[1.0, np.nan], [2.0, 3.0]])
    np.testing.assert_array_equal(olvanta.flow_direction_dinf(z), [[-1.0, np.nan], [PI / 2, 3 * PI / 4]])


@pytest.mark.parametrize("name", REAL)
def test_dinf_equals_literal_facets_and_angles_lie_in_range(dems, name):
    z, cs = window(dems, name)
    a = olvanta.flow_direction_dinf(z, cs)
    np.testing.assert_allclose(a, dinf_literal(z, cs), rtol=0, atol=1e-12)
    full = olvanta.flow_direction_dinf(*dems[name])
    ok = ~np.isnan(full)
    assert np.array_equal(ok, ~np.isnan(dems[name][0]))
    assert np.all((full[ok] == -1.0) | ((full[ok] >= 0) & (full[ok] < 2 * PI)))


# ---------------------------------------------------------------- multiple-flow accumulation

ROUTERS = {
    "mfd": (lambda z, cs: olvanta.flow_accumulation_mfd_compute(z, cs),
            lambda cs: (lambda zc, e: mfd_weights(zc, e, cs, 1.1))),
    "mfd-exp5": (lambda z, cs: olvanta.flow_accumulation_mfd_compute(z, cs, exponent=5.0),
                 lambda cs: (lambda zc, e: mfd_weights(zc, e, cs, 5.0))),
    "adaptive": (lambda z, cs: olvanta.flow_accumulation_adaptive_mfd(z, cs),
                 lambda cs: (lambda zc, e: adaptive_weights(zc, e, cs, 8.9))),
    "adaptive-0": (lambda z, cs: olvanta.flow_accumulation_adaptive_mfd(z, cs, convergence=0.0),
                   lambda cs: (lambda zc, e: mfd_weights(zc, e, cs, 0.5))),
    "tfga": (lambda z, cs: olvanta.flow_accumulation_tfga_compute(z, cs),
             lambda cs: (lambda zc, e: tfga_weights(zc, e, cs))),
}


@pytest.mark.parametrize("router", sorted(ROUTERS))
def test_routing_of_a_falling_row(router):
    fn, _ = ROUTERS[router]
    np.testing.assert_allclose(fn(np.array([[3.0, 2.0, 1.0]]), 1.0), [[0.0, 1.0, 2.0]], atol=1e-12)


def test_tfga_sends_a_plane_falling_east_straight_east():
    z = np.ascontiguousarray(np.tile(np.arange(6.0)[::-1] * 2, (5, 1)))
    acc = olvanta.flow_accumulation_tfga_compute(z, 1.0)
    np.testing.assert_allclose(acc[2], np.arange(6.0), atol=1e-9)


@pytest.mark.parametrize("router", sorted(ROUTERS))
@pytest.mark.parametrize("name", ["tujunga", "bs28"])
def test_routing_equals_literal_skeleton_on_real_windows(dems, router, name):
    z, cs = window(dems, name)
    fn, weights = ROUTERS[router]
    filled = olvanta.fill_depressions(z, cs)
    np.testing.assert_allclose(fn(z, cs), route_literal(filled, weights(cs)), rtol=1e-9, atol=1e-9)


@pytest.mark.parametrize("router", sorted(ROUTERS))
@pytest.mark.parametrize("name", REAL)
def test_routing_conserves_flow_from_sources_to_outlets(dems, router, name):
    z, cs = dems[name]
    acc = ROUTERS[router][0](z, cs)
    filled = olvanta.fill_depressions(z, cs)
    out = outlets_of(filled)
    n_valid = np.count_nonzero(~np.isnan(z))
    assert np.all(acc >= 0) and np.all(acc[np.isnan(z)] == 0)
    np.testing.assert_allclose((acc[out] + 1).sum(), n_valid, rtol=1e-9)


@pytest.mark.parametrize("exponent", [150.0, 500.0])
def test_mfd_huge_exponents_keep_flow_finite_and_conserved(exponent):
    steep = np.ascontiguousarray(np.add.outer(np.arange(20.0), np.arange(20.0) * 3) * 50)
    for z in (steep, np.zeros((20, 20))):
        acc = olvanta.flow_accumulation_mfd_compute(z, 1.0, exponent=exponent)
        assert np.isfinite(acc).all()
        out = outlets_of(olvanta.fill_depressions(z, 1.0))
        np.testing.assert_allclose((acc[out] + 1).sum(), z.size, rtol=1e-9)


def test_mfd_large_exponent_follows_largest_contour_weighted_slope():
    # the centre drops 1 to the east (L tan b = 0.5) and 1.5 to the south-east
    # (steeper, D8's choice, but L tan b = 0.354 * 1.5 / sqrt 2 = 0.375): all goes east
    nan = np.nan
    z = np.array([[nan, nan, nan], [nan, 5.0, 4.0], [nan, nan, 3.5]])
    acc = olvanta.flow_accumulation_mfd_compute(z, 1.0, exponent=1e6)
    np.testing.assert_array_equal(acc, [[0, 0, 0], [0, 0, 1], [0, 0, 2]])


@pytest.mark.parametrize("fn", [olvanta.flow_accumulation_mfd_compute, olvanta.flow_accumulation_adaptive_mfd,
                                olvanta.flow_accumulation_tfga_compute, olvanta.twi_compute,
                                olvanta.flow_direction_dinf])
@pytest.mark.parametrize("cs", [0.0, float("nan"), float("inf")])
def test_zero_or_non_finite_cell_size_is_refused(fn, cs):
    with pytest.raises(ValueError, match="Invalid parameter: cell_size"):
        fn(np.ones((4, 4)), cs)


@pytest.mark.parametrize("fn", [olvanta.flow_accumulation_mfd_compute, olvanta.flow_accumulation_adaptive_mfd,
                                olvanta.flow_accumulation_tfga_compute])
def test_negative_cell_size_routes_like_its_absolute_value(fn):
    z = random_dem(3, shape=(20, 20), holes=False)
    assert same(fn(z, -30.0), fn(z, 30.0))


@pytest.mark.parametrize("fn", [olvanta.flow_accumulation_mfd_compute, olvanta.flow_accumulation_adaptive_mfd,
                                olvanta.flow_accumulation_tfga_compute, olvanta.flow_direction_dinf,
                                olvanta.twi_compute, olvanta.hand_compute, olvanta.breach_fill])
@pytest.mark.parametrize("z", [np.empty((0, 0)), np.full((4, 5), np.nan), np.array([[1.0, 2.0, 0.5, 3.0]])],
                         ids=["empty", "all-nan", "1xN"])
def test_degenerate_dems_give_arrays_of_their_shape(fn, z):
    out = fn(z, 1.0)
    assert out.shape == z.shape
    if np.isnan(z).all() and z.size and fn not in (olvanta.flow_accumulation_mfd_compute,
                                                   olvanta.flow_accumulation_adaptive_mfd,
                                                   olvanta.flow_accumulation_tfga_compute):
        assert np.isnan(out).all()


# ---------------------------------------------------------------- wetness index

def test_twi_takes_the_slope_in_radians():
    # plane falling east by 1 per cell, cell size 1: slope pi/4, acc = column index
    z = np.ascontiguousarray(np.tile(np.arange(7.0)[::-1], (5, 1)))
    t = olvanta.twi_compute(z, 1.0)
    cols = np.arange(1, 6)
    np.testing.assert_allclose(t[2, 1:6], np.log((cols + 1.0) / np.tan(PI / 4)), rtol=1e-9)
    assert np.isnan(t[0]).all() and np.isnan(t[:, 0]).all()
    flat = olvanta.twi_compute(np.zeros((5, 5)) + 0.0, 1.0)
    assert np.isfinite(flat[1:-1, 1:-1]).all()


@pytest.mark.parametrize("name", REAL)
def test_twi_equals_its_formula(dems, name):
    z, cs = dems[name]
    filled = olvanta.fill_depressions(z, cs)
    acc = olvanta.flow_accumulation_d8(olvanta.flow_direction_d8(filled, cs), cs)
    beta = np.deg2rad(olvanta.slope(filled, cs))
    expected = np.log((acc + 1) * cs / np.tan(np.maximum(beta, 0.001)))
    np.testing.assert_allclose(olvanta.twi_compute(z, cs), expected, rtol=1e-9, atol=1e-9, equal_nan=True)


# ---------------------------------------------------------------- HAND

@pytest.mark.parametrize("name", REAL)
def test_hand_is_zero_on_streams_non_negative_elsewhere_and_equals_the_walks(dems, name):
    z, cs = dems[name]
    h = olvanta.hand_compute(z, cs, 200.0)
    filled = olvanta.fill_depressions(z, cs)
    fdir = olvanta.flow_direction_d8(filled, cs)
    acc = olvanta.flow_accumulation_d8(fdir)
    streams = (acc >= 200.0) & ~np.isnan(z)
    assert np.all(h[streams] == 0.0)
    assert np.all(h[~np.isnan(h)] >= 0.0)
    assert np.isnan(h[np.isnan(z)]).all()
    s = WINDOWS[name]
    zw = np.ascontiguousarray(z[s])
    fw = olvanta.flow_direction_d8(olvanta.fill_depressions(zw, cs), cs)
    aw = olvanta.flow_accumulation_d8(fw)
    assert same(olvanta.hand_compute(zw, cs, 30.0), hand_literal(zw, fw, aw, 30.0))


def test_hand_threshold_above_every_accumulation_gives_nan():
    z = random_dem(1, holes=False)
    assert np.isnan(olvanta.hand_compute(z, 1.0, 1e12)).all()


def test_hand_without_streams_on_long_paths_ends_promptly():
    # 2.25 M cells whose 1500-cell paths all fail: failed walks are remembered
    z = np.ascontiguousarray(np.tile(np.arange(1500.0)[::-1], (1500, 1)))
    assert np.isnan(olvanta.hand_compute(z, 1.0, 1e12)).all()


# ---------------------------------------------------------------- Melton

def test_melton_per_basin_against_numpy(dems):
    z, cs = dems["tujunga"]
    labels = np.zeros(z.shape)
    labels[:300, :300] = 1
    labels[300:, 300:] = 2
    labels[:50, 500:] = -3
    labels[600:, :10] = 4
    zz = z.copy()
    zz[600:, :10] = np.nan       # basin 4 all NaN: no record
    recs = olvanta.melton_ruggedness_compute(labels, zz, cs)
    assert [r["watershed_id"] for r in recs] == [1, 2]
    for r in recs:
        v = zz[(labels == r["watershed_id"]) & ~np.isnan(zz)]
        assert r["area_cells"] == v.size and isinstance(r["area_cells"], int)
        assert r["area_m2"] == v.size * cs * cs
        assert (r["min_elevation"], r["max_elevation"], r["relief"]) == (v.min(), v.max(), v.max() - v.min())
        assert r["melton_ratio"] == pytest.approx((v.max() - v.min()) / math.sqrt(v.size * cs * cs), rel=1e-15)
        assert list(r) == ["watershed_id", "area_cells", "area_m2", "min_elevation", "max_elevation",
                           "relief", "melton_ratio"]


@pytest.mark.parametrize("args, message", [
    ((np.ones((3, 3)), np.ones((3, 3)), 0.0), "Cell size must be positive"),
    ((np.ones((3, 3)), np.ones((3, 3)), -2.0), "Cell size must be positive"),
    ((np.ones((3, 3)), np.ones((3, 3)), float("nan")), "Cell size must be positive"),
    ((np.ones((3, 3)), np.ones((3, 2)), 1.0), r"Raster size mismatch: expected \(3, 3\), got \(3, 2\)"),
])
def test_melton_errors(args, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        olvanta.melton_ruggedness_compute(*args)


# ---------------------------------------------------------------- energy cone

def cone_numpy(z, sources, angle, h0, cs):
    R, C = z.shape
    rr, cc = np.mgrid[0:R, 0:C].astype(float)
    best = np.zeros(z.shape)
    for r, c in sources:
        e = z[r, c] + h0 - np.sqrt((rr - r) ** 2 + (cc - c) ** 2) * cs * math.tan(math.radians(angle)) - z
        best = np.maximum(best, e)
    return np.where(np.isnan(z), np.nan, best)


def test_energy_cone_flat_45_degrees_reaches_ten_cells():
    e = olvanta.energy_cone_compute(np.zeros((25, 25)), [(12, 12)], 45.0, 10.0, 1.0)
    rr, cc = np.mgrid[0:25, 0:25]
    np.testing.assert_allclose(e, np.maximum(0, 10 - np.hypot(rr - 12, cc - 12)), atol=1e-12)


def test_energy_cone_equals_numpy_on_real_dem_with_negative_cell_size(dems):
    z, cs = dems["tujunga"]
    src = [(100, 100), (600, 1000), (0, 1196)]
    src = [(r, c) for r, c in src if not math.isnan(z[r, c])]
    e = olvanta.energy_cone_compute(z, src, 8.0, 50.0, -cs)
    np.testing.assert_allclose(e, cone_numpy(z, src, 8.0, 50.0, cs), rtol=1e-12, atol=1e-9, equal_nan=True)
    assert (e > 0).any()


@pytest.mark.parametrize("kw, message", [
    (dict(sources=[]), "at least one source is required"),
    (dict(sources=[], cone_angle_degrees=90.0), "at least one source is required"),
    (dict(cone_angle_degrees=90.0), r"cone_angle_degrees must be in the open interval \(0, 90\)"),
    (dict(cone_angle_degrees=0.0), r"cone_angle_degrees must be in the open interval \(0, 90\)"),
    (dict(cone_angle_degrees=float("nan")), r"cone_angle_degrees must be in the open interval \(0, 90\)"),
    (dict(cone_angle_degrees=float("inf")), r"cone_angle_degrees must be in the open interval \(0, 90\)"),
    (dict(cell_size=0.0), "cell size must be positive"),
    (dict(cell_size=0.0, sources=[(10, 10)]), "cell size must be positive"),
    (dict(sources=[(1, 1), (10, 4)]), r"source \(10, 4\) is outside the 10x5 grid"),
    (dict(sources=[(2, 2)]), r"source \(2, 2\) falls on a nodata cell"),
])
def test_energy_cone_errors_in_order(kw, message):
    z = np.ones((10, 5))
    z[2, 2] = np.nan
    args = dict(sources=[(0, 0)], cone_angle_degrees=10.0, collapse_height=0.0, cell_size=1.0)
    args.update(kw)
    with pytest.raises(ValueError, match=f"^{message}$"):
        olvanta.energy_cone_compute(z, **args)


def test_sources_must_be_pairs_of_non_negative_integers():
    with pytest.raises(TypeError, match="source 0 must be a"):
        olvanta.energy_cone_compute(np.ones((3, 3)), [(1.5, 2)])
    with pytest.raises(TypeError):
        olvanta.energy_cone_compute(np.ones((3, 3)), [(1, 2, 3)])
    with pytest.raises(OverflowError):
        olvanta.energy_cone_compute(np.ones((3, 3)), [(-1, 2)])


# ---------------------------------------------------------------- LAHARZ

def trench(rows=30, cols=9, wall=1000.0):
    """A one-cell-wide channel falling south between high walls."""
    z = np.full((rows, cols), wall)
    z[:, cols // 2] = np.arange(rows, 0, -1, dtype=float)
    return np.ascontiguousarray(z)


def test_laharz_depth_fills_the_cross_section_area():
    z = trench()
    fd = olvanta.flow_direction_d8(z)
    d = olvanta.laharz_compute(z, fd, [(0, 4)], 1000.0, "debris-flow", 1.0)
    a = 0.1 * 1000.0 ** (2 / 3)   # cross-section area; a 1-cell channel holds it at depth a
    b = 20 * 1000.0 ** (2 / 3)
    wet = d > 0
    np.testing.assert_allclose(d[wet], a, rtol=1e-9)
    assert np.array_equal(np.nonzero(wet)[1], np.full(wet.sum(), 4))
    assert wet.sum() == 30 and b > 30  # the whole channel, which ends in a cell without outflow


@pytest.mark.parametrize("flow_type", ["lahar", "Lahar", "DEBRIS", "rock-avalanche"])
def test_laharz_flow_types_are_case_insensitive(flow_type):
    z = trench()
    fd = olvanta.flow_direction_d8(z)
    d = olvanta.laharz_compute(z, fd, [(0, 4)], 1000.0, flow_type)
    assert (d > 0).any()


def test_laharz_planimetric_area_reaches_b_within_one_cross_section(dems):
    z, cs = dems["tujunga"]
    filled = olvanta.fill_depressions(z, cs)
    fd = olvanta.flow_direction_d8(filled, cs)
    acc = olvanta.flow_accumulation_d8(fd)
    r, c = np.unravel_index(np.nanargmax(np.where(acc > 500, filled, -np.inf)), z.shape)
    vol = 1e6
    d = olvanta.laharz_compute(filled, fd, [(int(r), int(c))], vol, "debris-flow", cs)
    area = np.count_nonzero(d > 0) * cs * cs
    b = 20 * vol ** (2 / 3)
    assert b <= area <= b + max(z.shape) * cs * cs


def test_laharz_overlapping_sources_keep_the_deeper_depth():
    z = trench()
    fd = olvanta.flow_direction_d8(z)
    one = olvanta.laharz_compute(z, fd, [(0, 4)], 1000.0, "debris-flow")
    two = olvanta.laharz_compute(z, fd, [(5, 4)], 3000.0, "debris-flow")
    both = olvanta.laharz_compute(z, fd, [(0, 4), (5, 4)], 1000.0, "debris-flow")
    big = olvanta.laharz_compute(z, fd, [(5, 4)], 1000.0, "debris-flow")
    np.testing.assert_array_equal(both, np.maximum(one, big))
    assert (two >= big).all()


def test_laharz_source_without_direction_inundates_one_cross_section():
    z = np.array([[9, 9, 9, 9, 9], [9, 2, 1, 2, 9], [9, 9, 9, 9, 9]], float)
    fd = np.zeros(z.shape, np.uint8)
    d = olvanta.laharz_compute(z, fd, [(1, 2)], 1000.0, "debris-flow")
    assert (d[1, 1:4] > 0).all() and (d[0] == 0).all() and (d[2] == 0).all()


def test_laharz_spreading_stops_at_the_grid_edge_and_is_off_with_zero_aspect():
    z = np.ascontiguousarray(np.tile(np.arange(40.0)[::-1], (6, 1)))
    fd = olvanta.flow_direction_d8(z)
    d = olvanta.laharz_compute(z, fd, [(0, 0)], 1e8, "lahar", 10.0)  # k ~ 164 cells each side
    assert d.shape == z.shape and (d > 0).any()
    d0 = olvanta.laharz_compute(z, fd, [(3, 0)], 1e3, "lahar", 1.0, spread_aspect=0.0)
    dl = olvanta.laharz_compute(z, fd, [(3, 0)], 1e3, "debris-flow", 1.0)
    assert (d0 > 0).any() and np.isfinite(dl).all()
    big = olvanta.laharz_compute(z, fd, [(3, 0)], 1e3, "lahar", 1.0, spread_aspect=1e300)
    assert np.isfinite(big).all()


@pytest.mark.parametrize("kw, message", [
    (dict(flow_type="mudflow"), r"unknown flow type 'mudflow' \(use lahar \| debris-flow \| rock-avalanche\)"),
    (dict(volume_m3=0.0, cell_size=0.0), "volume_m3 must be positive"),
    (dict(volume_m3=float("nan")), "volume_m3 must be positive"),
    (dict(volume_m3=float("inf")), "volume_m3 must be positive"),
    (dict(spread_aspect=float("nan")), "spread_aspect must be a finite number"),
    (dict(spread_aspect=float("inf")), "spread_aspect must be a finite number"),
    (dict(cell_size=0.0, flow_dir=np.zeros((3, 3), np.uint8)), "cell size must be positive"),
    (dict(flow_dir=np.zeros((3, 3), np.uint8), sources=[]), r"Raster size mismatch: expected \(10, 5\), got \(3, 3\)"),
    (dict(sources=[]), "at least one source is required"),
    (dict(sources=[(0, 0), (0, 5)]), r"source \(0, 5\) is outside the 10x5 grid"),
    (dict(sources=[(2, 2)]), r"source \(2, 2\) falls on a nodata cell"),
])
def test_laharz_errors_in_order(kw, message):
    z = np.ones((10, 5))
    z[2, 2] = np.nan
    args = dict(flow_dir=np.zeros((10, 5), np.uint8), sources=[(0, 0)], volume_m3=1000.0,
                flow_type="lahar", cell_size=1.0)
    args.update(kw)
    with pytest.raises(ValueError, match=f"^{message}$"):
        olvanta.laharz_compute(z, **args)
