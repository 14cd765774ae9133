"""The module frame: registration, signatures, argument kinds, conversions, errors, the GIL."""
import inspect
import subprocess
import sys
import threading

import numpy as np
import pytest

import olvanta

FUNCTIONS = [name for name, v in vars(olvanta).items() if callable(v)]


def test_module_docstring():
    lines = olvanta.__doc__.split("\n")
    assert lines[0] == "Olvanta: High-performance geospatial analysis from Python."
    assert lines[2] == "Usage:"
    assert lines[-1] == "    hs  = olvanta.hillshade_compute(dem, cell_size=30.0)"
    assert len(lines) == 10


@pytest.mark.parametrize("name", FUNCTIONS)
def test_text_signature_and_docstring(name):
    fn = getattr(olvanta, name)
    sig = inspect.signature(fn)
    head, sep, rest = fn.__doc__.partition("\n")
    assert head.startswith(name + "(") is False  # the signature is split off the doc
    assert fn.__text_signature__.startswith("(")
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in sig.parameters.values())
    assert fn.__doc__.strip(), "a description follows the signature"


@pytest.mark.parametrize("name", FUNCTIONS)
def test_binding_errors_name_the_argument(name):
    fn = getattr(olvanta, name)
    params = list(inspect.signature(fn).parameters.values())
    first = params[0].name
    with pytest.raises(TypeError, match=f"'{first}'"):
        fn(object(), *[p.default if p.default is not p.empty else object() for p in params[1:]])
    with pytest.raises(TypeError, match="unexpected keyword argument 'no_such_argument'"):
        fn(no_such_argument=1)
    with pytest.raises(TypeError, match="at most"):
        fn(*([None] * (len(params) + 1)))
    required = [p.name for p in params if p.default is p.empty]
    if required:
        with pytest.raises(TypeError, match=f"missing required argument '{required[0]}'"):
            fn()


GRID_FUNCTIONS = ["slope", "aspect_degrees", "hillshade_compute", "multidirectional_hillshade",
                  "northness_compute", "eastness_compute"]


@pytest.mark.parametrize("name", GRID_FUNCTIONS)
@pytest.mark.parametrize("bad, exc, match", [
    (np.zeros((5, 5), np.float32), TypeError, "'dem'.*float64"),
    (np.zeros((5, 5), np.int64), TypeError, "'dem'.*float64"),
    (np.zeros(5), TypeError, "'dem'.*2-dimensional"),
    (np.zeros((2, 3, 4)), TypeError, "'dem'.*2-dimensional"),
    (np.zeros((5, 5)).tolist(), TypeError, "'dem'"),
    (np.zeros((4, 6)).T, ValueError, "^array must be contiguous C-order$"),
    (np.zeros((8, 6))[::2], ValueError, "^array must be contiguous C-order$"),
    (np.asfortranarray(np.zeros((4, 6))), ValueError, "^array must be contiguous C-order$"),
    (np.zeros((5, 5), dtype=">f8"), TypeError, "'dem'"),
])
def test_float_grid_conversion_rules(name, bad, exc, match):
    with pytest.raises(exc, match=match):
        getattr(olvanta, name)(bad)


def test_c_ordered_copy_of_transpose_is_accepted():
    a = np.arange(12.0).reshape(3, 4)
    out = olvanta.slope(np.ascontiguousarray(a.T))
    assert out.shape == (4, 3) and out.dtype == np.float64 and out.flags.c_contiguous


def test_real_arguments_accept_ints_and_reject_text():
    z = np.fromfunction(lambda r, c: 10.0 * c, (5, 5))
    np.testing.assert_array_equal(olvanta.slope(z, 30), olvanta.slope(z, 30.0))
    np.testing.assert_array_equal(olvanta.slope(dem=z, cell_size=30.0), olvanta.slope(z, 30.0))
    with pytest.raises(TypeError, match="'cell_size'"):
        olvanta.slope(z, "30")
    with pytest.raises(TypeError, match="'units'"):
        olvanta.slope(z, 30.0, 1)
    with pytest.raises(TypeError, match="given by name"):
        olvanta.slope(z, dem=z)


def test_inputs_are_not_written_and_results_are_new_arrays():
    z = np.random.default_rng(1).random((20, 30)) * 100
    before = z.copy()
    for name in GRID_FUNCTIONS:
        out = getattr(olvanta, name)(z, 2.0)
        assert out is not z and not np.shares_memory(out, z)
        assert out.dtype == np.float64 and out.shape == z.shape and out.flags.c_contiguous
        assert out.flags.writeable
    np.testing.assert_array_equal(z, before)


def test_result_outlives_everything_else():
    out = olvanta.hillshade_compute(np.zeros((50, 50)))
    import gc
    gc.collect()
    assert out[1:-1, 1:-1].min() == 180.0
    view = out[10:20]
    del out
    gc.collect()
    assert view.shape == (10, 50) and view[0, 5] == 180.0


@pytest.mark.parametrize("shape", [(0, 5), (5, 0), (0, 0), (1, 1), (1, 7), (7, 1)])
def test_empty_and_degenerate_shapes(shape):
    z = np.ones(shape)
    assert olvanta.slope(z).shape == shape
    assert np.isnan(olvanta.slope(z)).all()
    assert (olvanta.aspect_degrees(z) == -1).all()
    assert (olvanta.hillshade_compute(z) == 0).all()


def test_repeated_import_returns_the_same_module():
    code = ("import sys, olvanta; m = olvanta; del sys.modules['olvanta']; import olvanta; "
            "assert olvanta is m; import importlib; assert importlib.reload(olvanta) is m; print('ok')")
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert r.returncode == 0 and r.stdout.strip() == "ok", r.stderr


def test_sub_interpreter_import_is_refused():
    _testcapi = pytest.importorskip("_testcapi")
    code = ("import _testcapi, olvanta; "
            "rc = _testcapi.run_in_subinterp('import olvanta'); print(rc)")
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert r.stdout.strip() == "-1"
    assert "ImportError: olvanta cannot be loaded in a sub-interpreter" in r.stderr


def test_two_threads_give_the_same_results_as_one():
    rng = np.random.default_rng(7)
    dems = [rng.random((300, 400)) * 500 for _ in range(2)]
    expected = [olvanta.multidirectional_hillshade(d, 10.0) for d in dems]
    got = [None, None]

    def work(i):
        for _ in range(5):
            got[i] = olvanta.multidirectional_hillshade(dems[i], 10.0)

    ts = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    for e, g in zip(expected, got):
        np.testing.assert_array_equal(e, g)


def test_interpreter_lock_is_released_while_computing():
    """Another Python thread runs during the middle of a long call (impossible if the lock were held:
    it could only slip in at the call's edges, at a switch-interval boundary)."""
    import time

    dem = np.random.default_rng(3).random((1200, 1200))
    stamps = []
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            stamps.append(time.perf_counter())
            time.sleep(0)

    t = threading.Thread(target=spin)
    t.start()
    try:
        inside = 0
        for _ in range(3):
            t0 = time.perf_counter()
            olvanta.multidirectional_hillshade(dem)
            t1 = time.perf_counter()
            q = (t1 - t0) / 4
            inside = sum(1 for s in list(stamps) if t0 + q < s < t1 - q)
            if inside:
                break
    finally:
        stop.set()
        t.join()
    assert inside > 0
