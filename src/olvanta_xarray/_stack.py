"""The two functions that take a list of grids: model prediction and point sampling."""
from __future__ import annotations

import numpy as np
import xarray as xr

import olvanta

from ._convert import encoding_of, to_float, wrap

try:
    import dask.array as _da
except ImportError:
    _da = None


def _stack(rasters, nodata) -> list:
    from . import _as_dataarray, _check_same_grid, _spatial_last  # the shared input rules

    if isinstance(rasters, (xr.DataArray, np.ndarray, str)):
        raise ValueError("rasters must be a list of grids")
    if not len(rasters):
        raise ValueError("rasters list must not be empty")
    grids = {f"rasters[{k}]": _spatial_last(_as_dataarray(r, f"rasters[{k}]"), f"rasters[{k}]")
             for k, r in enumerate(rasters)}
    shapes = [g.shape for g in grids.values()]
    for k, shape in enumerate(shapes[1:], 1):
        if shape != shapes[0]:
            raise ValueError(f"Raster {k} shape {list(shape)} does not match raster 0 shape {list(shapes[0])}")
    _check_same_grid(grids, "rasters")
    return [(g, encoding_of(g, nodata)) for g in grids.values()]


def _predict_block(predict_fn, batch_size, encs, *blocks):
    return olvanta.predict_raster([to_float(b, e) for b, e in zip(blocks, encs)], predict_fn, batch_size)


def predict_raster(rasters, predict_fn, batch_size=100000, *, nodata=None):
    stack = _stack(rasters, nodata)
    grids, encs = [g for g, _ in stack], [e for _, e in stack]
    lazy = _da is not None and any(isinstance(g.data, _da.Array) for g in grids)
    if lazy:
        chunks = next(g.data.chunks for g in grids if isinstance(g.data, _da.Array))
        arrays = [g.data if isinstance(g.data, _da.Array) else _da.from_array(g.data, chunks=chunks)
                  for g in grids]
        values = _da.map_blocks(_predict_block, predict_fn, batch_size, encs, *arrays, dtype=np.float64)
    else:
        values = _predict_block(predict_fn, batch_size, encs, *[g.data for g in grids])
    return wrap(values, grids[0], "predict_raster", None, np.nan)


def extract_at_points(rasters, points_col, points_row, *, nodata=None):
    stack = _stack(rasters, nodata)
    cols = np.asarray(points_col, dtype=np.float64).ravel()
    rows = np.asarray(points_row, dtype=np.float64).ravel()
    if cols.size != rows.size:
        raise ValueError("points_col and points_row must have same length")
    # Cell indices as olvanta takes them (truncation; a NaN or infinite coordinate, like one
    # outside the grid, marks an unusable point); only those cells are read.
    shape = stack[0][0].shape
    c = np.nan_to_num(np.trunc(cols), nan=-1.0, posinf=-1.0, neginf=-1.0)
    r = np.nan_to_num(np.trunc(rows), nan=-1.0, posinf=-1.0, neginf=-1.0)
    inside = (c >= 0) & (c < shape[1]) & (r >= 0) & (r < shape[0])
    ci, ri = c[inside].astype(np.intp), r[inside].astype(np.intp)
    picked = []
    for g, enc in stack:
        ydim, xdim = g.dims
        cells = g.isel({ydim: xr.DataArray(ri, dims="point"), xdim: xr.DataArray(ci, dims="point")}).values
        picked.append(to_float(cells.reshape(1, -1), enc))
    if ci.size == 0:
        return np.empty((0, len(stack)), dtype=np.float64)
    index = np.arange(ci.size, dtype=np.float64).reshape(1, -1)
    return olvanta.extract_at_points(picked, index, np.zeros_like(index))


predict_raster.__doc__ = (
    "Apply a Python prediction function to a stack of rasters, producing a prediction raster.\n\n"
    "On xarray.DataArray grids, from olvanta_xarray: `rasters` is a list of co-registered DataArrays "
    "(any real dtype; nodata, masks and scale/offset applied). Local function: on dask-backed grids "
    "each chunk is predicted on its own (no halo), so `predict_fn` must predict each row of its batch "
    "from that row alone, as models' predict methods do; batches then follow the chunks. The result "
    "keeps the first grid's coordinates, CRS and transform.\n\n" + (getattr(olvanta.predict_raster, "__doc__", "") if hasattr(olvanta, "predict_raster") else ""))
extract_at_points.__doc__ = (
    "Extract pixel values from multiple rasters at point locations.\n\n"
    "On xarray.DataArray grids, from olvanta_xarray: `rasters` is a list of co-registered DataArrays; "
    "only the cells at the points are read (dask-backed grids load just those cells), converted as "
    "every grid is (nodata, masks, scale/offset), and sampled by olvanta, so points outside the grid "
    "and points with any missing value are dropped as olvanta drops them.\n\n"
    + (getattr(olvanta.extract_at_points, "__doc__", "") if hasattr(olvanta, "extract_at_points") else ""))
