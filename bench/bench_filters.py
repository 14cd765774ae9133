"""Neighbourhood filters: focal statistics, smoothing, edge filters, morphology.

Peers: scipy.ndimage (uniform_filter, minimum/maximum_filter, median_filter,
gaussian_filter, sobel, laplace, grey morphology) and xarray-spatial focal_stats,
at radii 1, 5 and 25. Peers do not skip NaN the way olvanta does (uniform_filter
treats NaN as a number), so they do less work; on the benchmark DEM (no NaN)
the numbers agree. Peers whose direct per-cell method would run for minutes
(median and xarray-spatial focal at radius 25 on the large grid) are timed once.
"""
import numpy as np

import common
import olvanta

RADII = (1, 5, 25)


def _xrs():
    try:
        import xarray as xr
        from xrspatial import focal
    except ImportError:
        return None
    return xr, focal


def focal_peers(z, r, stat):
    from scipy import ndimage as nd

    w = 2 * r + 1
    peers = {}
    if stat == "mean":
        peers["scipy.uniform"] = lambda: nd.uniform_filter(z, w, mode="constant")
    elif stat == "sum":
        peers["scipy.uniform"] = lambda: nd.uniform_filter(z, w, mode="constant") * (w * w)
    elif stat == "std":
        def std():
            m = nd.uniform_filter(z, w, mode="constant")
            m2 = nd.uniform_filter(z * z, w, mode="constant")
            return np.sqrt(np.maximum(m2 - m * m, 0.0))
        peers["scipy.uniform"] = std
    elif stat == "min":
        peers["scipy.minimum"] = lambda: nd.minimum_filter(z, w, mode="constant", cval=np.inf)
    elif stat == "max":
        peers["scipy.maximum"] = lambda: nd.maximum_filter(z, w, mode="constant", cval=-np.inf)
    elif stat == "range":
        peers["scipy.max-min"] = lambda: (nd.maximum_filter(z, w, mode="nearest")
                                          - nd.minimum_filter(z, w, mode="nearest"))
    elif stat == "median":
        peers["scipy.median"] = lambda: nd.median_filter(z, w, mode="nearest")
    x = _xrs()
    if x is not None and stat != "median":
        xr, focal = x
        da = xr.DataArray(z, dims=("y", "x"))
        kernel = np.ones((w, w))
        peers["xrspatial.focal"] = lambda: focal.focal_stats(da, kernel, stats_funcs=[stat]).values
    return peers


def run(inputs, repeat):
    from scipy import ndimage as nd

    for name in inputs:
        z, cs = common.dem(name)
        large = z.size > 5_000_000
        for r in RADII:
            for stat in ("mean", "sum", "std", "min", "max", "range", "median"):
                ours = getattr(olvanta, f"focal_{stat}")
                peers = focal_peers(z, r, stat)
                slow = large and (stat == "median" and r >= 5 or r == 25)
                if slow:
                    # the direct peers run for minutes here: one timed run each
                    peers = {k: v for k, v in peers.items() if k != "xrspatial.focal" or r < 25}
                common.report(f"focal_{stat} r={r}", name, lambda: ours(z, r), peers, 1 if slow else repeat)
            w = 2 * r + 1
            for op, peer in (("erode", lambda: nd.grey_erosion(z, (w, w))),
                             ("dilate", lambda: nd.grey_dilation(z, (w, w))),
                             ("opening", lambda: nd.grey_opening(z, (w, w))),
                             ("gradient", lambda: nd.morphological_gradient(z, (w, w)))):
                fn = getattr(olvanta, f"morph_{op}")
                common.report(f"morph_{op} r={r}", name, lambda: fn(z, r), {"scipy.grey": peer}, repeat)
        for sigma in (1.0, 5.0):
            common.report(f"gaussian sigma={sigma:g}", name, lambda: olvanta.gaussian_smoothing_compute(z, cs, sigma),
                          {"scipy.gaussian": lambda: nd.gaussian_filter(z, sigma, truncate=3.0)}, repeat)
        common.report("sobel_edge", name, lambda: olvanta.sobel_edge_compute(z),
                      {"scipy.sobel": lambda: np.hypot(nd.sobel(z, 0), nd.sobel(z, 1))}, repeat)
        common.report("laplacian", name, lambda: olvanta.laplacian_compute(z),
                      {"scipy.laplace": lambda: nd.laplace(z)}, repeat)
        common.report("feature_preserving", name, lambda: olvanta.feature_preserving_smoothing_compute(z, cs),
                      {}, 1 if large else repeat)
