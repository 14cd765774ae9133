"""olvanta_xarray vs xarray-spatial on the same DataArrays, in memory and chunked with dask.

Cases: slope, hillshade, focal mean (3x3), NDVI and a viewshed. 'tujunga' is the real
1197 x 643 DEM (and the 1098 x 1098 Sentinel-2 bands for NDVI); 'large' mirror-tiles them to
>= 25 M cells. Both libraries get the same float64 DataArrays (xarray-spatial casts to float32
inside its slope, hillshade and in-memory NDVI; olvanta computes and returns float64). Chunked
runs time building the graph and computing it with dask's threaded scheduler (chunks of
2048 x 2048 on 'large', 256 x 256 on 'tujunga'). The two libraries' calls alternate, so load
from other processes falls on both alike; each row gives min and median time, the ratios
peer/olvanta of the mins and of the medians, and the peak resident memory a call added.

A last block measures the thread budget: chunked slope and focal mean with 1 and 2 dask
threads under each chunk-task policy of olvanta_xarray ("serial": the chunk's call runs on
its dask thread alone; "pool": olvanta's pool helps every chunk; "auto", the default: serial
while another chunk task runs), with the process's CPU time over wall time (about 2 when both
cores work and nothing else runs) and "threads busy", the CPU time of all threads over that of
the busiest one (about 2 when two threads shared the work evenly, whatever the machine's load),
and the same slope graph on a dask.distributed LocalCluster of two one-thread worker processes
(chunks sent to the workers before the timing), checked equal to the threaded result.
"""
import os
import resource
import statistics
import subprocess
import time

import numpy as np

from common import DATA, _rss_kib, _rss_peak_reset, dem, tile_mirror

_cache = {}


def _dataarray(a, cs):
    import xarray as xr

    rows, cols = a.shape
    return xr.DataArray(a, dims=("y", "x"), name="elevation",
                        coords={"y": 1e6 - (np.arange(rows) + 0.5) * cs, "x": 4e5 + (np.arange(cols) + 0.5) * cs})


def _bands(name):
    if ("s2", name) not in _cache:
        import rasterio

        out = []
        for b in ("B08", "B04"):
            with rasterio.open(DATA / f"optical/sentinel2_l2a_S2A_29RKH_20200219/{b}.tif") as src:
                a = src.read(1).astype(np.float64)
            a[a == 0] = np.nan
            out.append(_dataarray(tile_mirror(a, 25_000_000) if name == "large" else a, 100.0))
        _cache[("s2", name)] = out
    return _cache[("s2", name)]


def _cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def _thread_cpu():
    """CPU ticks of each thread of this process, by thread id (Linux)."""
    out = {}
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            out[tid] = int(fields[11]) + int(fields[12])  # utime + stime
        except (OSError, IndexError):
            pass
    return out


def _spread(before, after):
    """CPU time of all threads over that of the busiest one: how many cores' worth of threads
    worked at once, whatever share of the machine other processes took meanwhile."""
    used = [after[t] - before.get(t, 0) for t in after]
    return sum(used) / max(1, max(used, default=1))


def _timed(fn):
    """(seconds, peak MiB added) of one call."""
    base = _rss_kib("VmRSS")
    _rss_peak_reset()
    t0 = time.perf_counter()
    out = fn()
    dt = time.perf_counter() - t0
    del out
    return dt, max(0, _rss_kib("VmHWM") - base) / 1024


def compare(case, input_name, ours, peer, repeat, peer_name="xarray-spatial"):
    """Alternate olvanta and the peer `repeat` times each (after a warm-up of both)."""
    import gc

    ours(), peer()
    runs = {"olvanta": [], peer_name: []}
    for _ in range(repeat):
        for name, fn in (("olvanta", ours), (peer_name, peer)):
            gc.collect()
            runs[name].append(_timed(fn))
    o = [t for t, _ in runs["olvanta"]]
    for name, rs in runs.items():
        ts = [t for t, _ in rs]
        ratio = "" if name == "olvanta" else (f"{min(ts) / min(o):6.2f}x min {statistics.median(ts) / statistics.median(o):6.2f}x med")
        print(f"  {case:<24} {input_name:<8} {name:<15} min {min(ts)*1e3:8.1f} ms  med {statistics.median(ts)*1e3:8.1f} ms"
              f"  peak {max(p for _, p in rs):7.1f} MiB  {ratio}", flush=True)


def floor(case, input_name, fn, repeat):
    """Time a dask graph over the same chunks whose tasks only produce a float64 chunk (a copy,
    or one NumPy operation of two bands): what any chunked job with float64 results costs at
    least (a result per chunk and, for compute, dask joining them into one array)."""
    import gc

    fn()
    runs = []
    for _ in range(repeat):
        gc.collect()
        runs.append(_timed(fn))
    ts = [t for t, _ in runs]
    print(f"  {case:<24} {input_name:<8} {'dask floor':<15} min {min(ts)*1e3:8.1f} ms  med {statistics.median(ts)*1e3:8.1f} ms"
          f"  peak {max(p for _, p in runs):7.1f} MiB", flush=True)


def _load():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def thread_budget(d, name, chunk, repeat):
    import dask
    import olvanta_xarray as ox

    c = d.chunk(chunk)
    cases = {"slope": lambda: c.olvanta.slope().compute(),
             "focal mean 3x3": lambda: c.olvanta.focal_mean(radius=1).compute()}
    runs = {}
    for _ in range(repeat):  # every configuration once per round, so load drifts hit all alike
        for policy in ("serial", "pool", "auto"):
            ox._ThreadBudget.policy = policy
            for workers in (1, 2):
                with dask.config.set(num_workers=workers):
                    for case, fn in cases.items():
                        if (case, policy, workers) not in runs:
                            fn()
                        u0, s0, t0 = _cpu(), _thread_cpu(), time.perf_counter()
                        fn()
                        runs.setdefault((case, policy, workers), []).append(
                            (time.perf_counter() - t0, _cpu() - u0, _spread(s0, _thread_cpu())))
    ox._ThreadBudget.policy = "auto"
    for (case, policy, workers), rs in runs.items():
        wall = [w for w, _, _ in rs]
        print(f"  {case + ' chunked':<24} {name:<8} {policy:<6} dask threads={workers}  min {min(wall)*1e3:8.1f} ms"
              f"  med {statistics.median(wall)*1e3:8.1f} ms  cpu {statistics.median(u for _, u, _ in rs)*1e3:7.1f} ms"
              f"  cpu/wall {sum(u for _, u, _ in rs) / sum(wall):4.2f}"
              f"  threads busy {statistics.median(b for _, _, b in rs):4.2f}")


def local_cluster(d, name, chunk, repeat):
    import dask

    try:
        import distributed
    except ImportError:
        print("  LocalCluster: skipped, dask.distributed is not installed")
        return
    with dask.config.set(scheduler="threads"):
        want = d.chunk(chunk).olvanta.slope().data.compute()
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        # The chunks are sent to the workers once, before the timing (as data loaded there would be).
        held = client.persist(d.chunk(chunk))
        distributed.wait(held)
        lazy = held.olvanta.slope()
        got = client.compute(lazy.data).result()
        walls = []
        for _ in range(repeat):
            t0 = time.perf_counter()
            client.compute(lazy.data).result()
            walls.append(time.perf_counter() - t0)
    same = np.array_equal(got, want, equal_nan=True)
    print(f"  {'slope chunked':<24} {name:<8} LocalCluster 2 processes x 1 thread  min {min(walls)*1e3:8.1f} ms"
          f"  med {statistics.median(walls)*1e3:8.1f} ms  equal to threaded: {same}")


def run(inputs, repeat):
    import warnings

    import dask
    import dask.array as _da
    import olvanta_xarray as ox
    import xrspatial
    from xrspatial import focal, multispectral

    warnings.simplefilter("ignore", ox.WholeGridWarning)
    dask.config.set(scheduler="threads")
    for name in inputs:
        print(f"  load: {_load()}")
        a, cs = dem(name)
        d = _dataarray(a, cs)
        nir, red = _bands(name)
        chunk = 2048 if name == "large" else 256
        rows, cols = a.shape
        cases = {
            "slope": (lambda g: g.olvanta.slope(), lambda g: xrspatial.slope(g)),
            "hillshade": (lambda g: g.olvanta.hillshade_compute(), lambda g: xrspatial.hillshade(g)),
            "focal mean 3x3": (lambda g: g.olvanta.focal_mean(radius=1), lambda g: focal.mean(g)),
        }
        c = d.chunk(chunk)
        # The least a chunked job producing float64 chunks can cost: one copy per chunk, no halo.
        copy = lambda: c.data.map_blocks(np.copy, dtype=np.float64)  # noqa: E731
        for case, (ours, peer) in cases.items():
            compare(case, name, lambda: ours(d), lambda: peer(d), repeat)
            compare(case + " chunked", name, lambda: ours(c).compute(), lambda: peer(c).compute(), repeat)
            compare(case + " chunked persist", name, lambda: ours(c).persist(), lambda: peer(c).persist(), repeat)
        floor("dem chunked", name, lambda: copy().compute(), repeat)
        floor("dem chunked persist", name, lambda: copy().persist(), repeat)
        compare("ndvi", name, lambda: ox.ndvi_compute(nir, red), lambda: multispectral.ndvi(nir, red), repeat)
        cn, cr = nir.chunk(chunk), red.chunk(chunk)
        compare("ndvi chunked", name, lambda: ox.ndvi_compute(cn, cr).compute(),
                lambda: multispectral.ndvi(cn, cr).compute(), repeat)
        compare("ndvi chunked persist", name, lambda: ox.ndvi_compute(cn, cr).persist(),
                lambda: multispectral.ndvi(cn, cr).persist(), repeat)
        # Two bands in, one float64 band out, one NumPy operation per chunk.
        diff = lambda: _da.map_blocks(np.subtract, cn.data, cr.data, dtype=np.float64)  # noqa: E731
        floor("ndvi chunked", name, lambda: diff().compute(), repeat)
        floor("ndvi chunked persist", name, lambda: diff().persist(), repeat)
        if "viewshed_compute" in ox.FUNCTIONS:
            # xarray-spatial sweeps the whole grid; on 'large' olvanta reads the 300-cell square only
            # and xarray-spatial gets the same window, so both see the same cells.
            radius = 300 if name == "large" else 0
            r0, c0 = max(0, rows // 2 - radius), max(0, cols // 2 - radius)
            part = d if radius == 0 else d.isel(y=slice(r0, rows // 2 + radius + 1),
                                                 x=slice(c0, cols // 2 + radius + 1))
            obs_x, obs_y = float(d.x[cols // 2]), float(d.y[rows // 2])
            compare("viewshed", name,
                    lambda: d.olvanta.viewshed_compute(observer_row=rows // 2, observer_col=cols // 2,
                                                       max_radius=radius),
                    lambda: xrspatial.viewshed(part, x=obs_x, y=obs_y, observer_elev=1.8), max(1, repeat // 2))
        thread_budget(d, name, chunk, repeat)
        local_cluster(d, name, chunk, max(1, repeat // 2))
        print(f"  load: {_load()}")
