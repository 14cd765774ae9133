"""olvanta for xarray and dask: georeferenced rasters in, georeferenced rasters out.

``import olvanta_xarray`` registers the DataArray accessor ``.olvanta`` and
offers every grid function of ``olvanta`` as a plain function too::

    import rioxarray, olvanta_xarray
    dem = rioxarray.open_rasterio("dem.tif").squeeze("band", drop=True)
    slope = dem.olvanta.slope()                       # cell size from the transform
    ndvi = olvanta_xarray.ndvi_compute(nir, red)       # or nir.olvanta.ndvi_compute(red)

Parameter names and defaults are olvanta's, except that ``cell_size``
defaults to the cell size the coordinates give. Every input is converted
once to C-ordered float64 (uint8 for D8 codes and masks) with its nodata
value, numpy mask and scale/offset applied; the result comes back with the
input's coordinates, dims, CRS and transform, named after the function.
Functions that return one grid also take grids with further dims (band,
time, ...): they run on every 2-D slice and stack the results back.

olvanta reads a grid's first row as its northern edge and its first column
as its western edge. A grid whose y coordinates grow down the rows (south-up,
as latitude-ascending netCDF files are stored) or whose x coordinates fall
along the columns is refused with the way to flip it, except by per-cell
formulas (spectral indices), which do not depend on where north is. Cell
sides that differ by less than 1e-4 of their size (a transform's rounding)
count as square, and their mean is the cell size; latitude/longitude
coordinates without a CRS are read as degrees, as a geographic CRS is.

On a dask-backed DataArray, local functions run chunk by chunk with the halo
each needs (``map_overlap``'s result with ``boundary="none"``; each chunk is
joined with its neighbours' strips in a buffer its thread reuses, where the
halo fits in the neighbouring chunks); whole-grid functions join the chunks
into one block with a :class:`WholeGridWarning` naming the memory needed.
Each function's docstring says which it is.

Threads. olvanta releases the interpreter lock and spreads each call over
its own worker pool (oneTBB), so dask's threaded scheduler and
``dask.distributed`` workers keep every core busy with chunks. To keep the
pool and dask's threads from oversubscribing the cores, a chunk task runs its
olvanta call on its own dask thread alone while another chunk task of the
process is running or when it runs in a ``dask.distributed`` worker (whose
threads a cluster sizes to the cores), and lets the pool help when it runs
alone under a local scheduler (a synchronous scheduler, the last chunk of a
graph); results are the same bit for bit either way. Processes that share a
machine can also cap each process's pool with the environment variable
``OLVANTA_NUM_THREADS`` (read once, when olvanta is imported; it covers
whole-grid functions and direct olvanta calls too): ``OLVANTA_NUM_THREADS=1``
runs every call on its calling thread. bench/README.md gives the
measurements behind this choice.

A chunk task likewise converts an input that needs a copy (another dtype, a
strided view of a larger array, nodata to mask) into a buffer its thread
reuses for the next chunk, so copies write into memory already mapped
instead of fresh pages; each dask thread keeps up to two such buffers per
input, as large as its largest chunk with its halo.
"""
from __future__ import annotations

import contextlib
import ctypes
import functools
import inspect
import re
import sys
import threading
import warnings

import numpy as np
import xarray as xr

import olvanta

from ._convert import (GeographicCRSWarning, Scratch, WholeGridWarning, caller_stacklevel, cell_size_of,
                       convert, encoding_of, wrap)
from ._table import CELL, ENTRIES, TABLE, Entry

__all__ = ["GeographicCRSWarning", "WholeGridWarning", "TABLE", "FUNCTIONS", "OlvantaAccessor"]

try:
    import dask.array as _da
except ImportError:  # dask is optional: in-memory arrays only
    _da = None
try:
    import rioxarray  # noqa: F401  (registers the .rio accessor: CRS, transform, nodata)
except ImportError:
    rioxarray = None


def _is_dask(da: xr.DataArray) -> bool:
    return _da is not None and isinstance(da.data, _da.Array)


# -- preparing the inputs ------------------------------------------------------

def _as_dataarray(value, param: str) -> xr.DataArray:
    if isinstance(value, xr.DataArray):
        return value
    if isinstance(value, np.ndarray) or np.ma.isMaskedArray(value):
        if np.ndim(value) != 2:
            raise ValueError(f"{param} must be two-dimensional, got {np.ndim(value)} dimensions")
        return xr.DataArray(value, dims=("y", "x"))
    raise TypeError(f"{param} must be an xarray.DataArray or a 2-D numpy array, not {type(value).__name__}")


def _spatial_last(da: xr.DataArray, param: str, loop: bool = False) -> xr.DataArray:
    """The grid with its y and x dims last and single-valued other dims dropped.

    Other dims longer than one (band, time, ...) are kept, in front, when the
    function can be `loop`-ed over them; otherwise they are refused.
    """
    if da.ndim < 2:
        raise ValueError(f"{param} must have at least two dimensions (y, x), got {da.dims}")
    try:
        ydim, xdim = da.rio.y_dim, da.rio.x_dim
    except Exception:
        ydim, xdim = da.dims[-2:]
    if (ydim, xdim) != da.dims[-2:]:
        da = da.transpose(..., ydim, xdim)
    extra = [d for d in da.dims[:-2] if da.sizes[d] == 1]
    if extra:
        da = da.squeeze(extra)
    if da.ndim != 2 and not loop:
        raise ValueError(f"{param} has dims {da.dims}: this function gives one result per 2-D grid; "
                         "select one slice along the other dims (for example da.isel(band=0))")
    return da


def _bind(sig: inspect.Signature, entry: Entry, args, kwargs):
    try:
        bound = sig.bind(*args, **kwargs)
    except TypeError as e:
        raise TypeError(f"{entry.name}() {e}") from None
    loop = entry.out == "grid"
    grids = {}
    for param, kind in entry.grids:
        value = bound.arguments.get(param)
        if value is None and kind.endswith("?"):
            continue
        if value is None:
            raise TypeError(f"{entry.name}() missing required grid {param!r}")
        grids[param] = _spatial_last(_as_dataarray(value, param), param, loop)
    bound.apply_defaults()
    return bound, grids


def _direction(da: xr.DataArray, dim: str) -> float:
    """+1 when the coordinate grows along the dim, -1 when it falls, 0 when unknown."""
    if dim not in da.coords or da.sizes[dim] < 2:
        return 0.0
    values = da[dim].values
    try:
        return float(np.sign(float(values[-1]) - float(values[0])))
    except (TypeError, ValueError):
        return 0.0


def _check_north_up(grids: dict, name: str):
    """olvanta reads the first row as the northern edge and the first column as the western one.

    A grid stored south-up (y growing down the rows, as latitude-ascending
    netCDF files are) or east-to-west would give mirrored aspects, shading and
    flow directions, so such grids are refused with the way to flip them.
    """
    for param, da in grids.items():
        ydim, xdim = da.dims[-2:]
        if _direction(da, ydim) > 0:
            raise ValueError(f"{name}: the {ydim} coordinates of {param} grow from row to row (a south-up "
                             "grid), but olvanta reads the first row as the northern edge; flip it first, "
                             f"for example {param}.isel({ydim}=slice(None, None, -1))")
        if _direction(da, xdim) < 0:
            raise ValueError(f"{name}: the {xdim} coordinates of {param} fall from column to column (an "
                             "east-to-west grid), but olvanta reads the first column as the western edge; "
                             f"flip it first, for example {param}.isel({xdim}=slice(None, None, -1))")


def _check_same_grid(grids: dict, name: str):
    items = list(grids.items())
    first_param, first = items[0]
    for param, da in items[1:]:
        if da.shape != first.shape:
            raise ValueError(f"{name}: {param} has shape {da.shape} but {first_param} has {first.shape}")
        for dim_a, dim_b in zip(first.dims, da.dims):
            if dim_a in first.coords and dim_b in da.coords and not np.allclose(
                    first[dim_a].values, da[dim_b].values, rtol=1e-12, atol=0):
                raise ValueError(f"{name}: {param} and {first_param} do not cover the same cells "
                                 f"(their {dim_b} coordinates differ); align or resample them first")


# -- running -------------------------------------------------------------------

def _serial_switch():
    """olvanta's per-thread switch: nonzero runs the thread's calls on it alone."""
    try:
        fn = ctypes.CDLL(olvanta.__file__).olvanta_serial_calls
    except (OSError, AttributeError, TypeError):  # an olvanta built without it
        return None
    fn.argtypes, fn.restype = [ctypes.c_int], ctypes.c_int
    return fn


def _in_distributed_worker() -> bool:
    distributed = sys.modules.get("distributed")  # not imported: not a worker
    if distributed is None:
        return False
    try:
        distributed.get_worker()
    except ValueError:
        return False
    return True


class _ThreadBudget:
    """Who runs a chunk task's olvanta call: its own thread, or olvanta's pool too.

    ``policy`` "auto" (the default) runs a chunk on its calling thread alone
    while another chunk task of this process is running (the scheduler's
    threads already occupy the cores) or inside a dask.distributed worker (a
    cluster gives each worker as many threads as it may use cores, and a
    machine's worker processes cannot see each other's pools), and on the
    pool otherwise (a synchronous scheduler, the last chunk of a graph).
    "serial" and "pool" force one or the other (the benchmark compares them).
    """

    policy = "auto"
    _switch = _serial_switch()
    _lock = threading.Lock()
    _running = 0

    @classmethod
    @contextlib.contextmanager
    def chunk(cls):
        with cls._lock:
            cls._running += 1
            others = cls._running > 1
        serial = cls._switch is not None and (
            cls.policy == "serial" or (cls.policy == "auto" and (others or _in_distributed_worker())))
        prev = cls._switch(1) if serial else None
        try:
            yield
        finally:
            if serial:
                cls._switch(prev)
            with cls._lock:
                cls._running -= 1


def _call_block(func, entry: Entry, params: list, kinds: list, encs: list, scalars: dict, *blocks,
                chunk_task=False):
    """olvanta on one block; a chunk task converts into its thread's scratch buffers."""
    arrays = {p: convert(b, k, e, p, slot=i if chunk_task else None)
              for i, (p, k, e, b) in enumerate(zip(params, kinds, encs, blocks))}
    with _ThreadBudget.chunk() if chunk_task else contextlib.nullcontext():
        result = func(**arrays, **scalars)
    del arrays
    if entry.out == "grids":
        return np.stack(result)
    return result


def _memory_note(entry: Entry, shape) -> str:
    grids = max(entry.work, len(entry.grids) + 1)
    mib = int(np.prod(shape)) * 8 * grids / 2**20
    size = f"{mib:,.0f} MiB" if mib >= 10 else f"{mib:.2g} MiB"
    return f"about {size} ({grids} grids of {shape[0]} x {shape[1]} float64 cells)"


def _run_window(func, entry: Entry, bound, grids: dict, nodata):
    """A whole-grid function that reads only a window: computed there, 0 elsewhere."""
    first = next(iter(grids.values()))
    found = entry.window(bound.arguments, first.shape)
    if found is None or found[0] == (0, first.shape[0], 0, first.shape[1]):
        return _run(func, entry, bound, grids, nodata)
    (r0, r1, c0, c1), shifted = found
    ydim, xdim = first.dims
    part_grids = {p: g.isel({ydim: slice(r0, r1), xdim: slice(c0, c1)}) for p, g in grids.items()}
    bound.arguments.update(shifted)
    part = _run(func, entry, bound, part_grids, nodata, warn=False)
    if isinstance(part, np.ndarray):
        out = np.zeros(first.shape, dtype=part.dtype)
    else:
        out = _da.zeros(first.shape, dtype=part.dtype, chunks=first.data.chunks)
    out[r0:r1, c0:c1] = part
    return out


def _run(func, entry: Entry, bound, grids: dict, nodata, warn=True):
    params = list(grids)
    kinds = [dict(entry.grids)[p] for p in params]
    encs = [encoding_of(grids[p], nodata) for p in params]
    scalars = {k: v for k, v in bound.arguments.items() if k not in grids and k not in dict(entry.grids)}
    first = grids[params[0]]
    block = functools.partial(_call_block, func, entry, params, kinds, encs, scalars)
    lazy = any(_is_dask(g) for g in grids.values())
    out_dtype = np.dtype(entry.dtype)

    if not lazy:
        return block(*[g.data for g in grids.values()])

    chunks = next(g.data.chunks for g in grids.values() if _is_dask(g))
    # Every input in the first dask input's chunks, so that chunk k of one meets chunk k of the others.
    arrays = [(g.data if g.data.chunks == chunks else g.data.rechunk(chunks)) if _is_dask(g)
              else _da.from_array(g.data, chunks=chunks) for g in grids.values()]
    if entry.halo is None:
        eager = entry.out not in ("grid", "grids")
        if warn and arrays[0].npartitions > 1:
            how = "are joined and computed now" if eager else "are joined into one block"
            warnings.warn(f"{entry.name} depends on the whole grid: its chunks {how}, needing "
                          f"{_memory_note(entry, first.shape)}", WholeGridWarning, stacklevel=caller_stacklevel())
        if eager:
            return block(*[a.compute() for a in arrays])
        joined = [a.rechunk(a.shape) for a in arrays]
        if entry.out == "grids":
            n = len(entry.names)
            res = _da.map_blocks(block, *joined, dtype=out_dtype, new_axis=0,
                                 chunks=((n,),) + tuple((s,) for s in first.shape))
        else:
            res = _da.map_blocks(block, *joined, dtype=out_dtype)
        return res.rechunk(((res.shape[0],) if entry.out == "grids" else ()) + arrays[0].chunks)

    halo = max(0, int(entry.halo(bound.arguments)))  # a negative radius is olvanta's to refuse
    if entry.out == "grids":
        raise NotImplementedError(entry.name)  # no local function returns several grids
    if halo > 0:
        # A chunk of one cell at the grid's edge would reach olvanta as a 2-cell-wide block, which
        # 3x3 operators refuse although the whole grid is large enough: such chunks join a neighbour.
        merged = tuple(_merge_small(c, 2) for c in arrays[0].chunks)
        if merged != arrays[0].chunks:
            arrays = [a.rechunk(merged) for a in arrays]
    if arrays[0].npartitions > 1:
        block = functools.partial(block, chunk_task=True)
    if halo == 0:
        return _da.map_blocks(block, *arrays, dtype=out_dtype)
    if all(min(c) >= halo for c in arrays[0].chunks):
        return _with_halo(block, arrays, halo, out_dtype)
    # A halo beyond the grid reads no more than the whole grid: dask takes depths up to its size.
    depth = {axis: min(halo, size) for axis, size in enumerate(arrays[0].shape)}
    return _da.map_overlap(block, *arrays, depth=depth, boundary="none", dtype=out_dtype,
                           meta=np.empty((0, 0), dtype=out_dtype), align_arrays=True)


def _merge_small(chunks: tuple, minimum: int) -> tuple:
    """Chunk sizes along one dim with every chunk under `minimum` joined to a neighbour."""
    out = []
    for c in chunks:
        if out and (c < minimum or out[-1] < minimum):
            out[-1] += c
        else:
            out.append(c)
    return tuple(out)


def _with_halo(block, arrays: list, halo: int, dtype):
    """map_overlap(block, depth=halo, boundary="none") for chunks of at least `halo` cells.

    Each task gets its chunk and the strips of its (up to 8) neighbours that
    the halo covers, as dask's overlap does, but joins them into a buffer its
    thread reuses from chunk to chunk instead of a new array.
    """
    import operator

    from dask.base import tokenize
    from dask.highlevelgraph import HighLevelGraph

    name = "olvanta-halo-" + tokenize(block, halo, *arrays)
    strips = name + "-strip"
    nby, nbx = (len(c) for c in arrays[0].chunks)
    cut = {-1: slice(-halo, None), 0: slice(None), 1: slice(None, halo)}
    dsk = {}
    for i in range(nby):
        for j in range(nbx):
            near_i = [d for d in (-1, 0, 1) if 0 <= i + d < nby]
            near_j = [d for d in (-1, 0, 1) if 0 <= j + d < nbx]
            grids = []
            for k, a in enumerate(arrays):
                rows = []
                for di in near_i:
                    row = []
                    for dj in near_j:
                        src = (a.name, i + di, j + dj)
                        if di or dj:
                            key = (strips, k, i, j, di + 1, dj + 1)
                            dsk[key] = (operator.getitem, src, (cut[di], cut[dj]))
                            src = key
                        row.append(src)
                    rows.append(row)
                grids.append(rows)
            trim = (halo * (i > 0), halo * (i < nby - 1), halo * (j > 0), halo * (j < nbx - 1))
            dsk[(name, i, j)] = (_halo_task, block, trim, grids)
    graph = HighLevelGraph.from_collections(name, dsk, dependencies=arrays)
    return _da.Array(graph, name, arrays[0].chunks, dtype=dtype, meta=np.empty((0, 0), dtype=dtype))


def _halo_task(block, trim: tuple, grids: list):
    joined = []
    for k, rows in enumerate(grids):
        if any(np.ma.isMaskedArray(p) for r in rows for p in r):  # keep the masks
            joined.append(np.ma.concatenate([np.ma.concatenate(r, axis=1) for r in rows], axis=0))
            continue
        shape = (sum(r[0].shape[0] for r in rows), sum(p.shape[1] for p in rows[0]))
        out = Scratch.buffer(("halo", k), shape, np.result_type(rows[0][0]))
        y = 0
        for r in rows:
            x = 0
            for p in r:
                out[y:y + p.shape[0], x:x + p.shape[1]] = p
                x += p.shape[1]
            y += r[0].shape[0]
        joined.append(out)
    result = block(*joined)
    top, bottom, left, right = trim
    return result[top:result.shape[0] - bottom, left:result.shape[1] - right]


def _wrap_result(entry: Entry, raw, first: xr.DataArray, bound):
    units = entry.units
    if callable(units):
        units = units(bound.arguments)
    elif units == "input":
        units = first.attrs.get("units")
    if entry.out == "grid":
        return wrap(raw, first, entry.name, units, entry.nodata)
    if entry.out == "grids":
        return tuple(wrap(raw[i], first, n, units, entry.nodata) for i, n in enumerate(entry.names))
    if entry.out == "grid+n":
        labels, count = raw
        return wrap(labels, first, entry.name, units, entry.nodata), count
    if entry.out == "rgba":
        return wrap(raw, first, entry.name, None, None, extra_dim=("rgba", "rgba"))
    return raw


# olvanta's docstrings mark a cell_size its function takes but never reads.
_CELL_SIZE_NOT_READ = re.compile(r"cell_size : float\n\s+[^\n]*\(not (?:read|used)")


def _make(entry: Entry):
    func = getattr(olvanta, entry.name)
    sig = inspect.signature(func)
    # A function that never reads its cell size needs none from the coordinates (a grid without
    # them, or in degrees, is then fine); olvanta's default is passed on.
    has_cell_size = "cell_size" in sig.parameters and not _CELL_SIZE_NOT_READ.search(inspect.getdoc(func) or "")
    params = [p.replace(default=None) if p.name == "cell_size" and has_cell_size else p
              for p in sig.parameters.values()]
    params.append(inspect.Parameter("nodata", inspect.Parameter.KEYWORD_ONLY, default=None))
    first_param = entry.grids[0][0]

    def plain(*args, **kwargs):
        kwargs = dict(kwargs)
        user_cell_size = kwargs.get("cell_size")  # None: the coordinates' (or olvanta's default)
        if "cell_size" in kwargs and user_cell_size is None:
            del kwargs["cell_size"]
        nodata = kwargs.pop("nodata", None)
        bound, grids = _bind(sig, entry, args, kwargs)
        if has_cell_size and not _cell_size_given(sig, args, kwargs):
            bound.arguments["cell_size"] = cell_size_of(grids[first_param], entry.name, first_param)
        _check_same_grid(grids, entry.name)
        if entry.halo is not CELL:  # a per-cell formula does not care where north is
            _check_north_up(grids, entry.name)

        def one(grids2d: dict):
            args = inspect.BoundArguments(bound.signature, dict(bound.arguments))  # a window call shifts them
            raw = (_run_window if entry.window else _run)(func, entry, args, grids2d, nodata)
            return _wrap_result(entry, raw, grids2d[first_param], args)

        extra = grids[first_param].dims[:-2]
        for param, g in grids.items():
            if g.dims[:-2] != extra:
                raise ValueError(f"{entry.name}: {param} has dims {g.dims} but {first_param} has "
                                 f"{grids[first_param].dims}")
        return _in_input_order(_per_slice(one, grids, extra), bound.arguments.get(first_param))

    plain.__name__ = plain.__qualname__ = entry.name
    plain.__signature__ = sig.replace(parameters=params)
    plain.__doc__ = _docstring(entry, func, has_cell_size, "cell_size" in sig.parameters)
    return plain


def _in_input_order(result, original):
    """Result grids with their dims in the order the first input had them (y and x were put last)."""
    if not isinstance(original, xr.DataArray):
        return result
    outs = result if isinstance(result, tuple) else (result,)
    fixed = []
    for r in outs:
        if isinstance(r, xr.DataArray):
            order = [d for d in original.dims if d in r.dims]
            if len(order) == r.ndim and tuple(order) != r.dims:
                r = r.transpose(*order)
        fixed.append(r)
    return tuple(fixed) if isinstance(result, tuple) else fixed[0]


def _per_slice(one, grids: dict, extra: tuple):
    """`one` on every 2-D slice along the `extra` dims, the results stacked back along them."""
    if not extra:
        return one(grids)
    dim = extra[0]
    count = next(iter(grids.values())).sizes[dim]
    pieces = [_per_slice(one, {p: g.isel({dim: i}) for p, g in grids.items()}, extra[1:]) for i in range(count)]
    return xr.concat(pieces, dim=dim, coords="minimal", compat="override", join="override",
                     combine_attrs="override")


def _cell_size_given(sig, args, kwargs) -> bool:
    if kwargs.get("cell_size") is not None:
        return True
    names = list(sig.parameters)
    at = names.index("cell_size")
    return len(args) > at and args[at] is not None


def _docstring(entry: Entry, func, has_cell_size: bool, takes_cell_size: bool) -> str:
    doc = inspect.getdoc(func) or ""
    grids = ", ".join(p for p, _ in entry.grids)
    if entry.halo is None:
        how = ("Whole-grid function: its result at a cell can depend on any cell. On a dask-backed "
               "DataArray the chunks are joined into one block (a WholeGridWarning names the memory: "
               f"about {entry.work} float64 grids of the input's size).")
        if entry.window:
            how += (" With max_radius > 0 only the square of half-width max_radius round the observer "
                    "is read and computed (cells beyond it are 0, as olvanta gives them), without a warning.")
    else:
        how = ("Local function: on a dask-backed DataArray it runs chunk by chunk with map_overlap, each "
               f"chunk read with a halo of {entry.halo.text} around it, and gives the in-memory result "
               + {True: "bit for bit.",
                  "whole": ("bit for bit on whole-number grids (whole-metre DEMs, integer bands), where its "
                            "window sums are exact; otherwise within about 1e-12 of the grid's values (the "
                            "sums run from the chunk's edge)."),
                  False: "within 1e-12 relative (its window sums run from the chunk's edge)."}[entry.exact])
    summary, _, rest = doc.partition("\n")
    lines = [
        summary,
        "",
        f"On xarray.DataArray grids ({grids}), from olvanta_xarray. {how}",
        "",
        "Grids may be any real dtype and memory layout; their nodata (rio.nodata, _FillValue or the "
        "keyword-only nodata=), numpy mask and scale_factor/add_offset are applied before the call. "
        "The result keeps the first grid's coordinates, dims, CRS and transform.",
    ]
    if entry.out == "grid":
        lines[-1] += (" Grids with further dims (band, time, ...) give one result per 2-D slice, stacked "
                      "back along those dims; every grid must have the same dims.")
    if has_cell_size:
        lines += ["", "cell_size defaults to the coordinates' cell size. Non-square cells raise ValueError "
                      "unless cell_size is passed; a geographic CRS (degrees) gives a GeographicCRSWarning and "
                      "an approximate cell size in metres at the grid's mean latitude."]
    elif takes_cell_size:
        lines += ["", "cell_size is not read by this function: grids need no coordinates, and olvanta's "
                      "default is passed on."]
    lines += [rest]
    return "\n".join(lines)


def _fits(entry: Entry) -> bool:
    """The installed olvanta has the function, with the grid parameters the table names."""
    func = getattr(olvanta, entry.name, None)
    if entry.kind != "grid" or func is None:
        return False
    try:
        params = inspect.signature(func).parameters
    except (TypeError, ValueError):
        return False
    return all(p in params for p, _ in entry.grids)


FUNCTIONS = {}
for _entry in ENTRIES:
    if _fits(_entry):
        FUNCTIONS[_entry.name] = _make(_entry)
        globals()[_entry.name] = FUNCTIONS[_entry.name]
    elif _entry.kind == "stack" and hasattr(olvanta, _entry.name):  # lists of grids: plain functions
        from . import _stack

        FUNCTIONS[_entry.name] = globals()[_entry.name] = getattr(_stack, _entry.name)
__all__ += list(FUNCTIONS)


@xr.register_dataarray_accessor("olvanta")
class OlvantaAccessor:
    """``da.olvanta.<function>(...)``: the DataArray is the function's first grid."""

    def __init__(self, obj: xr.DataArray):
        self._obj = obj

    def __dir__(self):
        return sorted(set(super().__dir__()) | set(FUNCTIONS))


def _method(plain):
    sig = plain.__signature__
    rest = list(sig.parameters.values())[1:]

    def method(self, *args, **kwargs):
        return plain(self._obj, *args, **kwargs)

    method.__name__ = method.__qualname__ = plain.__name__
    method.__doc__ = plain.__doc__
    method.__signature__ = sig.replace(parameters=[inspect.Parameter("self", inspect.Parameter.POSITIONAL_ONLY)]
                                       + rest)
    return method


for _name, _plain in FUNCTIONS.items():
    if TABLE[_name].kind == "grid":
        setattr(OlvantaAccessor, _name, _method(_plain))
del _name, _plain, _entry
