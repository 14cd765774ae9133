"""DataArrays in, olvanta arrays out, and back.

Everything here works on one block of cells at a time (a whole array or one
dask chunk), so the same code serves in-memory and chunked inputs.
"""
from __future__ import annotations

import math
import os
import sys
import threading
import warnings

import numpy as np
import xarray as xr

EARTH_RADIUS_M = 6371008.8  # mean radius (IUGG), for the size of a degree
SQUARE_RTOL = 1e-4  # cells whose sides differ by less than this are square (transforms carry rounding)
_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))


def caller_stacklevel() -> int:
    """The stacklevel of warnings.warn that names the first frame outside this package."""
    frame, level = sys._getframe(1), 1
    while frame is not None and os.path.dirname(os.path.abspath(frame.f_code.co_filename)) == _PACKAGE_DIR:
        frame, level = frame.f_back, level + 1
    return level


# Coordinates that hold degrees whatever the CRS says (CF names and units).
_DEGREE_UNITS = ("degrees_north", "degree_north", "degrees_n", "degreen", "degrees_east", "degree_east",
                 "degrees_e", "degreee", "degrees", "degree")
_DEGREE_NAMES = ("lat", "latitude", "lon", "long", "longitude")


def _in_degrees(da: xr.DataArray) -> bool:
    """True when the grid's y and x coordinates are named or labelled as latitude and longitude."""
    for dim in da.dims[-2:]:
        coord = da.coords.get(dim)
        units = str(coord.attrs.get("units", "")).strip().lower() if coord is not None else ""
        if dim.lower() not in _DEGREE_NAMES and units not in _DEGREE_UNITS:
            return False
    return True


class GeographicCRSWarning(UserWarning):
    """A grid in degrees was given a cell size in metres by approximation."""


class WholeGridWarning(UserWarning):
    """A chunked grid is joined into one block for a whole-grid function."""


def encoding_of(da: xr.DataArray, nodata=None) -> dict:
    """How raw cells become values: the nodata marker, scale and offset."""
    if nodata is None:
        nodata = _nodata_of(da)
    scale = da.attrs.get("scale_factor", 1.0)
    offset = da.attrs.get("add_offset", 0.0)
    return {"nodata": nodata, "scale": float(scale), "offset": float(offset)}


def _nodata_of(da: xr.DataArray):
    try:
        value = da.rio.nodata  # rioxarray, when it is installed
    except Exception:  # no rioxarray, or a marker the cell type cannot hold (NaN on integers)
        value = None
    if value is None:
        value = da.attrs.get("_FillValue", da.attrs.get("nodata"))
    if value is None:
        value = da.encoding.get("_FillValue")
    return value


def _missing(raw: np.ndarray, nodata) -> np.ndarray | None:
    """Cells equal to the nodata marker, compared in the raw cell type."""
    if nodata is None:
        return None
    nodata = float(nodata)
    if math.isnan(nodata):
        return None  # NaN is already missing once cast
    if raw.dtype.kind in "iu":
        info = np.iinfo(raw.dtype)
        if not (info.min <= nodata <= info.max) or nodata != int(nodata):
            return None
        return raw == raw.dtype.type(int(nodata))
    if raw.dtype.kind == "f":
        return raw == raw.dtype.type(nodata)
    return None


class Scratch:
    """Float64 buffers of one thread, reused by the conversions of its successive chunks.

    A chunk task converts its inputs, hands them to olvanta and drops them
    before the thread's next task, so the next chunk can be converted into the
    same memory: the copy then writes into pages already mapped instead of
    fresh ones (which the kernel must first zero, at about the cost of the
    copy itself). Each thread keeps at most one buffer per input slot, as large
    as the largest chunk it converted.
    """

    _local = threading.local()

    @classmethod
    def buffer(cls, slot, shape: tuple, dtype=np.float64) -> np.ndarray:
        bufs = getattr(cls._local, "bufs", None)
        if bufs is None:
            bufs = cls._local.bufs = {}
        n = int(np.prod(shape))
        key = (slot, np.dtype(dtype).str)
        buf = bufs.get(key)
        if buf is None or buf.size < n:
            buf = bufs[key] = np.empty(n, dtype=dtype)
        return buf[:n].reshape(shape)


def to_float(block, enc: dict, slot=None) -> np.ndarray:
    """A C-ordered float64 copy of `block` with missing cells NaN.

    The cast, the nodata marker, a numpy mask and scale/offset are applied in
    one pass over the block; a float64 C-ordered block that needs none of
    them is handed over as it is (olvanta never writes its inputs). With a
    `slot`, a copy goes into this thread's Scratch buffer of that slot: the
    result is then only valid until the thread's next conversion in the slot.
    """
    mask = np.ma.getmask(block) if np.ma.isMaskedArray(block) else np.ma.nomask
    raw = np.ma.getdata(block) if mask is not np.ma.nomask else np.asarray(block)
    if raw.dtype.kind not in "iufb":
        raise TypeError(f"grid of dtype {raw.dtype} cannot be read as numbers")
    missing = _missing(raw, enc["nodata"])
    plain = (missing is None or not missing.any()) and mask is np.ma.nomask
    if plain and enc["scale"] == 1.0 and enc["offset"] == 0.0 and raw.dtype == np.float64 \
            and raw.flags.c_contiguous:
        return raw
    if slot is None:
        out = np.array(raw, dtype=np.float64, order="C", copy=True)
    else:
        out = Scratch.buffer(slot, raw.shape)
        np.copyto(out, raw, casting="unsafe")
    if enc["scale"] != 1.0:
        out *= enc["scale"]
    if enc["offset"] != 0.0:
        out += enc["offset"]
    if missing is not None:
        np.copyto(out, np.nan, where=missing)
    if mask is not np.ma.nomask:
        np.copyto(out, np.nan, where=np.broadcast_to(mask, out.shape))
    return out


def to_codes(block, enc: dict, param: str) -> np.ndarray:
    """A C-ordered uint8 array of D8 codes or 0/1 masks; missing cells 0."""
    raw = np.ma.getdata(block) if np.ma.isMaskedArray(block) else np.asarray(block)
    if raw.dtype == np.uint8 and raw.flags.c_contiguous and not np.ma.isMaskedArray(block) \
            and enc["nodata"] is None:
        return raw
    values = to_float(block, {**enc, "scale": 1.0, "offset": 0.0})
    values = np.where(np.isnan(values), 0.0, values)
    if values.size and (values.min() < 0 or values.max() > 255 or np.any(values != np.floor(values))):
        raise ValueError(f"{param} must hold whole numbers from 0 to 255 (D8 codes or a 0/1 mask)")
    return np.ascontiguousarray(values, dtype=np.uint8)


def convert(block, kind: str, enc: dict, param: str, slot=None) -> np.ndarray:
    return to_codes(block, enc, param) if kind.startswith("b") else to_float(block, enc, slot)


# -- georeferencing -----------------------------------------------------------

def _spacing(da: xr.DataArray, dim: str):
    if dim not in da.coords or da.sizes[dim] < 2:
        return None
    values = np.asarray(da[dim].values, dtype=np.float64)
    steps = np.diff(values)
    if not np.allclose(steps, steps[0], rtol=1e-6, atol=0.0):
        raise ValueError(f"coordinate {dim!r} is not evenly spaced: the cell size is not defined; "
                         "pass cell_size")
    return float(steps[0])


def resolution(da: xr.DataArray):
    """(x size, y size) of a cell, from the coordinates.

    The transform rioxarray keeps gives the exact sizes (coordinates carry
    rounding); it is used when it agrees with the coordinates, and alone for
    a grid one cell wide.
    """
    ydim, xdim = da.dims[-2:]
    dx, dy = _spacing(da, xdim), _spacing(da, ydim)
    if xdim not in da.coords and ydim not in da.coords:
        # No coordinates: rioxarray would report its default (identity) transform, as it does
        # for a raster georeferenced by control points only; that says nothing of the cells.
        return dx, dy
    try:
        rx, ry = da.rio.resolution()
    except Exception:
        return dx, dy
    close = lambda a, b: a is None or math.isclose(a, b, rel_tol=1e-6)  # noqa: E731
    if close(dx, rx) and close(dy, ry):
        return rx, ry
    return dx, dy


def crs_of(da: xr.DataArray):
    try:
        return da.rio.crs
    except AttributeError:
        return None


def cell_size_of(da: xr.DataArray, func: str, param: str) -> float:
    """The cell size a function gets when the caller passes none."""
    dx, dy = resolution(da)
    if dx is None or dy is None:
        raise ValueError(f"{func}: {param} has no x/y coordinates to take the cell size from; "
                         "pass cell_size")
    crs = crs_of(da)
    geographic = crs is not None and getattr(crs, "is_geographic", False)
    if geographic or (crs is None and _in_degrees(da)):
        ydim = da.dims[-2]
        lat = float(np.nanmean(np.asarray(da[ydim].values, dtype=np.float64)))
        per_degree = math.pi / 180.0 * EARTH_RADIUS_M
        mx = abs(dx) * per_degree * math.cos(math.radians(lat))
        my = abs(dy) * per_degree
        size = math.sqrt(mx * my)
        where = (f"in a geographic CRS ({crs.to_string()})" if geographic else
                 "in degrees (latitude/longitude coordinates, no CRS)")
        warnings.warn(
            f"{func}: {param} is {where}: its cells are "
            f"{abs(dx):.6g} x {abs(dy):.6g} degrees, about {mx:.1f} m x {my:.1f} m at latitude {lat:.2f}. "
            f"Using cell_size={size:.2f} m (the square of the same area). Distances and slopes are "
            "approximate and grow worse away from that latitude: reproject to a projected CRS "
            "(da.rio.reproject) or pass cell_size to silence this warning.",
            GeographicCRSWarning, stacklevel=caller_stacklevel())
        return size
    if not math.isclose(abs(dx), abs(dy), rel_tol=SQUARE_RTOL):
        raise ValueError(f"{func}: {param} has non-square cells ({abs(dx):.9g} x {abs(dy):.9g}); "
                         "olvanta needs one cell size: pass cell_size, or resample to square cells")
    return (abs(dx) + abs(dy)) / 2.0


def wrap(values: np.ndarray, like: xr.DataArray, name: str, units, nodata, extra_dim=None) -> xr.DataArray:
    """A result array with the coordinates, dims and georeferencing of `like`."""
    dims = like.dims + ((extra_dim[0],) if extra_dim else ())
    coords = {k: v for k, v in like.coords.items()}
    if extra_dim:
        coords[extra_dim[0]] = list(extra_dim[1])
    out = xr.DataArray(values, coords=coords, dims=dims, name=name)
    if units is not None:
        out.attrs["units"] = units
    # The coordinates carry rioxarray's grid mapping (CRS and transform); rioxarray's
    # writers copy every cell even in place, so they only run when it is missing.
    crs = crs_of(like)
    if crs is not None and crs_of(out) is None:
        out = out.rio.write_crs(crs).rio.write_transform(like.rio.transform(recalc=False))
    if nodata is not None:
        out.attrs["_FillValue"] = nodata  # what rio.nodata and to_raster read
    return out
