"""Hydrology II: breaching, D-infinity and multiple-flow routing, HAND and the
wetness index, against pysheds and TopoToolbox.

Peers run their own methods on their own native inputs prepared outside the
timing. pysheds routes a conditioned DEM: its D-infinity and MFD directions
followed by its accumulation of the same routing; its HAND takes directions
and a stream mask. No installable peer breaches depressions (pysheds and
TopoToolbox fill only), so breaching is set against our own priority-flood
fill as the floor: the ratio says how much breaching costs over filling.
Breaching runs on Big Tujunga and on the largest real DEM (Meghalaya) rather
than on the mirror-tiled input (see run()).
"""
import numpy as np

import common
import olvanta
from bench_hydrology import _pysheds

THRESHOLD = 1000.0


def run(inputs, repeat):
    for name in inputs:
        z, cs = common.dem(name)
        filled = olvanta.fill_depressions(z, cs)
        peers_dinf, peers_dinf_acc, peers_mfd, peers_hand = {}, {}, {}, {}
        try:
            grid, r, Raster = _pysheds(z, cs)
            rf = Raster(filled, viewfinder=r.viewfinder)
            peers_dinf["pysheds"] = lambda: grid.flowdir(rf, routing="dinf")
            fd_dinf = grid.flowdir(rf, routing="dinf")
            fd_mfd = grid.flowdir(rf, routing="mfd")
            peers_dinf_acc["pysheds"] = lambda: grid.accumulation(grid.flowdir(rf, routing="dinf"), routing="dinf")
            peers_mfd["pysheds"] = lambda: grid.accumulation(grid.flowdir(rf, routing="mfd"), routing="mfd")
            fd8 = grid.flowdir(rf)
            acc8 = grid.accumulation(fd8)
            from pysheds.sview import ViewFinder

            vf_mask = ViewFinder(affine=r.viewfinder.affine, shape=z.shape, nodata=False)
            mask = Raster(np.asarray(acc8) >= THRESHOLD, viewfinder=vf_mask)
            peers_hand["pysheds"] = lambda: grid.compute_hand(fd8, r, mask)
            del fd_dinf, fd_mfd
        except ImportError as e:
            print(f"  pysheds unavailable: {e}")
        floor = {"olvanta priority_flood_fill (floor)": lambda: olvanta.priority_flood_fill(z, cs)}

        if name == "tujunga":
            common.report("breach_fill", name, lambda: olvanta.breach_fill(z, cs), floor, repeat)
            # The mirror-tiled input joins the rivers leaving each copy into closed basins
            # along the seams, whose pits each search most of a merged basin (about 5 min);
            # the largest real DEM stands in for it.
            zm, csm = common.read_dem("dem/large/lsdtt_meghalaya_50m_utm46n.tif")
            common.report("breach_fill", "meghalaya", lambda: olvanta.breach_fill(zm, csm),
                          {"olvanta priority_flood_fill (floor)": lambda: olvanta.priority_flood_fill(zm, csm)},
                          repeat)
        common.report("flow_direction_dinf", name, lambda: olvanta.flow_direction_dinf(filled, cs), peers_dinf,
                      repeat)
        common.report("MFD accumulation (fill + route)", name,
                      lambda: olvanta.flow_accumulation_mfd_compute(z, cs), peers_mfd, repeat)
        common.report("adaptive MFD (fill + route)", name,
                      lambda: olvanta.flow_accumulation_adaptive_mfd(z, cs), peers_mfd, repeat)
        common.report("TFGA (fill + route)", name,
                      lambda: olvanta.flow_accumulation_tfga_compute(z, cs), peers_dinf_acc, repeat)
        common.report("hand_compute", name, lambda: olvanta.hand_compute(z, cs, THRESHOLD), peers_hand, repeat)
        common.report("twi_compute", name, lambda: olvanta.twi_compute(z, cs), {}, repeat)
