"""Horizon scanning and relief rendering against RVT (rvt-py, Relief Visualization Toolbox).

Cases:
- sky view factor, 16 directions, radius 10 cells: RVT sky_view_factor(svf_n_dir=16, svf_r_max=10).
- positive / negative openness, 8 directions, radius 10: RVT sky_view_factor(compute_opns=True), on -dem for
  the negative one (as RVT itself derives it).
- relief_compute end to end (hillshade, soft shadows, sky-view shading) against the same picture made of RVT
  layers: hillshade, shadow_horizon (one binary shadow at the sun's position), sky view factor (16 directions,
  radius 30) and the multiply blends in NumPy.
RVT computes Zaksek's sky view factor (1 - mean sin) with more samples per direction; the work per cell is of
the same order (see tests/CORRECTNESS.md).
"""
import numpy as np

import common
import olvanta


def _rvt():
    import rvt.vis

    return rvt.vis


def rvt_relief(z, cs):
    vis = _rvt()
    lo, hi = np.nanmin(z), np.nanmax(z)
    t = (z - lo) / (hi - lo)
    base = np.stack([34 + (255 - 34) * t, 139 + (255 - 139) * t, 34 + (255 - 34) * t], axis=-1)
    hs = vis.hillshade(z, cs, cs, 315, 45)
    shadow = vis.shadow_horizon(z, cs, shadow_az=315, shadow_el=45)["shadow"]
    svf = vis.sky_view_factor(z, cs, compute_svf=True, svf_n_dir=16, svf_r_max=30)["svf"]
    rgb = base
    for layer, o in ((hs, 0.6), (1.0 - shadow, 0.7), (svf, 0.3)):
        rgb = np.rint(rgb * (np.nan_to_num(layer)[..., None] * o + (1 - o)))
    alpha = np.where(np.isfinite(z), 255, 0)
    return np.concatenate([rgb, alpha[..., None]], axis=-1).astype(np.uint8)


def run(inputs, repeat):
    vis = _rvt()
    for name in inputs:
        z, cs = common.dem(name)
        common.report("sky_view_factor 16 dirs r10", name,
                      lambda: olvanta.sky_view_factor_compute(z, cell_size=cs, directions=16, radius=10),
                      {"rvt": lambda: vis.sky_view_factor(z, cs, compute_svf=True, svf_n_dir=16, svf_r_max=10)},
                      repeat)
        common.report("openness_positive 8 dirs r10", name,
                      lambda: olvanta.openness_positive(z, cell_size=cs, directions=8, radius=10),
                      {"rvt": lambda: vis.sky_view_factor(z, cs, compute_svf=False, compute_opns=True,
                                                          svf_n_dir=8, svf_r_max=10)},
                      repeat)
        common.report("openness_negative 8 dirs r10", name,
                      lambda: olvanta.openness_negative(z, cell_size=cs, directions=8, radius=10),
                      {"rvt": lambda: vis.sky_view_factor(-z, cs, compute_svf=False, compute_opns=True,
                                                          svf_n_dir=8, svf_r_max=10)},
                      repeat)
        common.report("relief_compute shadows+ambient", name,
                      lambda: olvanta.relief_compute(z, cell_size=cs, shadows=True, ambient=True),
                      {"rvt layers": lambda: rvt_relief(z, cs)},
                      repeat)
        common.report("relief_compute (defaults)", name,
                      lambda: olvanta.relief_compute(z, cell_size=cs), {}, repeat)
