"""Shared pieces of the benchmarks: inputs, timing, peak memory, the report table.

A case runs olvanta and one or more peers on the same array in this one process
and prints min and median time of each, the ratio peer/olvanta (median over
median) and the peak resident memory added by each call.
"""
import gc
import os
import pathlib
import statistics
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parent.parent
DATA = pathlib.Path(os.environ.get("OLVANTA_DATA", ROOT.parent / "shared" / "data"))
_cache = {}


def read_dem(rel="dem/srtm_bigtujunga30m_utm11.tif"):
    import rasterio

    with rasterio.open(DATA / rel) as src:
        a = src.read(1).astype(np.float64)
        if src.nodata is not None:
            a[a == src.nodata] = np.nan
        return np.ascontiguousarray(a), abs(src.transform.a)


def tile_mirror(a, min_cells):
    """Mirror-tile a grid (flip alternate copies so edges meet) to >= min_cells cells."""
    ny = nx = 1
    while a.shape[0] * ny * a.shape[1] * nx < min_cells:
        if a.shape[0] * ny <= a.shape[1] * nx:
            ny += 1
        else:
            nx += 1
    row = np.concatenate([a if i % 2 == 0 else a[:, ::-1] for i in range(nx)], axis=1)
    out = np.concatenate([row if j % 2 == 0 else row[::-1, :] for j in range(ny)], axis=0)
    return np.ascontiguousarray(out)


def dem(name):
    """Named benchmark inputs: 'tujunga' (1197x643 real DEM), 'large' (>= 25 M cells, mirror-tiled)."""
    if name not in _cache:
        base, cs = read_dem()
        if name == "tujunga":
            _cache[name] = (base, cs)
        elif name == "large":
            _cache[name] = (tile_mirror(base, 25_000_000), cs)
        else:
            raise KeyError(name)
    return _cache[name]


def _rss_peak_reset():
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass


def _rss_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])
    return 0


def measure(fn, repeat):
    """(min seconds, median seconds, peak extra RSS in MiB) of fn() over `repeat` runs."""
    fn()  # warm-up (page faults, lazy pools)
    times = []
    gc.collect()
    base = _rss_kib("VmRSS")
    _rss_peak_reset()
    for _ in range(repeat):
        t0 = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t0)
        del out
    peak = max(0, _rss_kib("VmHWM") - base) / 1024
    return min(times), statistics.median(times), peak


def report(case, input_name, ours, peers, repeat):
    """Time olvanta (`ours`) and each peer in `peers` {name: fn}; print one row per peer."""
    o = measure(ours, repeat)
    rows = [(case, input_name, "olvanta", o, None)]
    for name, fn in peers.items():
        try:
            p = measure(fn, repeat)
        except Exception as e:  # a peer that cannot run this input
            print(f"  {case:<28} {input_name:<9} {name:<16} skipped: {type(e).__name__}: {e}")
            continue
        rows.append((case, input_name, name, p, p[1] / o[1]))
    for c, i, n, (tmin, tmed, mem), ratio in rows:
        r = "" if ratio is None else f"{ratio:8.2f}x"
        print(f"  {c:<28} {i:<9} {n:<16} min {tmin*1e3:9.2f} ms  med {tmed*1e3:9.2f} ms  peak {mem:8.1f} MiB  {r}")
    return rows
