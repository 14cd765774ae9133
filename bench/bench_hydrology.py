"""Hydrology core: depression filling, D8 directions, D8 accumulation and the
DEM-to-streams pipeline, against TopoToolbox, pysheds and pyflwdir.

Each peer gets its own native input prepared outside the timing (TopoToolbox
works on float32 grid objects, pysheds on its Raster views, pyflwdir on plain
arrays) and runs its own method: fills are fills with outlets on the edge,
accumulation counts cells, the pipeline is fill, D8 directions, accumulation
and a threshold.
"""
import numpy as np

import common
import olvanta

THRESHOLD = 1000.0


def _topotoolbox(z, cs):
    import topotoolbox as tt

    g = tt.GridObject()
    g.z = z.astype(np.float32)
    g.cellsize = cs
    return tt, g


def _pysheds(z, cs):
    if not hasattr(np, "in1d"):  # pysheds' accumulation still calls the name NumPy 2 removed
        np.in1d = np.isin
    from affine import Affine
    from pysheds.grid import Grid
    from pysheds.sview import Raster, ViewFinder

    vf = ViewFinder(affine=Affine(cs, 0, 0, 0, -cs, 0), shape=z.shape, nodata=np.nan)
    return Grid(viewfinder=vf), Raster(z, viewfinder=vf), Raster


def run(inputs, repeat):
    for name in inputs:
        z, cs = common.dem(name)
        peers_fill, peers_d8, peers_acc, peers_pipe, peers_route = {}, {}, {}, {}, {}
        filled = olvanta.fill_depressions(z, cs)
        fdir = olvanta.flow_direction_d8(filled, cs)

        try:
            tt, g = _topotoolbox(z, cs)
            gf = g.fillsinks()
            fo = tt.FlowObject(g)
            peers_fill["topotoolbox"] = lambda: g.fillsinks()
            peers_acc["topotoolbox"] = lambda: fo.flow_accumulation()

            def tt_pipe():
                f = tt.FlowObject(g.fillsinks())
                return f.flow_accumulation().z >= THRESHOLD

            peers_pipe["topotoolbox"] = tt_pipe
            # Routing from a filled DEM: TopoToolbox orders its cells while building
            # the flow object, so its directions and accumulation are timed together.
            gfill = g.fillsinks()
            peers_route["topotoolbox"] = lambda: tt.FlowObject(gfill).flow_accumulation()
            del gf
        except ImportError as e:
            print(f"  topotoolbox unavailable: {e}")

        try:
            grid, r, Raster = _pysheds(z, cs)
            r_filled = Raster(filled, viewfinder=r.viewfinder)
            r_fdir = grid.flowdir(r_filled)
            if name == "tujunga":  # its fill takes minutes on the large input
                peers_fill["pysheds"] = lambda: grid.fill_depressions(r)
            peers_d8["pysheds"] = lambda: grid.flowdir(r_filled)
            peers_acc["pysheds"] = lambda: grid.accumulation(r_fdir)

            if name == "tujunga":
                def ps_pipe():
                    f = grid.flowdir(grid.fill_depressions(r))
                    return np.asarray(grid.accumulation(f)) >= THRESHOLD

                peers_pipe["pysheds"] = ps_pipe
        except ImportError as e:
            print(f"  pysheds unavailable: {e}")

        try:
            import pyflwdir

            zf = np.where(np.isnan(z), -9999.0, z)
            # the same direction grid in pyflwdir's encoding (0 = pit)
            d8_pf = np.array([0, 1, 128, 64, 32, 16, 8, 4, 2], np.uint8)[fdir]
            if name == "tujunga":  # about a minute per run on the large input
                peers_fill["pyflwdir"] = lambda: pyflwdir.dem.fill_depressions(zf)

            def pf_acc():
                flw = pyflwdir.from_array(d8_pf, ftype="d8", check_ftype=False)
                return flw.upstream_area(unit="cell")

            peers_acc["pyflwdir"] = pf_acc

            def pf_pipe():
                flw = pyflwdir.from_dem(zf, nodata=-9999.0)
                return flw.upstream_area(unit="cell") >= THRESHOLD

            peers_pipe["pyflwdir"] = pf_pipe
        except ImportError as e:
            print(f"  pyflwdir unavailable: {e}")

        common.report("fill (fill_depressions)", name, lambda: olvanta.fill_depressions(z, cs), peers_fill, repeat)
        common.report("priority_flood_fill", name, lambda: olvanta.priority_flood_fill(z, cs), peers_fill, repeat)
        common.report("priority_flood_flat_compute", name,
                      lambda: olvanta.priority_flood_flat_compute(z, cs), peers_fill, repeat)
        common.report("D8 directions", name, lambda: olvanta.flow_direction_d8(filled, cs), peers_d8, repeat)
        common.report("D8 accumulation", name, lambda: olvanta.flow_accumulation_d8(fdir, cs), peers_acc, repeat)
        common.report("D8 directions + accumulation", name,
                      lambda: olvanta.flow_accumulation_d8(olvanta.flow_direction_d8(filled, cs), cs), peers_route,
                      repeat)
        common.report("stream_network_compute", name,
                      lambda: olvanta.stream_network_compute(z, cs, THRESHOLD), peers_pipe, repeat)
