"""Fluvial family: chi and k_sn over a channel network against TopoToolbox's
StreamObject.chitransform and StreamObject.ksn, knickpoints against its
knickpointfinder, and the throughput of the concavity bootstrap.

The network is every cell draining at least THRESHOLD cells of the filled DEM.
Two TopoToolbox rows per metric: "topotoolbox" times the method alone on a
StreamObject built outside the timing (node lists already in topological
order, a node-attribute list out); "topotoolbox job" times the job olvanta
does, from the stream mask to a grid: StreamObject from the mask, the
method, the values put on a NaN grid (its to_grid with a node list fails
in this version). olvanta's calls start from the stream, direction and
accumulation rasters, build their stream graph each time and return a grid.
TopoToolbox's ksn is the local value per node (no smoothing window); the
olvanta row averages over a 500 m window along the channel, so it does more.
Its knickpointfinder (an iterative lower-envelope method, not the same
definition) takes minutes here and is not timed.
"""
import time

import numpy as np

import common
import olvanta

THRESHOLD = 1000.0


def run(inputs, repeat):
    for name in inputs:
        z, cs = common.dem(name)
        filled = olvanta.fill_depressions(z, cs)
        fdir = olvanta.flow_direction_d8(filled, cs)
        acc = olvanta.flow_accumulation_d8(fdir, cs)
        stream = (acc >= THRESHOLD).astype(np.uint8)
        print(f"  {name}: {z.shape[0]} x {z.shape[1]} cells, {int(stream.sum())} channel cells")

        peers_chi, peers_ksn = {}, {}
        try:
            import topotoolbox as tt

            g = tt.GridObject()
            g.z = filled.astype(np.float32)
            g.cellsize = cs
            fo = tt.FlowObject(g)
            so = tt.StreamObject(fo, units="pixels", threshold=THRESHOLD)
            area = fo.flow_accumulation()
            area.z = area.z * cs * cs
            accg = fo.flow_accumulation()
            mask = stream.astype(bool)

            def tt_job(method):
                s = tt.StreamObject(fo, stream_pixels=mask)
                grid = np.full(stream.shape, np.nan)
                grid[s.node_indices] = method(s)  # what to_grid(nal) means to do
                return grid

            peers_chi["topotoolbox"] = lambda: so.chitransform(area, a0=1e6, mn=0.45)
            peers_chi["topotoolbox job"] = lambda: tt_job(lambda s: s.chitransform(area, a0=1e6, mn=0.45))
            peers_ksn["topotoolbox"] = lambda: so.ksn(g, accg, theta=0.45)
            peers_ksn["topotoolbox job"] = lambda: tt_job(lambda s: s.ksn(g, accg, theta=0.45))
        except ImportError as e:
            print(f"  topotoolbox unavailable: {e}")

        common.report("chi_compute", name, lambda: olvanta.chi_compute(stream, fdir, acc, cell_size=cs), peers_chi,
                      repeat)
        common.report("ksn_compute (500 m window)", name,
                      lambda: olvanta.ksn_compute(stream, fdir, acc, filled, cell_size=cs), peers_ksn, repeat)
        common.report("knickpoints_compute", name,
                      lambda: olvanta.knickpoints_compute(stream, fdir, acc, filled, cell_size=cs), {}, repeat)

        basins = olvanta.watershed_compute(fdir, cs)
        t0 = time.perf_counter()
        recs = olvanta.concavity_compute(stream, fdir, acc, filled, basins, cell_size=cs)
        dt = time.perf_counter() - t0
        draws = sum(r["n_cells"] for r in recs) * 200
        fits = draws * 17
        print(f"  {'concavity_compute':<28} {name:<9} {len(recs)} basins, {dt*1e3:.0f} ms: "
              f"{draws / dt / 1e6:.1f} M bootstrap draws/s, {fits / dt / 1e6:.0f} M point-fits/s")
        common.report("concavity_compute", name,
                      lambda: olvanta.concavity_compute(stream, fdir, acc, filled, basins, cell_size=cs), {},
                      min(repeat, 3))
        common.report("divide_migration_compute", name,
                      lambda: olvanta.divide_migration_compute(basins, filled, acc, cell_size=cs), {}, repeat)
