"""STAC search benchmark: paged searches against a loopback STAC API, olvanta vs pystac-client.

The server runs in a child process (so neither client shares an interpreter
with it) and serves an endless chain of Planetary Computer search pages built
from real recorded items ($OLVANTA_DATA/stac), each page linking to the next
with a POST body carrying a token, like the Planetary Computer does. Item ids
get the page number appended so every item is distinct.

One timed run is three searches of 100 items each (the item cap of
olvanta.stac_search), 300 items in all. Both clients must return the same ids
and send the same number of requests; the request counts are printed.
"""
import json
import multiprocessing as mp
import pathlib
import sys

import common

HERE = pathlib.Path(__file__).resolve().parent
TESTS = HERE.parent / "tests"

# (case, recorded pages whose items fill the chain, page size)
CASES = [
    ("stac_search naip 3x100 (10/page)", ["pc_search_naip_limit10_page1.json", "pc_search_naip_limit10_page2.json",
                                          "pc_search_naip_limit10_page3.json"], 10),
    ("stac_search s2-l2a 3x100 (33/page)", ["pc_search_sentinel2_l2a_datetime_33items_nonext.json"], 33),
]
SEARCHES = 3
PAGES = 12  # pages in the chain; enough for 100 items at 10 per page


def _serve(conn, data_dir, sources, per_page):
    sys.path.insert(0, str(TESTS))
    from stac_replay import Reply, StacReplayServer

    s = StacReplayServer(data_dir)
    items = []
    for name in sources:
        items += json.loads((s.data_dir / name).read_text())["features"]
    url = s.pc + "/search"
    pages = []
    for n in range(PAGES):
        feats = []
        for k in range(per_page):
            f = dict(items[(n * per_page + k) % len(items)])
            f["id"] = f"{f['id']}-{n}"
            feats.append(f)
        body = {"collections": ["bench"], "limit": per_page, "token": f"bench:{n + 1}"}
        links = [{"rel": "next", "type": "application/geo+json", "method": "POST", "href": url, "body": body}]
        pages.append(json.dumps({"type": "FeatureCollection", "features": feats, "links": links}).encode())

    def page(req):
        token = (req.json() or {}).get("token")
        n = int(token.split(":")[1]) if token else 0
        return Reply(200, pages[n] if n < PAGES else b'{"type":"FeatureCollection","features":[],"links":[]}')

    s.route("POST", "/pc/api/stac/v1/search", page)
    s.route("GET", "/count", lambda req: Reply(200, str(len(s.requests("POST")))))
    s.route("POST", "/reset", lambda req: (s.clear(), Reply(200, "0"))[1])
    conn.send(s.base)
    conn.recv()
    s.close()


def run(inputs, repeat):
    import urllib.request

    import olvanta
    from pystac_client import ItemSearch
    from pystac_client.stac_api_io import StacApiIO

    data_dir = common.DATA / "stac"
    for case, sources, per_page in CASES:
        parent, child = mp.Pipe()
        proc = mp.get_context("spawn").Process(target=_serve, args=(child, str(data_dir), sources, per_page))
        proc.start()
        try:
            base = parent.recv()
            catalog = base + "/pc/api/stac/v1"
            io = StacApiIO()

            def ours():
                return [olvanta.stac_search(catalog, collections=["bench"], limit=per_page) for _ in range(SEARCHES)]

            def peer_dicts():
                return [list(ItemSearch(url=catalog + "/search", method="POST", collections=["bench"], limit=per_page,
                                        max_items=100, stac_io=io).items_as_dicts()) for _ in range(SEARCHES)]

            def peer_items():
                return [list(ItemSearch(url=catalog + "/search", method="POST", collections=["bench"], limit=per_page,
                                        max_items=100, stac_io=io).items()) for _ in range(SEARCHES)]

            def requests_of(fn):
                urllib.request.urlopen(urllib.request.Request(base + "/reset", data=b"", method="POST")).read()
                out = fn()
                return out, int(urllib.request.urlopen(base + "/count").read())

            a, na = requests_of(ours)
            b, nb = requests_of(peer_dicts)
            c, nc = requests_of(peer_items)
            ids = [[d["id"] for d in s] for s in a]
            assert ids == [[d["id"] for d in s] for s in b] == [[i.id for i in s] for s in c], "different items"
            assert sum(map(len, a)) == SEARCHES * 100
            print(f"  {case}: {sum(map(len, a))} items; requests olvanta {na}, pystac-client {nb} / {nc}")
            common.report(case, "loopback", ours,
                          {"pystac-client dicts": peer_dicts, "pystac-client Items": peer_items}, repeat)
        finally:
            parent.send("stop")
            proc.join()
