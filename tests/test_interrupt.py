"""Ctrl-C stops long calls: KeyboardInterrupt soon after SIGINT, nothing kept, module usable.

Each case runs in its own interpreter: a timer thread sends SIGINT to the
process 0.4 s into a call that would run for many seconds; the call must
raise KeyboardInterrupt, and the same function on a small grid must then
give the same bytes as before. The latency bound is loose (the machine is
shared); the uninterrupted calls take far longer than the bound.
"""
import json
import os
import subprocess
import sys

import pytest

RUNNER = r"""
import json, os, resource, signal, socket, sys, threading, time
import numpy as np
import olvanta

case = sys.argv[1]
rng = np.random.default_rng(3)
small = rng.random((60, 70)) * 100

def big(n):
    y, x = np.mgrid[0:n, 0:n]
    return 500 + 80 * np.sin(x / 37.0) * np.cos(y / 23.0) + 5 * rng.random((n, n))

calls = {
    "fill": (lambda d: olvanta.priority_flood_fill(d), lambda: big(6000)),
    "fill_relaxation": (lambda d: olvanta.fill_depressions(d), lambda: big(6000)),
    "focal_median": (lambda d: olvanta.focal_median(d, radius=40), lambda: big(3000)),
    "horizon": (lambda d: olvanta.sky_view_factor_compute(d, directions=256, radius=400), lambda: big(2500)),
    "relief": (lambda d: olvanta.relief_compute(d, shadows=True, ambient=True), lambda: big(5000)),
}

def stalling_server():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(8)
    held = []
    def serve():
        while True:
            c, _ = s.accept()
            held.append(c)  # never answers
    threading.Thread(target=serve, daemon=True).start()
    return f"http://127.0.0.1:{s.getsockname()[1]}/a.tif"

if case == "cog":
    url = stalling_server()
    run, make = (lambda d: olvanta.cog_info(url)), (lambda: None)
    check = None
else:
    run, make = calls[case]
    check = run(small)  # the result before any interrupt

data = make()
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

report = {"latency": [], "rss": []}
for attempt in range(2):
    sent = []
    def fire():
        time.sleep(0.4)
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=fire).start()
    try:
        run(data)
        report["finished"] = True
        break
    except KeyboardInterrupt:
        report["latency"].append(time.monotonic() - sent[0])
    report["rss"].append(rss())
if check is not None:
    again = run(small)
    parts = lambda r: r if isinstance(r, tuple) else (r,)
    report["same"] = all(np.array_equal(a, b, equal_nan=True) if isinstance(a, np.ndarray) else a == b
                         for a, b in zip(parts(check), parts(again)))
json.dump(report, sys.stdout)
"""


@pytest.mark.parametrize("case", ["fill", "fill_relaxation", "focal_median", "horizon", "relief", "cog"])
def test_ctrl_c_stops_a_long_call(case):
    p = subprocess.run([sys.executable, "-c", RUNNER, case], capture_output=True, text=True, timeout=300)
    assert p.returncode == 0, p.stderr[-2000:]
    report = json.loads(p.stdout)
    assert "finished" not in report, f"{case} ran to the end: it was never stopped"
    assert len(report["latency"]) == 2
    assert max(report["latency"]) < 2.0, report  # about 0.05 s on an idle machine
    if "same" in report:
        assert report["same"], "results after an interrupt differ from those before"
    # The second interrupted call leaves no more memory held than the first.
    r1, r2 = report["rss"]
    assert r2 - r1 < 64 << 20, report
