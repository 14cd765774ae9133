"""Run-time choice of vector instructions: every copy gives the same bytes.

The module picks its AVX2 or AVX-512 row loops at import; OLVANTA_SIMD pins
the choice. Each pinned target runs in its own interpreter over every
function that takes grids only (so functions added later are covered too),
and the digests of the results must agree byte for byte.
"""
import json
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

DIGEST = os.path.join(HERE, "digest_functions.py")


def cpu_flags():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    return set(line.split(":", 1)[1].split())
    except OSError:
        pass
    return set()


def targets():
    flags = cpu_flags()
    t = ["baseline"]
    if {"avx2", "bmi2", "movbe"} <= flags:
        t.append("avx2")
    if {"avx512f", "avx512bw", "avx512dq", "avx512vl", "avx512cd"} <= flags:
        t.append("avx512")
    return t


def run_pinned(target):
    env = dict(os.environ, OLVANTA_SIMD=target)
    p = subprocess.run([sys.executable, DIGEST], env=env, capture_output=True, text=True, timeout=600)
    assert p.returncode == 0, p.stderr
    return json.loads(p.stdout)


def test_every_target_gives_the_same_bytes():
    ts = targets()
    if len(ts) == 1:
        pytest.skip("this processor has no AVX2: only the baseline copy can run")
    results = {t: run_pinned(t) for t in ts}
    base = results["baseline"]
    assert len(base) >= 40  # the grid-only functions all ran
    for t in ts[1:]:
        differ = sorted(n for n in base if results[t].get(n) != base[n])
        assert not differ, f"{t} differs from the baseline in {differ}"


@pytest.mark.parametrize("value, message", [
    ("sse9", 'OLVANTA_SIMD must be "baseline", "avx2", "avx512" or "best", not "sse9"'),
])
def test_a_bad_pin_fails_the_import_naming_the_variable(value, message):
    env = dict(os.environ, OLVANTA_SIMD=value)
    p = subprocess.run([sys.executable, "-c", "import olvanta"], env=env, capture_output=True, text=True, timeout=120)
    assert p.returncode != 0
    assert "ImportError" in p.stderr and message in p.stderr


def test_pinning_a_missing_target_is_refused():
    missing = [t for t in ("avx2", "avx512") if t not in targets()]
    if not missing:
        pytest.skip("this processor has every target")
    env = dict(os.environ, OLVANTA_SIMD=missing[-1])
    p = subprocess.run([sys.executable, "-c", "import olvanta"], env=env, capture_output=True, text=True, timeout=120)
    assert p.returncode != 0 and "lacks" in p.stderr
