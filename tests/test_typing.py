"""Type stubs: generated from the module, installed with it, checked against it by stubtest."""
import pathlib
import subprocess
import sys
import sysconfig
import types

import pytest

import olvanta

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))
import stubgen  # noqa: E402  (the generator script, beside the build files)

pytest.importorskip("mypy")


def installed_stub():
    for base in {sysconfig.get_paths()["platlib"], sysconfig.get_paths()["purelib"]}:
        p = pathlib.Path(base) / "olvanta-stubs" / "__init__.pyi"
        if p.is_file():
            return p
    pytest.fail("olvanta-stubs is not installed beside the module")


def test_stubtest_finds_no_difference_between_stubs_and_module():
    p = subprocess.run([sys.executable, "-m", "mypy.stubtest", "olvanta"], capture_output=True, text=True,
                       timeout=600, cwd=ROOT / "tests")
    assert p.returncode == 0, p.stdout[-4000:] + p.stderr[-2000:]


def test_every_function_has_a_typed_stub():
    text = installed_stub().read_text()
    functions = {n for n in dir(olvanta) if not n.startswith("_") and callable(getattr(olvanta, n))}
    stubbed = {line[4:line.index("(")] for line in text.splitlines() if line.startswith("def ")}
    assert stubbed == functions
    assert "Any" not in "".join(l.split("->")[0] for l in text.splitlines() if l.startswith("def "))


CHECKED = '''
import numpy as np
import olvanta
dem = np.zeros((4, 4))
reveal_type(olvanta.slope(dem, cell_size=2.0))
reveal_type(olvanta.flow_direction_d8(dem))
reveal_type(olvanta.cog_fetch("https://example.test/a.tif", (0.0, 0.0, 1.0, 1.0)))
reveal_type(olvanta.cog_info("https://example.test/a.tif"))
olvanta.slope(dem, units=3)
olvanta.focal_mean(dem, radius=1.5)
olvanta.slope([[1.0]])
'''


def test_mypy_sees_array_types_and_rejects_wrong_arguments(tmp_path):
    from mypy import api

    f = tmp_path / "use.py"
    f.write_text(CHECKED)
    out, err, status = api.run([str(f), "--no-incremental", "--cache-dir", str(tmp_path / ".mypy")])
    lines = out.splitlines()
    def at(n):
        return " ".join(l for l in lines if f"use.py:{n}:" in l)
    f64 = ("float64", "floating[numpy._typing._nbit_base._64Bit]")
    assert "ndarray[" in at(5) and any(t in at(5) for t in f64), at(5)
    assert "unsignedinteger[numpy._typing._nbit_base._8Bit]" in at(6) or "uint8" in at(6), at(6)
    assert "tuple[" in at(7) and any(t in at(7) for t in f64) and "dict[" in at(7), at(7)
    assert "dict[" in at(8) and "str" in at(8)
    assert "error" in at(9) and '"units"' in at(9)
    assert "error" in at(10) and '"radius"' in at(10)
    assert "error" in at(11)


def test_generation_fails_naming_an_untyped_parameter_or_function():
    def slope(dem, cell_size=1.0, mystery_knob=None):
        pass

    def brand_new_compute(dem):
        pass

    fake = types.SimpleNamespace(slope=slope, brand_new_compute=brand_new_compute)
    with pytest.raises(SystemExit) as e:
        stubgen.generate(fake)
    text = str(e.value)
    assert "mystery_knob" in text and "PARAM_KINDS" in text
    assert "brand_new_compute" in text and "RETURN_KINDS" in text


def test_the_tables_type_every_function_of_the_manifest():
    # Functions still to land get typed stubs the moment they are registered.
    from api_manifest import MANIFEST

    fake = types.ModuleType("planned")
    for sig, _ in MANIFEST:
        name = sig[:sig.index("(")]
        scope = {}
        exec(f"def {sig}: pass", scope)
        setattr(fake, name, scope[name])
    text = stubgen.generate(fake)
    assert text.count("\ndef ") == len(MANIFEST)
