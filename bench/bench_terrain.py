"""Slope and hillshade vs GDAL's DEMProcessing (in-memory) and xarray-spatial, plus the copy floor."""
import numpy as np

import olvanta
from common import dem, report


def gdal_peers(z, cs):
    try:
        from osgeo import gdal
    except ImportError:
        return {}
    gdal.UseExceptions()
    drv = gdal.GetDriverByName("MEM")
    ds = drv.Create("", z.shape[1], z.shape[0], 1, gdal.GDT_Float64)
    ds.SetGeoTransform((0, cs, 0, 0, 0, -cs))
    ds.GetRasterBand(1).WriteArray(z)

    def run(mode, **kw):
        def f():
            out = gdal.DEMProcessing("", ds, mode, format="MEM", **kw)
            return out.GetRasterBand(1).ReadAsArray()
        return f

    return {"slope": run("slope"), "hillshade": run("hillshade", azimuth=315, altitude=45)}


def xrs_peers(z, cs):
    try:
        import xarray as xr
        from xrspatial import hillshade, slope
    except ImportError:
        return {}
    da = xr.DataArray(z, dims=("y", "x"),
                      coords={"y": np.arange(z.shape[0]) * -cs, "x": np.arange(z.shape[1]) * cs})
    slope(da[:10, :10]), hillshade(da[:10, :10])  # compile numba kernels outside the timing
    return {"slope": lambda: slope(da).data, "hillshade": lambda: hillshade(da, azimuth=315, angle_altitude=45).data}


def run(inputs, repeat):
    for name in inputs:
        z, cs = dem(name)
        g, x = gdal_peers(z, cs), xrs_peers(z, cs)
        floor = {"numpy copy (floor)": lambda: z.copy()}
        for case, ours in [("slope", lambda: olvanta.slope(z, cs)),
                           ("hillshade", lambda: olvanta.hillshade_compute(z, cs))]:
            peers = dict(floor)
            if case in g:
                peers["gdal"] = g[case]
            if case in x:
                peers["xarray-spatial"] = x[case]
            report(case, name, ours, peers, repeat)
        report("multidirectional_hillshade", name, lambda: olvanta.multidirectional_hillshade(z, cs), floor, repeat)
        report("aspect_degrees", name, lambda: olvanta.aspect_degrees(z, cs), floor, repeat)
