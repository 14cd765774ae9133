"""Benchmark runner: `python bench/run.py [family ...] [--input tujunga|large] [--repeat N]`.

Each bench/bench_<family>.py defines run(inputs, repeat), which calls
common.report() for each case. Ratios are peer time / olvanta time (higher is
better for olvanta); peak is the resident memory a call adds.
"""
import argparse
import importlib
import os
import pathlib
import sys

# Peers built with OpenMP (TopoToolbox) otherwise leave their worker threads
# spinning after each call, taking a core from whatever is timed next on a
# small machine. Passive waiting sends idle threads to sleep; it does not
# change how fast a peer's own parallel loops run.
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))


def main():
    families = sorted(p.stem[len("bench_"):] for p in HERE.glob("bench_*.py"))
    ap = argparse.ArgumentParser()
    ap.add_argument("family", nargs="*", help=f"any of {families} (default: all)")
    ap.add_argument("--input", action="append", choices=["tujunga", "large"])
    ap.add_argument("--repeat", type=int, default=5)
    a = ap.parse_args()
    inputs = a.input or ["tujunga", "large"]
    for fam in a.family or families:
        print(f"== {fam}")
        importlib.import_module(f"bench_{fam}").run(inputs, a.repeat)


if __name__ == "__main__":
    main()
