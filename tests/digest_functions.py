"""Prints a JSON map from function name to the SHA-256 of its result's bytes.

Every function of the module whose required arguments are all grids runs on
a small DEM with missing cells (and bands with zeros and negative values), so
functions added later are covered too. The bytes are compared exactly, except
that every NaN counts as the same NaN: which operand's NaN an operation passes
on (and so its sign bit) depends on the operand order the compiler picked for
each instruction set, and no function gives the sign of a NaN a meaning.
Run under different OLVANTA_SIMD pins
(tests/test_dispatch.py) or under an emulated older processor (`make
check-portable`), the maps must be equal.
"""
import hashlib
import inspect
import json
import sys

import numpy as np

import olvanta

rng = np.random.default_rng(7)
y, x = np.mgrid[0:97, 0:131]
dem = 400 + 60 * np.sin(x / 9.0) * np.cos(y / 13.0) + 3 * rng.standard_normal(x.shape)
dem[10:14, 20:25] = np.nan
dem[50, 60] = np.nan
bytes_grid = np.array([0, 1, 2, 4, 8, 16, 32, 64, 128], np.uint8)[rng.integers(0, 9, dem.shape)]
band = rng.uniform(-0.1, 1.0, dem.shape)
band[::7, ::5] = 0.0

def arg_for(p):
    if p.name in ("fdir", "flow_dir", "stream", "stream_mask"):
        return bytes_grid
    if p.name in ("dem", "data", "image", "raster"):
        return dem
    return band

out = {}
for name in sorted(dir(olvanta)):
    fn = getattr(olvanta, name)
    if name.startswith("_") or not callable(fn):
        continue
    try:
        params = inspect.signature(fn).parameters.values()
    except ValueError:
        continue
    required = [p for p in params if p.default is inspect.Parameter.empty]
    if not required or any(p.name in ("url", "href", "catalog", "rasters", "sources", "points_xy", "classification",
                                      "basins", "watersheds", "threshold", "volume_m3") for p in required):
        continue
    try:
        r = fn(*[arg_for(p) for p in required])
    except (ValueError, TypeError) as e:
        out[name] = "error: " + str(e)
        continue
    parts = r if isinstance(r, tuple) else (r,)
    h = hashlib.sha256()
    for part in parts:
        if isinstance(part, np.ndarray):
            if part.dtype.kind == "f":  # a NaN's sign and payload carry nothing: one NaN for all
                part = np.where(np.isnan(part), np.nan, part)
            h.update(np.ascontiguousarray(part).tobytes())
        else:
            h.update(repr(part).encode())
    out[name] = h.hexdigest()
json.dump(out, sys.stdout)
