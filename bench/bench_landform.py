"""Viewsheds, geomorphons, MRVBF, cost distance and the other visibility and
landform functions against their peers.

Cases:
- viewshed (rays) and XDraw from the grid centre, 1.8 m eye: xarray-spatial `viewshed`
  (its exact sweep-line method, observer at the same cell, same heights) and GRASS `r.viewshed`
  (-b, binary output, whole grid), the GRASS module timed alone as below.
- geomorphons radius 10, flatness 1: GRASS `r.geomorphon` (search=10, flat=1, skip=0), timed
  inside one GRASS session around the module alone (import and export not timed; one run per
  repeat, each a new process, so the timing includes the module's own start-up).
- MRVBF with the default steps: SAGA `ta_morphometry 8` (saga_cmd on a GeoTIFF; the timing
  includes the command's start-up and reading the file, about 0.2 s).
- cost distance from the centre on the DEM as cost (shifted positive): scikit-image
  `MCP_Geometric(fully_connected=True).find_costs`, the same mean-of-costs step definition.
- wind exposure, solar radiation, landform classes, valley depth, excess topography and
  contours alone (no peer on this machine), against the NumPy copy floor.
GRASS and SAGA are Debian packages (grass-core, saga); their rows are skipped when missing.
"""
import pathlib
import shutil
import subprocess
import tempfile
import time

import numpy as np

import common
import olvanta


def _write_tif(path, z, cs):
    import rasterio
    from rasterio.transform import from_origin

    with rasterio.open(path, "w", driver="GTiff", width=z.shape[1], height=z.shape[0], count=1,
                       dtype="float64", crs="EPSG:32611", transform=from_origin(0, 0, cs, cs),
                       nodata=-9999.0) as f:
        f.write(np.where(np.isnan(z), -9999.0, z), 1)


def _grass_location(tif):
    """A GRASS location holding the DEM as raster `dem` (None without GRASS)."""
    if shutil.which("grass") is None:
        return None
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="olv_grass_"))
    subprocess.run(["grass", "-c", str(tif), "-e", str(tmp / "loc")], check=True, capture_output=True)
    subprocess.run(["grass", str(tmp / "loc" / "PERMANENT"), "--exec", "r.in.gdal", "-o", f"input={tif}",
                    "output=dem", "--q"], check=True, capture_output=True)
    return tmp / "loc" / "PERMANENT"


def _grass_timer(mapset, module):
    """A callable running one GRASS module per call in the prepared location, and the list
    of the module's own wall times (the report times the whole call, so these are printed
    too)."""
    if mapset is None:
        return None
    inner = []

    def once():
        script = ("g.region raster=dem && s=$(date +%s.%N) && " + module +
                  " --q --o && e=$(date +%s.%N) && echo TIME $s $e")
        out = subprocess.run(["grass", str(mapset), "--exec", "bash", "-c", script],
                             check=True, capture_output=True, text=True).stdout
        start, end = out.split("TIME")[-1].split()[:2]
        inner.append(float(end) - float(start))

    return once, inner


def _saga(tif, out_dir):
    if shutil.which("saga_cmd") is None:
        return None

    def once():
        subprocess.run(["saga_cmd", "ta_morphometry", "8", "-DEM", str(tif), "-MRVBF", str(out_dir / "v.sdat"),
                        "-MRRTF", str(out_dir / "r.sdat")], check=True, capture_output=True)

    return once


# Peers too slow to time on the 25-million-cell input within a few minutes: on Big Tujunga
# (0.77 M cells) xarray-spatial's viewshed takes about 20 s, r.geomorphon about 30 s and SAGA's
# MRVBF about 15 s of processor time, and each grows at least linearly with the cells.
SLOW_PEERS_ON_LARGE = ("xarray-spatial", "grass", "saga")


def run(inputs, repeat):
    for name in inputs:
        z, cs = common.dem(name)
        rows, cols = z.shape
        orow, ocol = rows // 2, cols // 2
        slow_ok = name != "large"
        if not slow_ok:
            print(f"  (large input: {', '.join(SLOW_PEERS_ON_LARGE)} not run, see SLOW_PEERS_ON_LARGE)")
        peers = {}
        try:
            if not slow_ok:
                raise ImportError
            import xarray as xr
            import xrspatial

            zx = xr.DataArray(np.nan_to_num(z, nan=np.nanmin(z)), dims=("y", "x"),
                              coords={"y": np.arange(rows)[::-1] * cs, "x": np.arange(cols) * cs})
            x0, y0 = float(zx.x[ocol]), float(zx.y[orow])
            peers["xarray-spatial"] = lambda: xrspatial.viewshed(zx, x=x0, y=y0, observer_elev=1.8, target_elev=0)
        except ImportError:
            pass
        tmp = pathlib.Path(tempfile.mkdtemp(prefix="olv_bench_"))
        tif = tmp / "dem.tif"
        _write_tif(tif, z, cs)
        mapset = _grass_location(tif) if slow_ok else None
        # GRASS cell centres: x = (col + 0.5) cs, y = -(row + 0.5) cs (origin at the top left).
        grass = _grass_timer(mapset, f"r.viewshed input=dem output=vs coordinates={(ocol + 0.5) * cs},"
                                     f"{-(orow + 0.5) * cs} observer_elevation=1.8 target_elevation=0 -b")
        if grass:
            peers["grass r.viewshed"] = grass[0]
        common.report("viewshed rays centre", name,
                      lambda: olvanta.viewshed_compute(z, cs, orow, ocol), peers, repeat)
        common.report("viewshed_xdraw centre", name,
                      lambda: olvanta.viewshed_xdraw_compute(z, cs, orow, ocol), peers, repeat)
        if grass and grass[1]:
            print(f"  {'':<28} {name:<9} r.viewshed module alone: median {np.median(grass[1]) * 1e3:9.2f} ms")

        peers = {}
        grass = _grass_timer(mapset, "r.geomorphon elevation=dem forms=gm search=10 skip=0 flat=1")
        if grass:
            peers["grass r.geomorphon"] = grass[0]
        common.report("geomorphons r10 flat1", name, lambda: olvanta.geomorphons_compute(z, cs, 1.0, 10),
                      peers, 1 if name == "large" else repeat)
        if grass and grass[1]:
            print(f"  {'':<28} {name:<9} r.geomorphon module alone: median {np.median(grass[1]) * 1e3:9.2f} ms")
        peers = {}
        saga = _saga(tif, tmp) if slow_ok else None
        if saga:
            peers["saga mrvbf"] = saga
        common.report("mrvbf defaults", name, lambda: olvanta.mrvbf_compute(z, cs), peers,
                      1 if name == "large" else repeat)
        shutil.rmtree(tmp, ignore_errors=True)
        if mapset is not None:
            shutil.rmtree(mapset.parent.parent, ignore_errors=True)

        cost = np.ascontiguousarray(np.nan_to_num(z - np.nanmin(z) + 1.0, nan=-1.0))
        peers = {}
        try:
            from skimage.graph import MCP_Geometric

            peers["skimage MCP_Geometric"] = lambda: MCP_Geometric(
                np.where(cost < 0, np.inf, cost), fully_connected=True).find_costs([(orow, ocol)])
        except ImportError:
            pass
        common.report("cost_distance centre", name,
                      lambda: olvanta.cost_distance_compute(cost, cs, orow, ocol), peers, repeat)

        floor = {"numpy copy (floor)": lambda: z.copy()}
        for case, fn in (
            ("wind_exposure 8 dirs d30", lambda: olvanta.wind_exposure_compute(z, cs)),
            ("solar_radiation day 172", lambda: olvanta.solar_radiation_compute(z, cs)),
            ("landform_classification", lambda: olvanta.landform_classification_compute(z, cs)),
            ("valley_depth", lambda: olvanta.valley_depth_compute(z, cs)),
            ("excess_topography 30deg", lambda: olvanta.excess_topography_compute(z, 30.0, cs)),
            ("accumulation_zones", lambda: olvanta.accumulation_zones_compute(z, cs)),
            ("contour_lines 50", lambda: olvanta.contour_lines_compute(z, cs, 50.0)),
        ):
            common.report(case, name, fn, floor, repeat)
