"""olvanta_xarray vs xarray-spatial on the same DataArrays, in memory and chunked with dask.

Cases: slope, hillshade, focal mean (3x3), NDVI and a viewshed. 'tujunga' is the real
1197 x 643 DEM (and the 1098 x 1098 Sentinel-2 bands for NDVI); 'large' mirror-tiles them to
>= 25 M cells. Chunked runs time building the graph and computing it with dask's threaded
scheduler (chunks of 2048 x 2048); peak is the resident memory the run added. A last block
shows the thread budget: the same chunked slope with 1 and 2 dask threads and the process's
CPU time over wall time (about 2 when both cores work).
"""
import resource
import time

import numpy as np

from common import DATA, dem, report, tile_mirror

CHUNK = 2048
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


def run(inputs, repeat):
    import dask
    import olvanta_xarray as ox
    import xrspatial
    from xrspatial import focal, multispectral

    dask.config.set(scheduler="threads")
    for name in inputs:
        a, cs = dem(name)
        d = _dataarray(a, cs)
        nir, red = _bands(name)
        rows, cols = a.shape
        obs_x, obs_y = float(d.x[cols // 2]), float(d.y[rows // 2])
        radius = 300 if name == "large" else 0
        cases = {
            "slope": (lambda g: g.olvanta.slope(), lambda g: xrspatial.slope(g)),
            "hillshade": (lambda g: g.olvanta.hillshade_compute(), lambda g: xrspatial.hillshade(g)),
            "focal mean 3x3": (lambda g: g.olvanta.focal_mean(radius=1), lambda g: focal.mean(g)),
        }
        for case, (ours, peer) in cases.items():
            report(case, name, lambda: ours(d), {"xarray-spatial": lambda: peer(d)}, repeat)
            c = d.chunk(CHUNK)
            report(case + " chunked", name, lambda: ours(c).compute(),
                   {"xarray-spatial": lambda: peer(c).compute()}, repeat)
        report("ndvi", name, lambda: ox.ndvi_compute(nir, red),
               {"xarray-spatial": lambda: multispectral.ndvi(nir, red)}, repeat)
        cn, cr = nir.chunk(CHUNK), red.chunk(CHUNK)
        report("ndvi chunked", name, lambda: ox.ndvi_compute(cn, cr).compute(),
               {"xarray-spatial": lambda: multispectral.ndvi(cn, cr).compute()}, repeat)
        if name == "tujunga" and "viewshed_compute" in ox.FUNCTIONS:
            report("viewshed", name,
                   lambda: d.olvanta.viewshed_compute(observer_row=rows // 2, observer_col=cols // 2,
                                                      max_radius=radius),
                   {"xarray-spatial": lambda: xrspatial.viewshed(d, x=obs_x, y=obs_y, observer_elev=1.8)},
                   max(1, repeat // 2))
        # Thread budget: the pool inside each chunk task and dask's threads share two cores.
        c = d.chunk(CHUNK if name == "large" else 256)
        for workers in (1, 2):
            with dask.config.set(num_workers=workers):
                c.olvanta.slope().compute()
                t0, u0 = time.perf_counter(), _cpu()
                for _ in range(repeat):
                    c.olvanta.slope().compute()
                wall, cpu = time.perf_counter() - t0, _cpu() - u0
            print(f"  {'slope chunked, dask threads=' + str(workers):<28} {name:<9} "
                  f"med {wall / repeat * 1e3:9.2f} ms  cpu/wall {cpu / wall:4.2f}")
