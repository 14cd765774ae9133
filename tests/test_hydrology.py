"""Hydrology core: depression filling, D8 routing, watersheds and stream networks.

Oracles kept here (straightforward, independent of the library's methods):
- `fill_fixed_point`: the filled surface as the fixed point
  W = max(Z, min over neighbours of W(n) + step), iterated Jacobi-style from
  +large on the cells whose neighbours changed (both fills are this fixed
  point: Planchon-Darboux with distance-weighted steps and edge plus
  missing-adjacent outlets, priority-flood with a constant step and edge
  outlets only);
- `planchon_darboux_sweeps` and `priority_flood_heap`: literal step-by-step
  versions for small grids;
- `d8_oracle`: vectorised steepest descent with the same arithmetic;
- `walk_oracle`: every cell walks its own D8 path; gives accumulation (cells
  passing through), path length (summed in walk order), path ends;
- `strahler_oracle`: the first-in, first-out arrival rule.
"""
import heapq
import math

import numpy as np
import pytest

import olvanta
from conftest import DEMS, read_band

SQRT2 = 1.4142135623730951
HUGE = 8.988465674311579e307
# neighbour order of the fills (row offset, column offset, weight)
FILL_NB = [(-1, -1, SQRT2), (-1, 0, 1.0), (-1, 1, SQRT2), (0, -1, 1.0),
           (0, 1, 1.0), (1, -1, SQRT2), (1, 0, 1.0), (1, 1, SQRT2)]
# D8 codes 1..8: (row offset, column offset, weight)
D8 = [None, (0, 1, 1.0), (-1, 1, SQRT2), (-1, 0, 1.0), (-1, -1, SQRT2),
      (0, -1, 1.0), (1, -1, SQRT2), (1, 0, 1.0), (1, 1, SQRT2)]


# ---------------------------------------------------------------- oracles

def _shift_mask(mask, dr, dc):
    r, c = mask.shape
    p = np.pad(mask, 1, constant_values=False)
    return p[1 + dr:1 + dr + r, 1 + dc:1 + dc + c]


def fill_fixed_point(z, steps, missing_outlets):
    """Fixed point of W = max(Z, min(W(n) + step(n))) from +large (see module doc).

    `steps` are the 8 increments in FILL_NB order. Returns W with missing cells
    NaN and cells never reached NaN.
    """
    R, C = z.shape
    valid = ~np.isnan(z)
    W = np.where(valid, HUGE, np.nan)
    seed = valid.copy()
    if R > 2 and C > 2:
        seed[1:-1, 1:-1] = False
    if missing_outlets:
        near = np.zeros_like(valid)
        for dr, dc, _ in FILL_NB:
            near |= _shift_mask(~valid, dr, dc)
        seed |= valid & near
    W[seed] = z[seed]
    if R <= 2 or C <= 2:
        return W
    Wf, zf = W.ravel(), z.ravel()
    free = (valid & ~seed).ravel()
    offs = [dr * C + dc for dr, dc, _ in FILL_NB]
    active = np.flatnonzero(free)
    while active.size:
        m = np.full(active.size, np.inf)
        for o, s in zip(offs, steps):
            wn = Wf[active + o]
            m = np.minimum(m, np.where(~np.isnan(wn) & (wn < HUGE), wn + s, np.inf))
        za = zf[active]
        new = np.where(za >= m, za, m)
        upd = np.isfinite(m) & (new < Wf[active])
        ch = active[upd]
        Wf[ch] = new[upd]
        if not ch.size:
            break
        nb = np.unique(np.concatenate([ch + o for o in offs]))
        active = nb[free[nb]]
    W[W >= HUGE] = np.nan
    return W


def fill_oracle(z, cs):
    d = 0.01 * cs
    return fill_fixed_point(z, [w * d for _, _, w in FILL_NB], missing_outlets=True)


def flood_oracle(z, eps):
    return fill_fixed_point(z, [eps] * 8, missing_outlets=False)


def planchon_darboux_sweeps(z, cs, min_slope=0.01):
    """The published sweeps, cell by cell (small grids only)."""
    R, C = z.shape
    W = np.full((R, C), HUGE)
    for r in range(R):
        for c in range(C):
            if math.isnan(z[r, c]):
                W[r, c] = math.nan
            elif r in (0, R - 1) or c in (0, C - 1):
                W[r, c] = z[r, c]
            elif any(math.isnan(z[r + dr, c + dc]) for dr, dc, _ in FILL_NB):
                W[r, c] = z[r, c]
    if R <= 2 or C <= 2:
        return W
    d = min_slope * cs

    def visit(r, c):
        zc = z[r, c]
        if math.isnan(W[r, c]) or not zc < W[r, c]:
            return False
        changed = False
        for dr, dc, w in FILL_NB:
            wn = W[r + dr, c + dc]
            if math.isnan(wn) or wn >= HUGE:
                continue
            h = wn + w * d
            if zc >= h:
                W[r, c] = zc
                return True
            if W[r, c] > h:
                W[r, c] = h
                changed = True
        return changed

    changed = True
    while changed:
        changed = False
        for r in range(1, R - 1):
            for c in range(1, C - 1):
                changed |= visit(r, c)
        for r in range(R - 2, 0, -1):
            for c in range(C - 2, 0, -1):
                changed |= visit(r, c)
    return W


class ValueHeap:
    """Binary min-heap on value alone: sift up while the parent is greater;
    pop sinks the hole to the bottom along the smaller child (right on ties)."""

    def __init__(self):
        self.a = []

    def push(self, e):
        self.a.append(e)
        self._up(len(self.a) - 1)

    def _up(self, pos):
        a, e = self.a, self.a[pos]
        while pos > 0:
            parent = (pos - 1) // 2
            if not a[parent][0] > e[0]:
                break
            a[pos] = a[parent]
            pos = parent
        a[pos] = e

    def pop(self):
        a = self.a
        top = a.pop()
        if a:
            top, a[0] = a[0], top
            end, e, pos, child = len(a), a[0], 0, 1
            while end >= 2 and child <= end - 2:
                if a[child + 1][0] <= a[child][0]:
                    child += 1
                a[pos] = a[child]
                pos, child = child, 2 * child + 1
            if child == end - 1:
                a[pos] = a[child]
                pos = child
            a[pos] = e
            self._up(pos)
        return top


def priority_flood_heap(z, eps):
    """Priority-flood step by step with the value-only heap (small grids only)."""
    R, C = z.shape
    O = np.full((R, C), np.nan)
    closed = np.zeros((R, C), bool)
    heap = ValueHeap()
    for r in range(R):
        for c in range(C):
            if math.isnan(z[r, c]):
                closed[r, c] = True
                O[r, c] = z[r, c]
            elif r in (0, R - 1) or c in (0, C - 1):
                heap.push((z[r, c], r, c))
                closed[r, c] = True
                O[r, c] = z[r, c]
    while heap.a:
        v, r, c = heap.pop()
        b = v + eps
        for dr, dc, _ in FILL_NB:
            nr, nc = r + dr, c + dc
            if 0 <= nr < R and 0 <= nc < C and not closed[nr, nc]:
                closed[nr, nc] = True
                O[nr, nc] = b if b > z[nr, nc] else z[nr, nc]
                heap.push((O[nr, nc], nr, nc))
    return O


def d8_oracle(z, cs):
    R, C = z.shape
    best = np.zeros((R, C))
    code = np.zeros((R, C), np.uint8)
    zp = np.pad(z, 1, constant_values=np.nan)
    with np.errstate(invalid="ignore", divide="ignore"):
        for k in range(1, 9):
            dr, dc, w = D8[k]
            zn = zp[1 + dr:1 + dr + R, 1 + dc:1 + dc + C]
            s = (z - zn) / (w * cs)
            take = s > best  # NaN (missing centre or neighbour) never wins
            best = np.where(take, s, best)
            code[take] = k
    return code


def targets(fdir):
    """Flat target index of each cell, -1 for none."""
    R, C = fdir.shape
    rr, cc = np.indices((R, C))
    t = np.full(R * C, -1, np.int64)
    for k in range(1, 9):
        dr, dc, _ = D8[k]
        m = (fdir == k)
        tr, tc = rr + dr, cc + dc
        ok = m & (tr >= 0) & (tr < R) & (tc >= 0) & (tc < C)
        t[ok.ravel()] = (tr * C + tc)[ok]
    return t


def walk_oracle(fdir):
    """Each cell walks its own path (acyclic grids): accumulation (cells passing
    through, self excluded), path length added step by step in walk order, and
    the last cell of each path."""
    R, C = fdir.shape
    t = targets(fdir)
    step = np.array([0.0] + [D8[k][2] for k in range(1, 9)] + [0.0] * 247)[fdir.ravel()]
    acc = np.zeros(R * C)
    length = np.zeros(R * C)
    pos = np.arange(R * C)
    alive = np.arange(R * C)
    for _ in range(R * C + 1):
        nxt = t[pos[alive]]
        go = nxt >= 0
        alive = alive[go]
        if not alive.size:
            break
        length[alive] += step[pos[alive]]
        pos[alive] = nxt[go]
        np.add.at(acc, pos[alive], 1.0)
    return acc.reshape(R, C), length.reshape(R, C), pos.reshape(R, C)


def path_ends(fdir):
    """Last cell of every cell's D8 path, by pointer doubling (acyclic grids)."""
    t = targets(fdir)
    nxt = np.where(t >= 0, t, np.arange(t.size))
    while True:
        nn = nxt[nxt]
        if np.array_equal(nn, nxt):
            return nxt.reshape(fdir.shape)
        nxt = nn


def strahler_oracle(fdir, mask):
    R, C = fdir.shape
    t = targets(fdir)
    s = mask.ravel() != 0
    link = np.where(s & (t >= 0), t, -1)
    link[link >= 0] = np.where(s[link[link >= 0]], link[link >= 0], -1)
    indeg = np.bincount(link[link >= 0], minlength=R * C)
    order = np.zeros(R * C, np.int64)
    queue = [i for i in range(R * C) if s[i] and indeg[i] == 0]
    order[queue] = 1
    head = 0
    while head < len(queue):
        i = queue[head]
        head += 1
        j = link[i]
        if j < 0:
            continue
        indeg[j] -= 1
        g, h = order[i], order[j]
        if h < g:
            order[j] = g
        elif g != 0 and g == h:
            order[j] = g + 1
        if indeg[j] == 0:
            queue.append(j)
    return order.reshape(R, C).astype(float)


def same(a, b):
    """Bit-for-bit equality with NaN equal to NaN."""
    return a.shape == b.shape and np.array_equal(a, b, equal_nan=True)


# ---------------------------------------------------------------- inputs

def random_dem(seed, shape=(60, 70), flats=True, holes=True, nan_border=False):
    """Rough terrain with integer-stepped flats, NaN holes and optionally a NaN border."""
    rng = np.random.default_rng(seed)
    R, C = shape
    z = rng.normal(size=shape).cumsum(0).cumsum(1) * 0.3 + rng.uniform(0, 5, shape)
    if flats:
        z = np.round(z)  # many equal neighbours and closed flats
    if holes:
        for _ in range(4):
            r, c = rng.integers(0, R - 6), rng.integers(0, C - 6)
            z[r:r + rng.integers(1, 6), c:c + rng.integers(1, 6)] = np.nan
    if nan_border:
        w = int(rng.integers(1, 4))
        z[:w], z[-w:], z[:, :w], z[:, -w:] = np.nan, np.nan, np.nan, np.nan
    return np.ascontiguousarray(z)


RANDOM_CASES = [dict(seed=s, flats=f, holes=h, nan_border=b)
                for s, (f, h, b) in enumerate([(True, True, False), (True, True, True), (False, True, True),
                                               (True, False, False), (False, False, False), (True, True, True)])]


@pytest.fixture(scope="module")
def dems():
    """The real DEMs (float64, NaN for nodata) with their cell sizes."""
    out = {}
    for name in ("tujunga", "mandakini", "meghalaya", "bs28"):
        a, t, _ = read_band(DEMS[name])
        out[name] = (np.ascontiguousarray(a), abs(t.a))
    return out


@pytest.fixture(scope="module")
def routed(dems):
    """Per real DEM: filled surface, D8 codes and accumulation (as stream_network_compute builds them)."""
    out = {}
    for name, (z, cs) in dems.items():
        filled = olvanta.fill_depressions(z, cs)
        fdir = olvanta.flow_direction_d8(filled, cs)
        out[name] = (z, cs, filled, fdir, olvanta.flow_accumulation_d8(fdir))
    return out


REAL = ["tujunga", "mandakini", "meghalaya", "bs28"]
# windows of the larger DEMs for the fixed-point and walk oracles (the smallest whole)
ORACLE_WINDOW = {"tujunga": np.s_[300:620, 150:470], "meghalaya": np.s_[700:1000, 300:620],
                 "mandakini": np.s_[100:450, 100:450], "bs28": np.s_[:, :]}


# ---------------------------------------------------------------- depression filling: hand-worked

def pit3():
    z = np.full((3, 3), 10.0)
    z[1, 1] = 0.0
    return z


@pytest.mark.parametrize("fn, cs, centre", [
    (olvanta.fill_depressions, 1.0, 10.01),
    (olvanta.fill_depressions, 30.0, 10.3),
    (olvanta.priority_flood_fill, 1.0, 10.00001),
    (olvanta.priority_flood_fill, 30.0, 10.00001),
    (olvanta.priority_flood_flat_compute, 1.0, 10.0),
])
def test_pit_is_raised_to_its_rim_plus_the_step(fn, cs, centre):
    out = fn(pit3(), cs)
    assert out[1, 1] == pytest.approx(centre, abs=1e-12)
    edge = np.ones((3, 3), bool)
    edge[1, 1] = False
    assert np.all(out[edge] == 10.0)


def test_plateau_slopes_towards_its_outlet():
    # rim at 10, a flat plateau at 5 inside, one lower outlet at 1 on the west edge
    z = np.full((5, 7), 10.0)
    z[1:4, 1:6] = 5.0
    z[2, 0] = 1.0
    cs = 2.0
    dist = np.arange(5.0)  # cells from the plateau's west column (Chebyshev = Euclidean here)
    fd = olvanta.fill_depressions(z, cs)
    assert np.allclose(fd[1:4, 1:6], 5.0 + 0.01 * cs * dist, rtol=0, atol=1e-12)
    pf = olvanta.priority_flood_fill(z, cs)
    assert np.allclose(pf[1:4, 1:6], 5.0 + 1e-5 * dist, rtol=0, atol=1e-12)
    assert np.all(olvanta.priority_flood_flat_compute(z, cs)[1:4, 1:6] == 5.0)
    for out in (fd, pf):
        assert np.all(out[z == 10.0] == 10.0) and out[2, 0] == 1.0


def test_drained_surface_is_returned_unchanged():
    # drops of at least 0.01 * weight * cell size everywhere towards the south edge
    r = np.arange(8.0)[:, None]
    z = np.ascontiguousarray(np.broadcast_to(100.0 - 3.0 * r, (8, 9)))
    for fn in (olvanta.fill_depressions, olvanta.priority_flood_fill, olvanta.priority_flood_flat_compute):
        assert same(fn(z, 30.0), z)


@pytest.mark.parametrize("shape", [(2, 5), (5, 2), (1, 7), (7, 1), (2, 2)])
def test_fill_depressions_returns_thin_grids_unchanged(shape):
    z = np.arange(float(np.prod(shape))).reshape(shape)[::-1].copy()
    z.ravel()[1] = np.nan
    z = np.ascontiguousarray(z)
    for fn in (olvanta.fill_depressions, olvanta.priority_flood_fill, olvanta.priority_flood_flat_compute):
        assert same(fn(z), z)


def test_nan_ring_floods_nothing_but_fill_drains_to_the_ring():
    z = random_dem(3, (12, 14), holes=False)
    z[0], z[-1], z[:, 0], z[:, -1] = np.nan, np.nan, np.nan, np.nan
    for fn in (olvanta.priority_flood_fill, olvanta.priority_flood_flat_compute):
        assert np.all(np.isnan(fn(z)))
    fd = olvanta.fill_depressions(z, 10.0)
    assert same(fd, fill_oracle(z, 10.0))
    assert np.all(fd[1:-1, 1:-1] >= z[1:-1, 1:-1]) and np.all(np.isnan(fd[0]))


def test_walled_off_region_stays_nan_under_priority_flood():
    z = np.full((9, 9), 20.0)
    z[2:7, 2:7] = np.nan
    z[3:6, 3:6] = 5.0
    z[4, 4] = 1.0
    pf = olvanta.priority_flood_fill(z)
    assert np.all(np.isnan(pf[2:7, 2:7]))
    fd = olvanta.fill_depressions(z)
    # inside the NaN wall every cell touches the wall except the centre, which
    # is filled towards them
    assert fd[4, 4] == pytest.approx(5.0 + 0.01, abs=1e-12)


# ---------------------------------------------------------------- depression filling: oracles

@pytest.mark.parametrize("case", RANDOM_CASES[:4], ids=lambda c: f"seed{c['seed']}")
def test_fill_depressions_equals_planchon_darboux_sweeps(case):
    z = random_dem(shape=(18, 21), **case)
    for cs in (1.0, 30.0):
        got = olvanta.fill_depressions(z, cs)
        assert same(got, planchon_darboux_sweeps(z, cs))


@pytest.mark.parametrize("case", RANDOM_CASES, ids=lambda c: f"seed{c['seed']}")
def test_fill_depressions_equals_fixed_point_on_random(case):
    z = random_dem(shape=(90, 110), **case)
    for cs in (1.0, 30.0, 0.5):
        assert same(olvanta.fill_depressions(z, cs), fill_oracle(z, cs))


@pytest.mark.parametrize("case", RANDOM_CASES[:4], ids=lambda c: f"seed{c['seed']}")
def test_priority_flood_equals_value_heap_steps(case):
    z = random_dem(shape=(25, 30), **case)
    assert same(olvanta.priority_flood_fill(z), priority_flood_heap(z, 1e-5))
    assert same(olvanta.priority_flood_flat_compute(z), priority_flood_heap(z, 0.0))


@pytest.mark.parametrize("case", RANDOM_CASES, ids=lambda c: f"seed{c['seed']}")
def test_priority_flood_equals_fixed_point_on_random(case):
    z = random_dem(shape=(90, 110), **case)
    assert same(olvanta.priority_flood_fill(z), flood_oracle(z, 1e-5))
    assert same(olvanta.priority_flood_flat_compute(z), flood_oracle(z, 0.0))


@pytest.mark.parametrize("name", REAL)
def test_fills_equal_fixed_point_on_real_dems(dems, name):
    z, cs = dems[name]
    z = np.ascontiguousarray(z[ORACLE_WINDOW[name]])
    assert same(olvanta.fill_depressions(z, cs), fill_oracle(z, cs))
    assert same(olvanta.priority_flood_fill(z, cs), flood_oracle(z, 1e-5))
    assert same(olvanta.priority_flood_flat_compute(z, cs), flood_oracle(z, 0.0))


# ---------------------------------------------------------------- depression filling: invariants

@pytest.mark.parametrize("name", REAL)
def test_filled_ge_input_and_nan_stays_nan(dems, name):
    z, cs = dems[name]
    valid = ~np.isnan(z)
    for fn in (olvanta.fill_depressions, olvanta.priority_flood_fill, olvanta.priority_flood_flat_compute):
        out = fn(z, cs)
        assert np.all(np.isnan(out[~valid]))
        ok = valid & ~np.isnan(out)
        assert np.all(out[ok] >= z[ok])
    # only priority-flood leaves valid cells unfilled, and only those cut off from the edge
    assert not np.any(np.isnan(olvanta.fill_depressions(z, cs)[valid]))


def edge_mask(shape):
    m = np.zeros(shape, bool)
    m[0], m[-1], m[:, 0], m[:, -1] = True, True, True, True
    return m


@pytest.mark.parametrize("name", REAL)
def test_every_valid_cell_drains_to_an_outlet_after_priority_flood_fill(dems, name):
    z, cs = dems[name]
    pf = olvanta.priority_flood_fill(z, cs)
    fdir = olvanta.flow_direction_d8(pf, cs)
    valid = ~np.isnan(pf)
    # strictly descending D8 paths can only stop at the grid edge
    stuck = valid & (fdir == 0) & ~edge_mask(z.shape)
    assert not stuck.any()
    ends = path_ends(fdir).ravel()[valid.ravel()]
    assert edge_mask(z.shape).ravel()[ends].all()


@pytest.mark.parametrize("name", REAL)
def test_every_valid_cell_drains_to_an_outlet_after_fill_depressions(routed, name):
    z, cs, filled, fdir, _ = routed[name]
    valid = ~np.isnan(z)
    near_missing = np.zeros_like(valid)
    for dr, dc, _ in FILL_NB:
        near_missing |= _shift_mask(~valid, dr, dc)
    outlets = valid & (edge_mask(z.shape) | near_missing)
    assert not (valid & (fdir == 0) & ~outlets).any()


# ---------------------------------------------------------------- D8 directions

def test_d8_east_slope():
    z = np.ascontiguousarray(np.broadcast_to(10.0 - np.arange(6.0), (4, 6)))
    fdir = olvanta.flow_direction_d8(z, 30.0)
    assert fdir.dtype == np.uint8
    assert np.all(fdir[:, :-1] == 1) and np.all(fdir[:, -1] == 0)


@pytest.mark.parametrize("z, expected", [
    # east and south-east equally steep (drop sqrt2 on the diagonal): east (1) wins
    ([[9, 9, 9], [9, 0, -1], [9, 9, -SQRT2]], 1),
    # north-east drops sqrt2, north drops 1: equal slopes, 2 is the lower code
    ([[9, -1, -SQRT2], [9, 0, 9], [9, 9, 9]], 2),
    # only a lower diagonal
    ([[9, 9, 9], [9, 5, 9], [4.9, 9, 9]], 6),
    # flat
    ([[5, 5, 5], [5, 5, 5], [5, 5, 5]], 0),
])
def test_d8_ties_go_to_the_lowest_code(z, expected):
    assert olvanta.flow_direction_d8(np.array(z, float))[1, 1] == expected


def test_d8_nan_cell_gets_zero_and_is_never_chosen():
    z = np.array([[9, 9, 9], [9, 5, np.nan], [9, 9, 4.0]])
    fdir = olvanta.flow_direction_d8(z)
    assert fdir[1, 2] == 0
    assert fdir[1, 1] == 8


@pytest.mark.parametrize("name", REAL)
def test_d8_equals_vectorised_steepest_descent(dems, name):
    z, cs = dems[name]
    assert np.array_equal(olvanta.flow_direction_d8(z, cs), d8_oracle(z, cs))
    filled = olvanta.fill_depressions(z, cs)
    assert np.array_equal(olvanta.flow_direction_d8(filled, cs), d8_oracle(filled, cs))


@pytest.mark.parametrize("case", RANDOM_CASES, ids=lambda c: f"seed{c['seed']}")
def test_d8_equals_vectorised_steepest_descent_on_random(case):
    z = random_dem(shape=(50, 40), **case)
    for cs in (1.0, 30.0):
        assert np.array_equal(olvanta.flow_direction_d8(z, cs), d8_oracle(z, cs))


# ---------------------------------------------------------------- D8 accumulation

@pytest.mark.parametrize("fdir, expected", [
    ([[1, 1, 1, 1, 1]], [[0, 1, 2, 3, 4]]),
    ([[5, 5, 5]], [[2, 1, 0]]),
    # a code pointing off the grid passes nothing on; 9 and 255 act as 0
    ([[3, 1, 9], [1, 255, 0]], [[0, 0, 1], [0, 1, 0]]),
    # two cells feeding one from both sides
    ([[1, 0, 5]], [[0, 2, 0]]),
])
def test_accumulation_hand_worked(fdir, expected):
    out = olvanta.flow_accumulation_d8(np.array(fdir, np.uint8))
    assert out.dtype == np.float64
    assert np.array_equal(out, np.array(expected, float))


def test_accumulation_ends_on_a_cycle():
    # (0,0) -> (0,1) -> (1,1) -> (1,0) -> (0,0) is a cycle; (0,2) feeds it; (1,2) drains from (1,1)? no
    fdir = np.array([[1, 7, 5], [3, 5, 0]], np.uint8)
    out = olvanta.flow_accumulation_d8(fdir)
    # (0,2) is ready and passes 1 to (0,1); the cycle cells never become ready
    assert out[0, 1] == 1.0
    assert out[0, 2] == 0.0 and out[1, 2] == 0.0


@pytest.mark.parametrize("name", REAL)
def test_accumulation_counts_the_cells_passing_through(routed, name):
    # any byte grid is a valid direction grid: a window of the real one keeps the walk oracle quick
    fdir = np.ascontiguousarray(routed[name][3][ORACLE_WINDOW[name]])
    want, _, _ = walk_oracle(fdir)
    assert np.array_equal(olvanta.flow_accumulation_d8(fdir), want)


@pytest.mark.parametrize("name", REAL)
def test_outlet_accumulation_equals_cells_draining_to_it(routed, name):
    _, _, _, fdir, acc = routed[name]
    labels = olvanta.watershed_compute(fdir).astype(np.int64)
    t = targets(fdir)
    outlets = np.flatnonzero(t < 0)  # row-major: label k is outlets[k - 1]
    sizes = np.bincount(labels.ravel(), minlength=outlets.size + 1)
    assert labels.min() >= 1 and labels.max() == outlets.size
    assert np.array_equal(acc.ravel()[outlets], sizes[1:] - 1)


# ---------------------------------------------------------------- watersheds

def test_watershed_single_row_has_one_outlet():
    assert np.array_equal(olvanta.watershed_compute(np.ones((1, 4), np.uint8)), np.ones((1, 4)))


def test_watershed_pour_points():
    # two branches joining at (1,2), which drains east to (1,3) and off the grid
    fdir = np.array([[8, 8, 7, 6],
                     [1, 1, 1, 1],
                     [2, 2, 3, 4]], np.uint8)
    all_basins = olvanta.watershed_compute(fdir)
    assert np.all(all_basins == 1)
    up = olvanta.watershed_compute(fdir, pour_row=1, pour_col=2)
    assert np.array_equal(up, np.array([[1, 1, 1, 1], [1, 1, 1, 0], [1, 1, 1, 1]], float))
    off = olvanta.watershed_compute(fdir, pour_row=7, pour_col=1)
    assert np.array_equal(off, np.zeros((3, 4)))
    col_off = olvanta.watershed_compute(fdir, pour_row=1, pour_col=4)
    assert not col_off.any()


@pytest.mark.parametrize("name", REAL)
def test_basin_cells_drain_to_their_outlet(routed, name):
    _, _, _, fdir, _ = routed[name]
    labels = olvanta.watershed_compute(fdir).astype(np.int64)
    end = path_ends(fdir)
    outlets = np.flatnonzero(targets(fdir) < 0)
    assert np.array_equal(outlets[labels.ravel() - 1], end.ravel())


@pytest.mark.parametrize("name", ["tujunga", "mandakini"])
def test_pour_point_basin_is_the_cells_passing_through_it(routed, name):
    _, _, _, fdir, acc = routed[name]
    r, c = np.unravel_index(np.argmax(np.where(np.isfinite(acc), acc, -1)), acc.shape)
    labels = olvanta.watershed_compute(fdir, pour_row=int(r), pour_col=int(c))
    assert set(np.unique(labels)) <= {0.0, 1.0}
    assert labels.sum() == acc[r, c] + 1  # the cells passing through, plus the pour point


# ---------------------------------------------------------------- stream networks

def test_stream_network_east_slope_threshold_two():
    z = np.ascontiguousarray(np.broadcast_to(10.0 - np.arange(6.0), (3, 6)))
    s = olvanta.stream_network_compute(z, 1.0, 2.0)
    assert s.dtype == np.uint8
    # D8 is east in every row but the last column; accumulation 0,1,2,3,4 then
    # the last column receives 5 from its row
    assert np.array_equal(s, np.array([[0, 0, 1, 1, 1, 1]] * 3, np.uint8))


@pytest.mark.parametrize("name", REAL)
def test_stream_network_is_threshold_of_the_pipeline(routed, name):
    z, cs, _, _, acc = routed[name]
    for threshold in (100.0, 1000.0):
        s = olvanta.stream_network_compute(z, cs, threshold)
        assert np.array_equal(s, (acc >= threshold).astype(np.uint8))
    assert olvanta.stream_network_compute(z, cs).sum() == (acc >= 1000).sum()


# ---------------------------------------------------------------- Strahler order

def test_strahler_junctions():
    # two heads (0,0) and (2,0) meet at (1,1); an order-1 tributary (0,2)
    # joins the order-2 stem at (1,2)
    fdir = np.array([[8, 0, 7, 0],
                     [0, 1, 1, 0],
                     [2, 0, 0, 0]], np.uint8)
    mask = np.array([[1, 0, 1, 0], [0, 1, 1, 1], [1, 0, 0, 0]], np.uint8)
    out = olvanta.strahler_order_compute(fdir, mask)
    assert np.array_equal(out, np.array([[1, 0, 1, 0], [0, 2, 2, 2], [1, 0, 0, 0]], float))
    # any non-zero byte marks a stream cell
    assert np.array_equal(olvanta.strahler_order_compute(fdir, mask * 7), out)


def test_strahler_three_tributaries_follow_arrival_order():
    # heads at (0,0), (0,1) and (0,2) all drain to (1,1); the queue brings them
    # in row-major order: 1 then 1 gives 2, the third 1 leaves 2
    fdir = np.array([[8, 7, 6], [0, 0, 0]], np.uint8)
    mask = np.array([[1, 1, 1], [0, 1, 0]], np.uint8)
    assert olvanta.strahler_order_compute(fdir, mask)[1, 1] == 2.0


def test_strahler_shape_mismatch():
    with pytest.raises(ValueError) as e:
        olvanta.strahler_order_compute(np.zeros((10, 10), np.uint8), np.zeros((10, 9), np.uint8))
    assert str(e.value) == "Raster size mismatch: expected (10, 10), got (10, 9)"


@pytest.mark.parametrize("name", REAL)
def test_strahler_never_decreases_downstream(routed, name):
    _, _, _, fdir, acc = routed[name]
    mask = (acc >= 50).astype(np.uint8)
    order = olvanta.strahler_order_compute(fdir, mask)
    assert np.array_equal(order, strahler_oracle(fdir, mask))
    t = targets(fdir)
    s = np.flatnonzero(mask.ravel() & (t >= 0))
    s = s[mask.ravel()[t[s]] == 1]
    o = order.ravel()
    assert np.all(o[t[s]] >= o[s])
    assert o[mask.ravel() == 1].min() >= 1 and np.all(o[mask.ravel() == 0] == 0)
    assert o.max() >= 3


# ---------------------------------------------------------------- flow path length

@pytest.mark.parametrize("fdir, expected", [
    ([[1, 1, 1]], [[2, 1, 0]]),
    ([[8, 0], [0, 0]], [[SQRT2, 0], [0, 0]]),
    ([[1, 9, 1]], [[1, 0, 0]]),
])
def test_flow_path_length_hand_worked(fdir, expected):
    assert np.array_equal(olvanta.flow_path_length_compute(np.array(fdir, np.uint8)), np.array(expected))


def test_flow_path_length_ends_on_a_cycle():
    # 2x2 cycle E, S, W, N plus a feeder: every walk stops after rows*cols + 1 steps
    fdir = np.array([[1, 7, 5], [3, 5, 0]], np.uint8)
    out = olvanta.flow_path_length_compute(fdir)
    cap = fdir.size + 1
    assert out[1, 2] == 0.0
    assert np.all(np.isfinite(out))
    cyc = np.array([[1, 1, 0], [1, 1, 0]], bool)
    assert np.allclose(out[cyc], cap)  # all straight steps
    assert out[0, 2] == pytest.approx(cap)
    # a large cycle-bound grid still ends promptly
    big = np.full((600, 600), 5, np.uint8)
    big[:, 0] = 1
    out = olvanta.flow_path_length_compute(big)
    assert np.all(out == big.size + 1)


@pytest.mark.parametrize("name", REAL)
def test_outlet_path_length_is_zero_and_walks_agree(routed, name):
    fdir = routed[name][3]
    if fdir.size > 1_000_000:  # every cell walks its whole path: the window below suffices
        fdir = np.ascontiguousarray(fdir[ORACLE_WINDOW[name]])
    length = olvanta.flow_path_length_compute(fdir)
    t = targets(fdir)
    assert np.all(length.ravel()[t < 0] == 0.0)
    # one step more than the target, up to rounding
    s = np.flatnonzero(t >= 0)
    step = np.where(fdir.ravel()[s] % 2 == 0, SQRT2, 1.0)
    assert np.allclose(length.ravel()[s], step + length.ravel()[t[s]], rtol=1e-12, atol=1e-9)
    # bit for bit against the walk on a window
    win = np.ascontiguousarray(fdir[ORACLE_WINDOW[name]]) if fdir.shape == routed[name][3].shape else fdir
    _, want, _ = walk_oracle(win)
    assert np.array_equal(olvanta.flow_path_length_compute(win), want)


# ---------------------------------------------------------------- bad input

EMPTY_SHAPES = [(0, 0), (0, 5), (5, 0)]
THIN_SHAPES = [(1, 6), (6, 1)]


@pytest.mark.parametrize("shape", EMPTY_SHAPES + THIN_SHAPES)
def test_every_function_handles_empty_and_thin_grids(shape):
    z = np.ascontiguousarray(np.arange(float(np.prod(shape))).reshape(shape))
    for fn in (olvanta.fill_depressions, olvanta.priority_flood_fill, olvanta.priority_flood_flat_compute):
        assert same(fn(z), z)
    fdir = olvanta.flow_direction_d8(z)
    assert fdir.shape == shape
    assert np.array_equal(fdir, d8_oracle(z, 1.0))
    acc = olvanta.flow_accumulation_d8(fdir)
    want_acc, want_len, _ = walk_oracle(fdir)
    assert np.array_equal(acc, want_acc)
    assert np.array_equal(olvanta.flow_path_length_compute(fdir), want_len)
    assert olvanta.watershed_compute(fdir).shape == shape
    assert olvanta.strahler_order_compute(fdir, np.ones(shape, np.uint8)).shape == shape
    assert olvanta.stream_network_compute(z, 1.0, 1.0).shape == shape


def test_all_nan_grid():
    z = np.full((6, 7), np.nan)
    for fn in (olvanta.fill_depressions, olvanta.priority_flood_fill, olvanta.priority_flood_flat_compute):
        assert np.all(np.isnan(fn(z)))
    fdir = olvanta.flow_direction_d8(z)
    assert not fdir.any()
    assert not olvanta.flow_accumulation_d8(fdir).any()
    assert not olvanta.stream_network_compute(z, 1.0, 0.5).any()
    # every cell is its own outlet
    assert np.array_equal(olvanta.watershed_compute(fdir).ravel(), np.arange(1, 43))


@pytest.mark.parametrize("fn, args", [
    (olvanta.fill_depressions, (np.zeros((3, 3), np.float32),)),
    (olvanta.flow_accumulation_d8, (np.zeros((3, 3)),)),
    (olvanta.flow_direction_d8, (np.zeros(3),)),
    (olvanta.strahler_order_compute, (np.zeros((3, 3), np.uint8), np.zeros((3, 3)))),
])
def test_wrong_array_kinds_raise_type_error(fn, args):
    with pytest.raises(TypeError):
        fn(*args)


def test_negative_pour_point_raises_overflow_error():
    with pytest.raises(OverflowError):
        olvanta.watershed_compute(np.zeros((3, 3), np.uint8), pour_row=-1, pour_col=2)
