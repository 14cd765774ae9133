"""Benchmark runner: `python bench/run.py [family ...] [--input tujunga|large] [--repeat N]`.

Each bench/bench_<family>.py defines run(inputs, repeat), which calls
common.report() for each case. Ratios are peer time / olvanta time (higher is
better for olvanta); peak is the resident memory a call adds.
"""
import argparse
import importlib
import pathlib
import sys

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
