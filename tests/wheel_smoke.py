"""The installed wheel on its own: run by `make check-wheel` in a fresh venv.

Imports the module from the venv (not from the source tree), computes, finds
the stub package beside it, and checks that TBB, libcurl and libdeflate are
loaded from the wheel's own copies (olvanta.libs), not from the system.
"""
import os
import pathlib
import subprocess
import sys
import sysconfig

import numpy as np

import olvanta

site = pathlib.Path(sysconfig.get_paths()["platlib"])
module = pathlib.Path(olvanta.__file__)
assert module.parent == site, f"imported {module}, not the wheel's module in {site}"

dem = np.add.outer(np.arange(50.0), np.arange(60.0)) * 2.0
slope = olvanta.slope(dem, cell_size=1.0)
assert np.isnan(slope[0, 0]) and abs(slope[10, 10] - np.degrees(np.arctan(np.hypot(2.0, 2.0)))) < 1e-9
assert olvanta.flow_direction_d8(dem).dtype == np.uint8

stub = site / "olvanta-stubs" / "__init__.pyi"
assert stub.is_file() and "def slope(" in stub.read_text(), f"no stubs at {stub}"

ldd = subprocess.run(["ldd", str(module)], capture_output=True, text=True, check=True).stdout
for lib in ("libtbb", "libcurl", "libdeflate"):
    lines = [l for l in ldd.splitlines() if lib in l]
    assert lines and all("olvanta.libs" in l for l in lines), f"{lib} not from the wheel:\n{ldd}"
print(f"wheel ok: {module.name}, {len(os.listdir(site / 'olvanta.libs'))} bundled libraries")
