"""Fluvial geomorphology: chi, k_sn, concavity, knickpoints, divide migration.

Oracles kept here (straightforward, written from the definitions):
- `Graph`: stream cells (value exactly 1) in row-major order linked by their
  D8 codes, upstream lists in node order;
- `chi_oracle`: breadth first from the outlets, area of the upper cell per step;
- `ksn_oracle`: local S * A^theta and the literal window walks;
- `siphash13`: SipHash-1-3 in pure Python, itself checked against CPython's
  own bytes hash (SipHash-1-3 with a zero key under PYTHONHASHSEED=0);
- `concavity_oracle`: chi per basin for every theta, least-squares grid
  search and the seeded bootstrap;
- `tv_exact`: total-variation denoising by projected gradient on the dual,
  then the exact values of the segmentation it finds; `tv_optimal` checks
  the optimality conditions of any candidate;
- `knickpoint_oracle` and `divide_oracle`: the segment rule and the
  across-divide pairs with the nearest-neighbour chain.
Real data: the whole chain (fill, D8, accumulation, streams, then the
fluvial functions) on the Big Tujunga and Mandakini DEMs.
"""
import collections
import doctest
import math
import os
import struct
import subprocess
import sys

import numpy as np
import pytest

import olvanta
from conftest import DEMS, read_band

SQRT2 = 1.4142135623730951
D8 = [None, (0, 1), (-1, 1), (-1, 0), (-1, -1), (0, -1), (1, -1), (1, 0), (1, 1)]
A0 = 1e6
FLUVIAL = ["chi_compute", "ksn_compute", "knickpoints_compute", "concavity_compute",
           "divide_migration_compute"]


# ---------------------------------------------------------------- oracles

class Graph:
    def __init__(self, stream, fdir):
        R, C = stream.shape
        self.cells = [tuple(int(v) for v in rc) for rc in np.argwhere(stream == 1)]
        node = {rc: k for k, rc in enumerate(self.cells)}
        self.down = []
        for r, c in self.cells:
            code = int(fdir[r, c])
            t = None
            if 1 <= code <= 8:
                tr, tc = r + D8[code][0], c + D8[code][1]
                if 0 <= tr < R and 0 <= tc < C:
                    t = node.get((tr, tc))
            self.down.append(t)
        self.up = [[] for _ in self.cells]
        for k, d in enumerate(self.down):
            if d is not None:
                self.up[d].append(k)

    def step(self, a, b, cell):
        (r0, c0), (r1, c1) = self.cells[a], self.cells[b]
        return SQRT2 * cell if (r0 != r1 and c0 != c1) else cell


def chi_step(below, d, area, theta):
    if math.isfinite(below) and math.isfinite(area) and area > 0:
        return below + d * (A0 / area) ** theta
    return math.nan


def chi_oracle(stream, fdir, acc, theta, cell):
    g = Graph(stream, fdir)
    out = np.full(stream.shape, np.nan)
    queue = collections.deque()
    for k, d in enumerate(g.down):
        if d is None:
            out[g.cells[k]] = 0.0
            queue.append(k)
    while queue:
        n = queue.popleft()
        for u in g.up[n]:
            out[g.cells[u]] = chi_step(out[g.cells[n]], g.step(n, u, cell), acc[g.cells[u]] * cell * cell, theta)
            queue.append(u)
    return out


def ksn_oracle(stream, fdir, acc, dem, theta, seg, cell, min_area=A0):
    g = Graph(stream, fdir)
    n = len(g.cells)
    local = [math.nan] * n
    for j, k in enumerate(g.down):
        if k is None:
            continue
        zj, zk = dem[g.cells[j]], dem[g.cells[k]]
        if not (math.isfinite(zj) and math.isfinite(zk)):
            continue
        s = max(0.0, (zj - zk) / g.step(j, k, cell))
        a = acc[g.cells[j]] * cell * cell
        if math.isfinite(a) and a >= min_area:
            local[j] = a ** theta * s

    def trunk(m):
        ups = g.up[m]
        best, best_acc = ups[0], None
        for u in ups:
            a = acc[g.cells[u]]
            if math.isfinite(a) and (best_acc is None or a > best_acc):
                best, best_acc = u, a
        return best

    half = seg / 2.0
    out = np.full(stream.shape, np.nan)
    for t in range(n):
        vals = [local[t]]
        dist, cur = 0.0, t
        for _ in range(n):
            if g.down[cur] is None:
                break
            dist += g.step(cur, g.down[cur], cell)
            if dist > half:
                break
            cur = g.down[cur]
            vals.append(local[cur])
        dist, cur = 0.0, t
        for _ in range(n):
            if not g.up[cur]:
                break
            nxt = trunk(cur)
            dist += g.step(nxt, cur, cell)
            if dist > half:
                break
            cur = nxt
            vals.append(local[cur])
        vals = [v for v in vals if math.isfinite(v)]
        if vals:
            total = 0.0
            for v in vals:
                total += v
            out[g.cells[t]] = total / len(vals)
    return out


M64 = (1 << 64) - 1


def _rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & M64


def siphash13(data, k0=0, k1=0):
    v = [k0 ^ 0x736f6d6570736575, k1 ^ 0x646f72616e646f6d, k0 ^ 0x6c7967656e657261, k1 ^ 0x7465646279746573]

    def rnd():
        v[0] = (v[0] + v[1]) & M64; v[1] = _rotl(v[1], 13) ^ v[0]; v[0] = _rotl(v[0], 32)
        v[2] = (v[2] + v[3]) & M64; v[3] = _rotl(v[3], 16) ^ v[2]
        v[0] = (v[0] + v[3]) & M64; v[3] = _rotl(v[3], 21) ^ v[0]
        v[2] = (v[2] + v[1]) & M64; v[1] = _rotl(v[1], 17) ^ v[2]; v[2] = _rotl(v[2], 32)

    n = len(data)
    tail = n // 8 * 8
    words = [int.from_bytes(data[i:i + 8], "little") for i in range(0, tail, 8)]
    words.append(int.from_bytes(data[tail:], "little") | ((n & 0xff) << 56))
    for m in words:
        v[3] ^= m
        rnd()
        v[0] ^= m
    v[2] ^= 0xff
    rnd(); rnd(); rnd()
    return v[0] ^ v[1] ^ v[2] ^ v[3]


def line_rmse(chi, z):
    ok = np.isfinite(chi) & np.isfinite(z)
    x, y = chi[ok], z[ok]
    if x.size < 3:
        return math.inf
    mx, my = x.mean(), y.mean()
    sxx = ((x - mx) ** 2).sum()
    if sxx < 1e-12:
        return math.inf
    b = ((x - mx) * (y - my)).sum() / sxx
    a = my - b * mx
    return math.sqrt(((y - (a + b * x)) ** 2).sum() / x.size)


def grid_search(chis, z, thetas, idx):
    best, best_r = thetas[0], math.inf
    for t, th in enumerate(thetas):
        r = line_rmse(chis[t][idx], z[idx])
        if r < best_r:
            best, best_r = th, r
    return best, best_r


def theta_values(low=0.1, high=0.9, step=0.05):
    out, t = [], low
    while t <= high + 1e-12:
        q = t * 10000
        out.append(math.floor(q + 0.5) / 10000 if q >= 0 else -math.floor(-q + 0.5) / 10000)
        t += step
    return out


def concavity_oracle(stream, fdir, acc, dem, labels, cell, n_boot=200, seed=42, min_cells=30):
    g = Graph(stream, fdir)
    thetas = theta_values()
    lab = [int(labels[rc]) for rc in g.cells]
    out = []
    for bid in sorted({l for l in lab if l != 0}):
        nodes = [k for k in range(len(g.cells)) if lab[k] == bid]
        chi = {}
        queue = collections.deque()
        for k in nodes:
            d = g.down[k]
            if d is None or lab[d] != bid:
                chi[k] = [0.0] * len(thetas)
                queue.append(k)
        while queue:
            n = queue.popleft()
            for u in g.up[n]:
                if lab[u] != bid:
                    continue
                d, a = g.step(n, u, cell), acc[g.cells[u]] * cell * cell
                chi[u] = [chi_step(chi[n][t], d, a, th) for t, th in enumerate(thetas)]
                queue.append(u)
        sample = [k for k in nodes if math.isfinite(dem[g.cells[k]])]
        n = len(sample)
        if n == 0 or n < min_cells:
            continue
        z = np.array([dem[g.cells[k]] for k in sample])
        if ((z - z.mean()) ** 2).sum() / n < 1e-6:
            continue
        chis = np.array([[chi.get(k, [math.nan] * len(thetas))[t] for k in sample] for t in range(len(thetas))])
        theta_opt, rmse = grid_search(chis, z, thetas, np.arange(n))
        boot = []
        for b in range(n_boot):
            idx = np.array([siphash13(struct.pack("<QiQQ", seed, bid, b, j)) % n for j in range(n)])
            boot.append(grid_search(chis, z, thetas, idx)[0])
        boot.sort()
        if boot:
            lo = boot[min(n_boot - 1, math.floor(0.025 * (n_boot - 1) + 0.5))]
            hi = boot[min(n_boot - 1, math.floor(0.975 * (n_boot - 1) + 0.5))]
        else:
            lo = hi = theta_opt
        out.append(dict(basin_id=bid, theta_opt=theta_opt, theta_ci_low=lo, theta_ci_high=hi, n_cells=n, rmse=rmse))
    return out


def tv_optimal(z, s, lam, tol=1e-8):
    """Optimality of s for 1/2 |s - z|^2 + lam TV(s): w = -cumsum(z - s) / lam is a
    subgradient of TV (|w| <= 1, w = sign of each jump) and the residuals sum to 0."""
    r = np.asarray(z) - np.asarray(s)
    w = -np.cumsum(r)[:-1] / lam
    jump = np.diff(s)
    big = np.abs(jump) > tol
    return (abs(r.sum()) <= tol * max(1.0, lam) and np.all(np.abs(w) <= 1 + tol)
            and np.all(np.abs(w[big] - np.sign(jump[big])) <= tol))


def tv_exact(z, lam):
    """The taut string: the running sum of the solution is the shortest path
    from (0, 0) to (n, sum z) inside the tube |S_k - sum(z[:k])| <= lam; each
    straight piece is found by narrowing the funnel of slopes until it closes,
    the piece then bending at the bound that closed it. s is its slope."""
    z = np.asarray(z, float)
    n = z.size
    Z = np.concatenate([[0.0], np.cumsum(z)])
    s = np.empty(n)
    k0, y0 = 0, 0.0
    while k0 < n:
        minhi, jhi, maxlo, jlo = math.inf, None, -math.inf, None
        for j in range(k0 + 1, n + 1):
            if j == n:
                lo = hi = (Z[n] - y0) / (n - k0)
            else:
                hi, lo = (Z[j] + lam - y0) / (j - k0), (Z[j] - lam - y0) / (j - k0)
            if lo > minhi:
                s[k0:jhi], k0, y0 = minhi, jhi, Z[jhi] + lam
                break
            if hi < maxlo:
                s[k0:jlo], k0, y0 = maxlo, jlo, Z[jlo] - lam
                break
            if hi <= minhi:
                minhi, jhi = hi, j
            if lo >= maxlo:
                maxlo, jlo = lo, j
        else:
            s[k0:n] = (Z[n] - y0) / (n - k0)
            k0 = n
    return s


def segments(g):
    starts = []
    for n in range(len(g.cells)):
        if g.down[n] is None:
            starts.append(n)
        if len(g.up[n]) >= 2:
            starts.extend(g.up[n])
    for s in starts:
        seg, cur = [s], s
        while len(g.up[cur]) == 1:
            cur = g.up[cur][0]
            seg.append(cur)
        yield seg


def knickpoint_oracle(stream, fdir, acc, dem, theta, cell, lam=0.5, min_curv=1.0, min_mag=10.0, w=5, tv=None):
    g = Graph(stream, fdir)
    chi = chi_oracle(stream, fdir, acc, theta, cell)
    out = []
    for seg in segments(g):
        n = len(seg)
        if n < 2 * w + 3:
            continue
        z = np.array([dem[g.cells[k]] for k in seg])
        c = np.array([chi[g.cells[k]] for k in seg])
        if not (np.all(np.isfinite(z)) and np.all(np.isfinite(c))):
            continue
        s = (tv or tv_exact)(z, lam)
        for i in range(w, n - w):
            c0, c1, c2 = c[i - 1], c[i], c[i + 1]
            if not (c1 - c0 > 0 and c2 - c1 > 0 and c2 - c0 > 0):
                continue
            k = 2 * (s[i - 1] * (c2 - c1) - s[i] * (c2 - c0) + s[i + 1] * (c1 - c0)) / ((c1 - c0) * (c2 - c1) * (c2 - c0))
            if not (math.isfinite(k) and abs(k) >= min_curv):
                continue
            m = abs(s[max(i - 2, 0)] - s[min(i + 2, n - 1)])
            if m >= min_mag:
                r, cc = g.cells[seg[i]]
                out.append(dict(row=r, col=cc, elevation_m=s[i], magnitude_m=m, chi=c1,
                                polarity="concave" if k > 0 else "convex"))
    return out


def divide_oracle(labels, dem, chi, cell, min_len=500.0):
    R, C = labels.shape
    lab = np.where(np.isfinite(labels), np.sign(labels) * np.floor(np.abs(labels) + 0.5), 0).astype(np.int64)
    relief = np.full(dem.shape, np.nan)
    for r in range(R):
        for c in range(C):
            win = dem[max(r - 1, 0):r + 2, max(c - 1, 0):c + 2]
            win = win[np.isfinite(win)]
            if win.size:
                relief[r, c] = win.max() - win.min()
    pairs = collections.defaultdict(list)
    for r in range(R):
        for c in range(C):
            p = lab[r, c]
            if p == 0:
                continue
            for r2, c2 in ((r, c + 1), (r + 1, c)):
                if r2 < R and c2 < C and lab[r2, c2] not in (0, p):
                    q = lab[r2, c2]
                    a, b = ((r, c), (r2, c2)) if p < q else ((r2, c2), (r, c))
                    pairs[(min(p, q), max(p, q))].append((a, b))

    def med(v):
        v = np.array(v, float)
        v = v[np.isfinite(v)]
        return float(np.median(v)) if v.size else math.nan

    out = []
    for key in sorted(pairs):
        lst = pairs[key]
        mids = [((a[1] + b[1] + 1) * cell / 2, -(a[0] + b[0] + 1) * cell / 2) for a, b in lst]
        chain, rest, length = [mids[0]], mids[1:], 0.0
        while rest and length < min_len:
            x, y = chain[-1]
            d2 = [(p[0] - x) ** 2 + (p[1] - y) ** 2 for p in rest]
            k = int(np.argmin(d2))
            length += math.sqrt(d2[k])
            chain.append(rest.pop(k))
        if length < min_len:
            continue
        out.append(dict(
            basin_a=key[0], basin_b=key[1],
            median_chi_diff=med([chi[a] - chi[b] for a, b in lst]) if chi is not None else math.nan,
            median_elev_diff=med([dem[a] - dem[b] for a, b in lst]),
            median_relief_diff=med([relief[a] - relief[b] for a, b in lst]),
            n_pairs=len(lst)))
    return out


def same(a, b, rtol=1e-12):
    """Element-wise equality of two float arrays with NaN at the same places."""
    a, b = np.asarray(a, float), np.asarray(b, float)
    return np.array_equal(np.isnan(a), np.isnan(b)) and np.allclose(a[~np.isnan(a)], b[~np.isnan(b)], rtol=rtol, atol=0)


def same_records(got, want, rtol=1e-9):
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert list(g) == list(w)
        for k in w:
            if isinstance(w[k], float):
                assert (math.isnan(g[k]) and math.isnan(w[k])) or g[k] == pytest.approx(w[k], rel=rtol, abs=1e-12), k
            else:
                assert g[k] == w[k], k


# ---------------------------------------------------------------- fixtures

def straight(n, east=True):
    """A 1 x n channel flowing east into its last cell."""
    stream = np.ones((1, n), np.uint8)
    fdir = np.ones((1, n), np.uint8)
    fdir[0, -1] = 0
    return stream, fdir


def random_network(seed, rows=24, cols=30, p_stream=0.8):
    """Random D8 codes over a random mask (cycles, junctions, dead ends) with random accumulation."""
    rng = np.random.default_rng(seed)
    stream = (rng.random((rows, cols)) < p_stream).astype(np.uint8)
    stream[rng.random((rows, cols)) < 0.05] = 2  # not a stream cell
    fdir = rng.integers(0, 10, (rows, cols)).astype(np.uint8)
    acc = rng.integers(0, 4000, (rows, cols)).astype(float)
    acc[rng.random((rows, cols)) < 0.05] = np.nan
    dem = rng.random((rows, cols)) * 100
    dem[rng.random((rows, cols)) < 0.03] = np.nan
    return stream, fdir, acc, dem


@pytest.fixture(scope="module", params=["tujunga", "mandakini"])
def chain(request):
    """The hydrology chain on a real DEM: filled DEM, D8, accumulation, streams, basins, chi."""
    a, t, _ = read_band(DEMS[request.param])
    dem = np.ascontiguousarray(a)
    cell = abs(t.a)
    filled = olvanta.fill_depressions(dem, cell)
    fdir = olvanta.flow_direction_d8(filled, cell)
    acc = olvanta.flow_accumulation_d8(fdir, cell)
    threshold = 1e6 / cell ** 2  # 1 km2
    stream = olvanta.stream_network_compute(dem, cell_size=cell, threshold=threshold)
    basins = olvanta.watershed_compute(fdir, cell)
    chi = olvanta.chi_compute(stream, fdir, acc, cell_size=cell)
    return dict(name=request.param, dem=filled, fdir=fdir, acc=acc, stream=stream, basins=basins, chi=chi,
                cell=cell)


def upstream_of(g, node):
    """Nodes draining through `node` (itself included)."""
    seen, stack = [], [node]
    while stack:
        n = stack.pop()
        seen.append(n)
        stack.extend(g.up[n])
    return seen


def sub_catchment(ch, lo, hi):
    """The network above the channel node with the most upstream nodes within
    [lo, hi]: (uint8 stream mask of it, float labels 1 on it and 0 elsewhere)."""
    g = Graph(ch["stream"], ch["fdir"])
    size = np.ones(len(g.cells), np.int64)
    order = sorted(range(len(g.cells)), key=lambda k: ch["acc"][g.cells[k]])
    for k in order:  # upstream before downstream (accumulation grows downstream)
        if g.down[k] is not None:
            size[g.down[k]] += size[k]
    ok = [k for k in range(len(g.cells)) if lo <= size[k] <= hi]
    top = max(ok, key=lambda k: size[k])
    stream = np.zeros(ch["stream"].shape, np.uint8)
    for n in upstream_of(g, top):
        stream[g.cells[n]] = 1
    return stream, stream.astype(float)


# ---------------------------------------------------------------- chi

def test_chi_straight_channel_adds_upstream_area_steps():
    n = 6
    stream, fdir = straight(n)
    acc = np.arange(1, n + 1, dtype=float)  # head has 1 upstream cell, ...
    got = olvanta.chi_compute(stream, fdir, acc[None, :])
    want = [0.0]
    for k in range(n - 2, -1, -1):
        want.append(want[-1] + (1e6 / acc[k]) ** 0.45)
    assert got[0, -1] == 0.0
    np.testing.assert_array_equal(got[0], want[::-1])


def test_chi_zero_area_makes_everything_above_nan():
    stream, fdir = straight(5)
    acc = np.array([[4.0, 0.0, 2.0, 3.0, 4.0]])
    got = olvanta.chi_compute(stream, fdir, acc, cell_size=30.0)
    assert np.isnan(got[0, :2]).all() and np.isfinite(got[0, 2:]).all()


@pytest.mark.parametrize("seed", range(6))
def test_chi_matches_oracle_on_random_networks(seed):
    stream, fdir, acc, _ = random_network(seed)
    got = olvanta.chi_compute(stream, fdir, acc, theta_ref=0.37, cell_size=12.5)
    assert same(got, chi_oracle(stream, fdir, acc, 0.37, 12.5))


# ---------------------------------------------------------------- k_sn

def test_ksn_negative_slope_gives_zero_and_outlet_is_smoothed():
    stream, fdir = straight(4)
    acc = np.full((1, 4), 2000.0)  # 1.8 km2 at 30 m
    dem = np.array([[100.0, 90.0, 95.0, 80.0]])
    got = olvanta.ksn_compute(stream, fdir, acc, dem, theta_ref=0.5, segment_length_m=60.0, cell_size=30.0)
    a = (2000 * 900) ** 0.5
    local = [a * 10 / 30, 0.0, a * 15 / 30]
    np.testing.assert_allclose(got[0], [np.mean(local[:2]), np.mean(local), np.mean(local[1:]), local[2]], rtol=1e-15)


def test_ksn_small_areas_are_nan_at_unit_cell_size():
    stream, fdir = straight(8)
    acc = np.arange(8, dtype=float)[None, :] * 1000
    dem = np.arange(8, 0, -1, dtype=float)[None, :]
    assert np.isnan(olvanta.ksn_compute(stream, fdir, acc, dem)).all()
    acc30 = np.full((1, 8), 1112.0)
    assert np.isfinite(olvanta.ksn_compute(stream, fdir, acc30, dem, cell_size=30.0)).all()


@pytest.mark.parametrize("seed", range(6))
def test_ksn_matches_oracle_on_random_networks(seed):
    stream, fdir, acc, dem = random_network(seed)
    got = olvanta.ksn_compute(stream, fdir, acc, dem, theta_ref=0.5, segment_length_m=95.0, cell_size=20.0)
    assert same(got, ksn_oracle(stream, fdir, acc, dem, 0.5, 95.0, 20.0), rtol=1e-12)


def test_ksn_window_walks_end_on_a_direction_cycle():
    # A 2x2 cycle of stream cells (E, S, W, N) fed by a tail: no outlet at all.
    stream = np.ones((2, 3), np.uint8)
    fdir = np.array([[1, 1, 7], [0, 3, 5]], np.uint8)  # (0,1)->(0,2)->(1,2)->(1,1)->(0,1); (0,0) feeds it
    acc = np.full((2, 3), 1e6)
    dem = np.array([[10.0, 9.0, 8.0], [0.0, 6.0, 7.0]])
    got = olvanta.ksn_compute(stream, fdir, acc, dem, segment_length_m=1e300)
    want = ksn_oracle(stream, fdir, acc, dem, 0.45, 1e300, 1.0)
    assert same(got, want)
    with pytest.raises(ValueError, match=r"^KsnParams.segment_length_m must be > 0 \(got inf\)$"):
        olvanta.ksn_compute(stream, fdir, acc, dem, segment_length_m=math.inf)


# ---------------------------------------------------------------- errors

ERRORS = [
    ("chi_compute", dict(cell_size=0), "ChiParams.cell_size_m must be > 0 (got 0)"),
    ("chi_compute", dict(cell_size=-250), "ChiParams.cell_size_m must be > 0 (got -250)"),
    ("chi_compute", dict(cell_size=math.nan), "ChiParams.cell_size_m must be > 0 (got nan)"),
    ("chi_compute", dict(flow_acc=np.zeros((3, 4))), "flow_acc shape (3, 4) does not match stream shape (4, 5)"),
    ("chi_compute", dict(flow_dir=np.zeros((4, 6), np.uint8)),
     "stream and flow_dir rasters disagree on shape: stream is (4, 5), flow_dir is (4, 6)"),
    ("ksn_compute", dict(segment_length_m=0), "KsnParams.segment_length_m must be > 0 (got 0)"),
    ("ksn_compute", dict(segment_length_m=math.nan), "KsnParams.segment_length_m must be > 0 (got nan)"),
    ("ksn_compute", dict(cell_size=-0.5), "KsnParams.cell_size_m must be > 0 (got -0.5)"),
    ("ksn_compute", dict(flow_acc=np.zeros((3, 4))), "input raster shapes disagree: (3, 4) vs (4, 5)"),
    ("ksn_compute", dict(flow_dir=np.zeros((4, 6), np.uint8)), "input raster shapes disagree: (4, 6) vs (4, 5)"),
    ("concavity_compute", dict(cell_size=0), "ConcavityParams.cell_size_m must be > 0 (got 0)"),
    ("concavity_compute", dict(basins=np.zeros((5, 5))), "raster shape mismatch: (5, 5) vs (4, 5)"),
    ("concavity_compute", dict(dem=np.zeros((4, 4))), "raster shape mismatch: (4, 4) vs (4, 5)"),
    ("knickpoints_compute", dict(cell_size=0), "KnickpointParams.cell_size_m must be > 0 (got 0)"),
    ("knickpoints_compute", dict(cell_size=math.nan), "KnickpointParams.cell_size_m must be > 0 (got nan)"),
    ("knickpoints_compute", dict(dem=np.zeros((2, 5))), "input raster shapes disagree: (2, 5) vs (4, 5)"),
    ("divide_migration_compute", dict(cell_size=0), "DivideMigrationParams.cell_size_m must be > 0 (got 0)"),
    ("divide_migration_compute", dict(cell_size=math.nan), "DivideMigrationParams.cell_size_m must be > 0 (got nan)"),
    ("divide_migration_compute", dict(chi=np.zeros((4, 4))), "raster shape mismatch: (4, 4) vs (4, 5)"),
    ("divide_migration_compute", dict(dem=np.zeros((1, 5))), "raster shape mismatch: (1, 5) vs (4, 5)"),
]


@pytest.mark.parametrize("fn,override,message", ERRORS)
def test_errors_have_their_own_messages(fn, override, message):
    args = dict(stream=np.ones((4, 5), np.uint8), flow_dir=np.ones((4, 5), np.uint8), flow_acc=np.zeros((4, 5)),
                dem=np.zeros((4, 5)), basins=np.ones((4, 5)))
    if fn == "divide_migration_compute":
        args = dict(basins=np.ones((4, 5)), dem=np.zeros((4, 5)), flow_acc=np.zeros((4, 5)))
    elif fn in ("chi_compute",):
        del args["dem"], args["basins"]
    elif fn in ("ksn_compute", "knickpoints_compute"):
        del args["basins"]
    args.update(override)
    with pytest.raises(ValueError) as e:
        getattr(olvanta, fn)(**args)
    assert e.value.args == (message,)


def test_signatures_are_the_documented_ones():
    import inspect
    sig = {f: str(inspect.signature(getattr(olvanta, f))) for f in FLUVIAL}
    assert sig["chi_compute"] == "(stream, flow_dir, flow_acc, theta_ref=0.45, cell_size=1.0)"
    assert sig["ksn_compute"] == ("(stream, flow_dir, flow_acc, dem, theta_ref=0.45, segment_length_m=500.0, "
                                  "cell_size=1.0)")
    assert sig["concavity_compute"] == "(stream, flow_dir, flow_acc, dem, basins, cell_size=1.0)"
    assert sig["knickpoints_compute"] == "(stream, flow_dir, flow_acc, dem, theta_ref=0.45, cell_size=1.0)"
    assert sig["divide_migration_compute"] == "(basins, dem, flow_acc, chi=None, cell_size=1.0)"


@pytest.mark.parametrize("fn", FLUVIAL)
def test_docstring_examples_run(fn):
    f = getattr(olvanta, fn)
    parser = doctest.DocTestParser()
    test = parser.get_doctest(f.__doc__, {}, fn, None, 0)
    assert test.examples
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    runner.run(test)
    assert runner.failures == 0


# ---------------------------------------------------------------- concavity

def test_siphash13_oracle_is_cpython_bytes_hash():
    msgs = [bytes(range(n)) for n in range(1, 40)] + [struct.pack("<QiQQ", 42, -7, 3, 99)]
    code = "import sys; print([hash(bytes.fromhex(h)) for h in sys.argv[1:]])"
    env = dict(os.environ, PYTHONHASHSEED="0")
    if sys.version_info < (3, 11):
        pytest.skip("CPython hashes bytes with SipHash-1-3 from 3.11")
    out = subprocess.run([sys.executable, "-c", code] + [m.hex() for m in msgs], env=env, check=True,
                         capture_output=True, text=True).stdout
    want = eval(out)
    for m, h in zip(msgs, want):
        v = siphash13(m)
        v = v - (1 << 64) if v >= 1 << 63 else v
        assert (v if v != -1 else -2) == h


def concave_profile(theta, n=60, noise=0.0, seed=0):
    stream, fdir = straight(n)
    acc = np.arange(n, 0, -1, dtype=float)[None, :] * 50 + 100
    cell = 30.0
    chi = chi_oracle(stream, fdir, acc, theta, cell)
    dem = 200 + 0.02 * chi + np.random.default_rng(seed).normal(0, noise, chi.shape)
    return stream, fdir, acc, dem, cell


@pytest.mark.parametrize("theta", [0.25, 0.45, 0.7])
def test_concavity_recovers_the_theta_of_a_synthetic_profile(theta):
    stream, fdir, acc, dem, cell = concave_profile(theta)
    (rec,) = olvanta.concavity_compute(stream, fdir, acc, dem, np.full(dem.shape, 3.0), cell_size=cell)
    assert rec["basin_id"] == 3 and rec["n_cells"] == 60
    assert rec["theta_opt"] == theta and rec["rmse"] < 1e-6
    assert rec["theta_ci_low"] == theta == rec["theta_ci_high"]


def test_concavity_matches_oracle_with_labels_zero_negative_and_small():
    stream, fdir, acc, dem, cell = concave_profile(0.45, n=80, noise=0.3, seed=5)
    labels = np.zeros(dem.shape)
    labels[0, 40:] = -2.4   # rounds to -2: the lower half, a basin of its own
    labels[0, 5:40] = 7     # drains into basin -2: its lowest node is an outlet
    labels[0, :5] = 9       # too few cells
    got = olvanta.concavity_compute(stream, fdir, acc, dem, labels, cell_size=cell)
    want = concavity_oracle(stream, fdir, acc, dem, np.where(labels < 0, -2, labels), cell)
    assert [r["basin_id"] for r in got] == [-2, 7]
    same_records(got, want)
    assert got == olvanta.concavity_compute(stream, fdir, acc, dem, labels, cell_size=cell)


def test_concavity_basin_draining_into_unlabelled_node_has_an_outlet():
    stream, fdir, acc, dem, cell = concave_profile(0.3, n=50)
    labels = np.ones(dem.shape)
    labels[0, -3:] = 0
    (rec,) = olvanta.concavity_compute(stream, fdir, acc, dem, labels, cell_size=cell)
    assert rec["n_cells"] == 47 and rec["theta_opt"] == 0.3 and math.isfinite(rec["rmse"])


def test_concavity_skips_flat_basins_and_nan_heights():
    stream, fdir, acc, dem, cell = concave_profile(0.45)
    assert olvanta.concavity_compute(stream, fdir, acc, np.full(dem.shape, 5.0), np.ones(dem.shape)) == []
    dem2 = dem.copy()
    dem2[0, :31] = np.nan  # 29 finite heights left
    assert olvanta.concavity_compute(stream, fdir, acc, dem2, np.ones(dem.shape), cell_size=cell) == []


# ---------------------------------------------------------------- total-variation denoising

def test_tv_exact_oracle_meets_the_optimality_conditions():
    rng = np.random.default_rng(3)
    for k in range(300):
        z = rng.normal(0, 1, rng.integers(1, 40))
        z = np.cumsum(z) if k % 2 else z
        lam = rng.uniform(0.05, 2)
        assert tv_optimal(z, tv_exact(z, lam), lam)
    hard = [-0.05516874, -0.02823859, 0.08340733]
    np.testing.assert_allclose(tv_exact(hard, 1.0), np.mean(hard), atol=1e-15)


@pytest.mark.parametrize("seed", range(4))
def test_knickpoints_match_oracle_on_stepped_profiles(seed):
    # Random step profiles through the library's denoiser seen from Python: the
    # knickpoints equal those of the oracle (which denoises with tv_exact).
    rng = np.random.default_rng(seed)
    n = 45
    stream, fdir = straight(n)
    acc = np.arange(n, 0, -1, dtype=float)[None, :] * 1e6
    steps = np.zeros(n)
    steps[rng.integers(6, n - 6, 3)] = rng.uniform(-40, 60, 3)
    dem = (np.cumsum(steps[::-1])[::-1] + rng.normal(0, 0.3, n) + np.arange(n)[::-1] * 0.5)[None, :]
    got = olvanta.knickpoints_compute(stream, fdir, acc, dem, theta_ref=1.0)
    want = knickpoint_oracle(stream, fdir, acc, dem, 1.0, 1.0)
    assert got
    same_records(got, want, rtol=1e-7)


def test_knickpoints_skip_short_straight_and_nan_segments():
    stream, fdir = straight(12)
    acc = np.arange(12, 0, -1, dtype=float)[None, :] * 1e6
    dem = np.where(np.arange(12) < 6, 300.0, 0.0)[None, :]
    assert olvanta.knickpoints_compute(stream, fdir, acc, dem, theta_ref=1.0) == []
    stream, fdir = straight(30)
    acc = np.arange(30, 0, -1, dtype=float)[None, :] * 1e6
    chi = chi_oracle(stream, fdir, acc, 1.0, 1.0)
    assert olvanta.knickpoints_compute(stream, fdir, acc, 500 + 40 * chi, theta_ref=1.0) == []
    dem = np.where(np.arange(30) < 15, 300.0, 0.0)[None, :] + 0.0
    assert len(olvanta.knickpoints_compute(stream, fdir, acc, dem, theta_ref=1.0)) == 2
    dem[0, 28] = np.nan
    assert olvanta.knickpoints_compute(stream, fdir, acc, dem, theta_ref=1.0) == []


# ---------------------------------------------------------------- divide migration

def test_divide_two_basins_side_by_side():
    basins = np.ones((10, 100))
    basins[:, 50:] = 2
    dem = np.linspace(0, 99, 100)[None, :].repeat(10, 0)
    acc = np.zeros((10, 100))
    assert olvanta.divide_migration_compute(basins, dem, acc, cell_size=1.0) == []
    (d,) = olvanta.divide_migration_compute(basins, dem, acc, cell_size=100.0)
    assert (d["basin_a"], d["basin_b"], d["n_pairs"]) == (1, 2, 10)
    assert d["median_elev_diff"] == -1.0 and math.isnan(d["median_chi_diff"])
    flat = olvanta.divide_migration_compute(basins, np.full((10, 100), 7.0), acc, chi=dem, cell_size=100.0)
    assert flat[0]["median_elev_diff"] == 0 and flat[0]["median_relief_diff"] == 0
    assert flat[0]["median_chi_diff"] == -1.0


def test_divide_corner_contact_and_zero_labels_form_no_pair():
    basins = np.zeros((4, 4))
    basins[:2, :2] = 1
    basins[2:, 2:] = 2
    assert olvanta.divide_migration_compute(basins, np.zeros((4, 4)), np.zeros((4, 4)), cell_size=1000.0) == []


@pytest.mark.parametrize("seed", range(3))
def test_divide_matches_oracle_on_random_labels(seed):
    rng = np.random.default_rng(seed)
    labels = rng.integers(-2, 5, (15, 18)).astype(float)
    dem = rng.random((15, 18)) * 50
    dem[rng.random(dem.shape) < 0.1] = np.nan
    chi = rng.random((15, 18))
    got = olvanta.divide_migration_compute(labels, dem, np.zeros(dem.shape), chi=chi, cell_size=40.0)
    same_records(got, divide_oracle(labels, dem, chi, 40.0), rtol=1e-12)


# ---------------------------------------------------------------- real channels

def test_real_chi_is_zero_at_outlets_and_rises_upstream(chain):
    chi, stream = chain["chi"], chain["stream"]
    g = Graph(stream, chain["fdir"])
    down = np.array([d if d is not None else -1 for d in g.down])
    cells = np.array(g.cells)
    vals = chi[cells[:, 0], cells[:, 1]]
    outlet = down < 0
    assert np.all(vals[outlet] == 0)
    linked = ~outlet & np.isfinite(vals)
    assert np.all(vals[linked] > vals[down[linked]])
    assert np.isnan(chi[stream != 1]).all()
    assert np.isfinite(vals).mean() > 0.99


def test_real_chi_and_ksn_match_oracles(chain):
    stream, fdir, acc, dem, cell = chain["stream"], chain["fdir"], chain["acc"], chain["dem"], chain["cell"]
    assert same(chain["chi"], chi_oracle(stream, fdir, acc, 0.45, cell))
    sub, _ = sub_catchment(chain, 300, 1500)
    ksn = olvanta.ksn_compute(sub, fdir, acc, dem, cell_size=cell)
    assert same(ksn, ksn_oracle(sub, fdir, acc, dem, 0.45, 500.0, cell))


def test_real_ksn_is_non_negative_on_the_network(chain):
    ksn = olvanta.ksn_compute(chain["stream"], chain["fdir"], chain["acc"], chain["dem"], cell_size=chain["cell"])
    on = chain["stream"] == 1
    assert np.isnan(ksn[~on]).all()
    finite = ksn[on][np.isfinite(ksn[on])]
    assert finite.size > 0.9 * on.sum() and finite.min() >= 0 and finite.max() > 0


def test_real_concavity_intervals_contain_theta_and_repeat(chain):
    args = (chain["stream"], chain["fdir"], chain["acc"], chain["dem"], chain["basins"])
    recs = olvanta.concavity_compute(*args, cell_size=chain["cell"])
    assert recs and [r["basin_id"] for r in recs] == sorted(r["basin_id"] for r in recs)
    for r in recs:
        assert r["theta_ci_low"] <= r["theta_opt"] <= r["theta_ci_high"]
        assert 0.1 <= r["theta_ci_low"] and r["theta_ci_high"] <= 0.9 and r["n_cells"] >= 30
    assert olvanta.concavity_compute(*args, cell_size=chain["cell"]) == recs


def test_real_concavity_matches_oracle_on_a_sub_catchment(chain):
    sub, labels = sub_catchment(chain, 60, 160)
    args = (sub, chain["fdir"], chain["acc"], chain["dem"], labels)
    got = olvanta.concavity_compute(*args, cell_size=chain["cell"])
    same_records(got, concavity_oracle(*args, chain["cell"]))


def test_real_knickpoints_match_oracle_on_a_sub_catchment(chain):
    sub, _ = sub_catchment(chain, 300, 1500)
    stream, fdir, acc, dem, cell = sub, chain["fdir"], chain["acc"], chain["dem"], chain["cell"]
    # theta 1 shrinks chi where the area passes 1 km2, so the fixed curvature threshold bites.
    got = olvanta.knickpoints_compute(stream, fdir, acc, dem, theta_ref=1.0, cell_size=cell)
    want = knickpoint_oracle(stream, fdir, acc, dem, 1.0, cell)
    assert len(got) >= 10
    same_records(got, want, rtol=1e-7)


def test_real_knick_inserted_into_a_trunk_profile_is_found(chain):
    # The unbranched segment of at least 20 nodes that drains the largest area;
    # raise everything upstream of its middle node by 60 m. At the true cell
    # size chi moves only a few metres per step down there, so the step's
    # curvature clears 1 (on small tributaries it would not: see the docstring).
    stream, fdir, acc, cell = chain["stream"], chain["fdir"], chain["acc"], chain["cell"]
    g = Graph(stream, fdir)
    segs = [s for s in segments(g) if len(s) >= 20]
    seg = max(segs, key=lambda s: acc[g.cells[s[0]]])
    k = len(seg) // 2
    dem = chain["dem"].copy()
    before = olvanta.knickpoints_compute(stream, fdir, acc, dem, cell_size=cell)
    for n in upstream_of(g, seg[k]):
        dem[g.cells[n]] += 60.0
    after = olvanta.knickpoints_compute(stream, fdir, acc, dem, cell_size=cell)
    new = [p for p in after if (p["row"], p["col"]) not in {(q["row"], q["col"]) for q in before}]
    near = {g.cells[seg[i]] for i in range(k - 2, k + 2)}
    assert any((p["row"], p["col"]) in near and p["magnitude_m"] >= 50 for p in new)


def test_real_divides_match_oracle(chain):
    basins, dem, chi, cell = chain["basins"], chain["dem"], chain["chi"], chain["cell"]
    got = olvanta.divide_migration_compute(basins, dem, chain["acc"], chi=chi, cell_size=cell)
    assert got and all(d["basin_a"] < d["basin_b"] for d in got)
    assert [(d["basin_a"], d["basin_b"]) for d in got] == sorted((d["basin_a"], d["basin_b"]) for d in got)
    r0, r1 = basins.shape[0] // 3, basins.shape[0] // 3 + 120
    c0, c1 = basins.shape[1] // 3, basins.shape[1] // 3 + 120
    win = [np.ascontiguousarray(a[r0:r1, c0:c1]) for a in (basins, dem, chi)]
    got = olvanta.divide_migration_compute(win[0], win[1], np.zeros(win[0].shape), chi=win[2], cell_size=cell)
    same_records(got, divide_oracle(win[0], win[1], win[2], cell), rtol=1e-12)
