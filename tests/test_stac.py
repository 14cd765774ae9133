"""STAC search and asset signing against a loopback STAC API replaying real recorded replies.

The server (tests/stac_replay.py) replays Planetary Computer and Earth Search
response bodies recorded by the pystac-client test suite; every item olvanta
returns is checked against the recorded JSON, and pystac-client run against the
same server must return the same ids in the same order with the same requests.
All traffic stays on 127.0.0.1.
"""
import json
import threading
import time

import pytest

import olvanta
from conftest import data_path
from stac_replay import Reply, StacReplayServer, recorded_items

pystac_client = pytest.importorskip("pystac_client")

PC_SEARCH = "/pc/api/stac/v1/search"
ES_SEARCH = "/es/v1/search"
EMPTY_ES = "es_search_multi_collections_page2_empty.json"  # real recorded last page: no features, no next link
EMPTY_PC = "pc_search_get_ids_empty.json"
NAIP = ["pc_search_naip_limit10_page1.json", "pc_search_naip_limit10_page2.json", "pc_search_naip_limit10_page3.json"]
NAIP_PAGE3_NEXT = "next:naip:mt_m_4511352_sw_12_060_20231117_20240103"


@pytest.fixture
def server():
    s = StacReplayServer(data_path("stac"))
    yield s
    s.close()


def token_is(token):
    return lambda req: (req.json() or {}).get("token") == token


def as_tuple(d):
    return (d["id"], d["collection"], d["datetime"], d["bbox"], d["assets"])


def expected(server, *names):
    out = []
    for n in names:
        out += recorded_items(server.data_dir, n)
    return out


def pystac_ids(url, **kw):
    """Item ids from pystac-client's ItemSearch against `url` (POST, the same paging)."""
    from pystac_client import ItemSearch
    from pystac_client.stac_api_io import StacApiIO

    search = ItemSearch(url=url, method="POST", stac_io=StacApiIO(), max_items=100, **kw)
    return [i.id for i in search.items()]


def bodies(server):
    return [r.json() for r in server.requests()]


# ---- pagination over recorded pages ---------------------------------------------------

def test_pc_token_pagination_returns_every_recorded_item(server):
    server.route("POST", PC_SEARCH, EMPTY_PC, match=token_is(NAIP_PAGE3_NEXT))
    items = olvanta.stac_search(server.pc, collections=["naip"], limit=10)
    assert [as_tuple(d) for d in items] == expected(server, *NAIP)
    reqs = server.requests()
    assert [r.method for r in reqs] == ["POST"] * 4
    assert reqs[0].body == '{"collections":["naip"],"limit":10}'
    # Later requests carry exactly the bodies of the recorded next links.
    for req, name in zip(reqs[1:], NAIP):
        assert req.json() == next(l["body"] for l in server.page(name)["links"] if l["rel"] == "next")
    ours = bodies(server)
    server.clear()
    assert pystac_ids(server.pc + "/search", collections=["naip"], limit=10) == [d["id"] for d in items]
    assert bodies(server) == ours


ES_CASES = {
    # first request, the recorded pages it leads through, the unrecorded next body to end on an empty page
    "multi_collections_body_next": (
        dict(datetime="2023-10-08T00:00:00Z/2023-10-08T23:59:59Z", collections=["sentinel-2-l2a", "landsat-c2-l2"]),
        ["es_search_multi_collections_page1.json", EMPTY_ES],
    ),
    "s2c1_body_next_two_pages": (dict(collections=["sentinel-2-c1-l2a"]),
                                 ["es_search_s2c1_filter_page1.json", "es_search_s2c1_filter_page2.json"]),
    "copdem": (dict(collections=["cop-dem-glo-30"]), ["es_search_copdem_10items.json"]),
}


@pytest.mark.parametrize("case", sorted(ES_CASES))
def test_es_pagination_sends_the_next_key_of_the_link_body(server, case):
    kwargs, pages = ES_CASES[case]
    first = {k: v for k, v in kwargs.items()}
    server.route("POST", ES_SEARCH, pages[0], body=first)
    # The next link of the last recorded page leads to the recorded empty last page.
    last_next = next((l for l in server.page(pages[-1])["links"] if l["rel"] == "next"), None)
    if last_next is not None:
        server.route("POST", ES_SEARCH, EMPTY_ES, body=last_next["body"])
    items = olvanta.stac_search(server.es, **kwargs)
    assert [as_tuple(d) for d in items] == expected(server, *[p for p in pages if p != EMPTY_ES])
    reqs = server.requests()
    # Every follow-up body is the link body itself, with Earth Search's own "next" key.
    assert all("next" in r.json() for r in reqs[1:])
    assert len(reqs) == len([p for p in pages if p != EMPTY_ES]) + 1
    ours = bodies(server)
    server.clear()
    assert pystac_ids(server.es + "/search", **kwargs) == [d["id"] for d in items]
    assert bodies(server) == ours


def test_get_link_pagination_with_empty_last_page(server):
    server.route("POST", PC_SEARCH, "pc_items_landsat_c2_l2_get_next.json", body={"collections": ["landsat-c2-l2"]})
    nxt = server.page("pc_items_landsat_c2_l2_get_next.json")["links"]
    href = next(l["href"] for l in nxt if l["rel"] == "next")
    path, _, query = href[len(server.base):].partition("?")
    server.route("GET", path, EMPTY_PC, query=query)
    items = olvanta.stac_search(server.pc, collections=["landsat-c2-l2"])
    assert [as_tuple(d) for d in items] == expected(server, "pc_items_landsat_c2_l2_get_next.json")
    reqs = server.requests()
    assert [(r.method, r.path) for r in reqs] == [("POST", PC_SEARCH), ("GET", path)]
    assert reqs[1].query == "collections=landsat-c2-l2&token=next:landsat-c2-l2:LC09_L2SR_084056_20250722_02_T1"
    server.clear()
    assert pystac_ids(server.pc + "/search", collections=["landsat-c2-l2"]) == [d["id"] for d in items]
    assert [(r.method, r.path, r.query) for r in server.requests()] == [(r.method, r.path, r.query) for r in reqs]


def test_looping_pages_are_cut_at_one_hundred_items(server):
    # Page 3 links back to page 1: the search stops at the item cap, like pystac-client's max_items.
    server.route("POST", PC_SEARCH, NAIP[0], match=token_is(NAIP_PAGE3_NEXT))
    items = olvanta.stac_search(server.pc, collections=["naip"], limit=10)
    cycle = [t[0] for t in expected(server, *NAIP)]
    assert len(items) == 100
    assert [d["id"] for d in items] == (cycle * 4)[:100]
    assert len(server.requests()) == 10
    server.clear()
    assert pystac_ids(server.pc + "/search", collections=["naip"], limit=10) == [d["id"] for d in items]
    assert len(server.requests()) == 10


def test_next_link_to_the_same_page_stops_at_the_item_cap(server):
    page = server.page(NAIP[0])
    page["links"] = [dict(l, body={"collections": ["naip"], "limit": 10}) if l["rel"] == "next" else l
                     for l in page["links"]]
    server.route("POST", PC_SEARCH, Reply(200, json.dumps(page)))
    items = olvanta.stac_search(server.pc, collections=["naip"], limit=10)
    ids = [t[0] for t in expected(server, NAIP[0])]
    assert [d["id"] for d in items] == ids * 10
    assert len(server.requests()) == 10


def test_empty_page_linking_to_itself_ends_the_search(server):
    page = server.page(EMPTY_ES)
    page["links"].append({"rel": "next", "href": server.es + "/search", "method": "POST",
                          "body": {"next": "again"}})
    server.route("POST", ES_SEARCH, Reply(200, json.dumps(page)), body={"next": "again"})
    server.route("POST", ES_SEARCH, "es_search_copdem_limit1.json", body={"collections": ["x"]})
    server.route("POST", ES_SEARCH, Reply(200, json.dumps(page)),
                 match=lambda r: "next" in r.json() and r.json() != {"next": "again"})
    items = olvanta.stac_search(server.es, collections=["x"])
    assert [d["id"] for d in items] == [t[0] for t in expected(server, "es_search_copdem_limit1.json")]
    assert len(server.requests()) == 2


SINGLE_PAGES = [
    "pc_search_naip_intersects_42items_nonext.json",
    "pc_search_sentinel2_l2a_datetime_33items_nonext.json",
    "pc_search_ids_1item.json",
    "pc_search_get_ids_aster_1item.json",
    "pc_search_naip_limit1.json",
    "es_search_copdem_limit1.json",
    "es_v0_search_s2_cogs_limit1.json",
]


@pytest.mark.parametrize("name", SINGLE_PAGES)
def test_every_recorded_page_reads_with_its_ids_dates_boxes_and_hrefs(server, name):
    server.route("POST", PC_SEARCH, name)
    server.route("POST", PC_SEARCH, EMPTY_PC, match=lambda r: "token" in r.json())
    server.route("POST", ES_SEARCH, name)
    server.route("POST", ES_SEARCH, EMPTY_ES, match=lambda r: "next" in r.json())
    server.route("POST", "/es/v0/search", EMPTY_ES, match=lambda r: "page" in r.json())
    url = server.es if name.startswith("es_") else server.pc
    items = olvanta.stac_search(url)
    want = expected(server, name)
    assert [as_tuple(d) for d in items] == want
    assert all(list(d) == ["id", "collection", "datetime", "bbox", "assets"] for d in items)
    assert all(isinstance(v, float) for d in items for v in d["bbox"] or [])


def test_page_without_assets_fails_with_missing_field(server):
    server.route("POST", ES_SEARCH, "es_search_fields_exclude.json")
    with pytest.raises(ValueError, match=r"^network error: parsing STAC response: missing field `assets` at features\[0\]$"):
        olvanta.stac_search(server.es)


# ---- request bodies and catalogue texts ---------------------------------------------------

def test_request_body_has_fields_in_order_and_normalised_datetime(server):
    server.route("POST", PC_SEARCH, EMPTY_PC)
    assert olvanta.stac_search(server.pc, bbox=(-1.5, 2, 3.25, 4.0), datetime="2024-06-01/..",
                               collections=("naip", "sentinel-2-l2a"), limit=5) == []
    assert server.requests()[0].body == ('{"bbox":[-1.5,2.0,3.25,4.0],"datetime":"2024-06-01T00:00:00Z/..",'
                                         '"collections":["naip","sentinel-2-l2a"],"limit":5}')
    server.clear()
    olvanta.stac_search(server.pc)
    assert server.requests()[0].body == "{}"


@pytest.mark.parametrize("text", ["{pc}", "{pc}/", "{pc}/search", "{pc}/search//", "{upper}"])
def test_custom_catalogue_urls_reach_the_search_path(server, text):
    server.route("POST", PC_SEARCH, EMPTY_PC)
    # Scheme and host are case-insensitive; the path is sent as given.
    url = text.format(pc=server.pc, upper=server.pc.replace("http://", "HTTP://"))
    assert olvanta.stac_search(url) == []
    assert [r.path for r in server.requests()] == [PC_SEARCH]


def test_custom_catalogue_paths_keep_their_case(server):
    server.route("POST", PC_SEARCH, EMPTY_PC)
    server.clear()
    with pytest.raises(ValueError, match="^network error: STAC search returned HTTP 404 Not Found: "):
        olvanta.stac_search(server.pc.replace("/api/", "/API/"))
    assert [r.path for r in server.requests()] == [PC_SEARCH.replace("/api/", "/API/")]


@pytest.mark.parametrize("text", ["not a url", "ftp://127.0.0.1/stac", "127.0.0.1:1/stac", ""])
def test_catalogue_texts_that_are_not_urls_fail_without_traffic(text):
    with pytest.raises(ValueError, match=r"^network error: STAC search request failed: not an http\(s\) URL: "):
        olvanta.stac_search(text)


# ---- failures ---------------------------------------------------------------------------------

def test_server_errors_are_retried_after_half_one_and_two_seconds(server):
    calls = []

    def flaky(req):
        calls.append(req)
        return Reply(503, "busy") if len(calls) < 4 else server.recorded_reply(NAIP[0])

    server.route("POST", PC_SEARCH, flaky, body={"collections": ["naip"]})
    server.route("POST", PC_SEARCH, EMPTY_PC, match=lambda r: "token" in r.json())
    items = olvanta.stac_search(server.pc, collections=["naip"])
    assert [as_tuple(d) for d in items] == expected(server, NAIP[0])
    t = [r.at for r in calls]
    gaps = [b - a for a, b in zip(t, t[1:])]
    assert len(calls) == 4
    for gap, wait in zip(gaps, [0.5, 1.0, 2.0]):
        assert gap >= wait - 0.02


@pytest.mark.parametrize("status,reason", [(400, "Bad Request"), (404, "Not Found"), (422, "Unprocessable Entity")])
def test_client_errors_are_not_retried(server, status, reason):
    server.route("POST", PC_SEARCH, Reply(status, '{"code":"BadRequest"}' + "x" * 600, "application/json"))
    with pytest.raises(ValueError) as e:
        olvanta.stac_search(server.pc)
    assert str(e.value) == f'network error: STAC search returned HTTP {status} {reason}: {{"code":"BadRequest"}}' + "x" * 479
    assert len(server.requests()) == 1


def _huge_page(n):
    feats = ",".join(json.dumps({"type": "Feature", "id": f"i{k}", "properties": {}, "assets": {}}) for k in range(n))
    return '{"type":"FeatureCollection","features":[' + feats + "]}"


BAD_REPLIES = {
    "html": (Reply(200, "<html><body>502 Bad Gateway</body></html>", "text/html"),
             "network error: parsing STAC response: parse error at line 1, column 1"),
    "empty": (Reply(200, ""), "network error: parsing STAC response: parse error"),
    "array": (Reply(200, "[1, 2]"), "network error: parsing STAC response: invalid type: expected an object"),
    "features_not_list": (Reply(200, '{"type":"FeatureCollection","features":{"a":1}}'),
                          "network error: parsing STAC response: invalid type for `features`"),
    "item_id_number": (Reply(200, '{"type":"FeatureCollection","features":[{"type":"Feature","id":1,'
                                  '"properties":{},"assets":{}}]}'),
                       "network error: parsing STAC response: invalid type for `id` at features[0]"),
    "next_without_href": (Reply(200, '{"type":"FeatureCollection","features":[],"links":[{"rel":"next"}]}'),
                          "network error: parsing STAC response: missing field `href` at links[0]"),
    "deep_nesting": (Reply(200, '{"type":"F","features":[],"context":' + "[" * 5000 + "]" * 5000 + "}"),
                     "network error: parsing STAC response: JSON nesting deeper than 512 levels"),
    "huge_unterminated_string": (Reply(200, '{"type":"' + "a" * 20_000_000),
                                 "network error: parsing STAC response: parse error"),
}


@pytest.mark.parametrize("case", sorted(BAD_REPLIES))
def test_bad_replies_end_the_search_with_the_parse_error(server, case):
    reply, prefix = BAD_REPLIES[case]
    server.route("POST", PC_SEARCH, reply)
    with pytest.raises(ValueError) as e:
        olvanta.stac_search(server.pc)
    assert str(e.value).startswith(prefix), str(e.value)[:300]
    assert len(str(e.value)) < 1200
    assert len(server.requests()) == 1


def test_truncated_json_from_a_recorded_page(server):
    server.route("POST", PC_SEARCH, Reply(200, server.body(NAIP[0])[:5000]))
    with pytest.raises(ValueError, match=r"^network error: parsing STAC response: parse error at line 1, column 5001"):
        olvanta.stac_search(server.pc)


def test_connection_cut_mid_body_is_retried_as_a_transport_failure(server):
    body = server.body(NAIP[0])
    server.route("POST", PC_SEARCH, Reply(200, body[:3000], headers={"Content-Length": len(body), "Connection": "close"}))
    with pytest.raises(ValueError, match=r"^network error: STAC search request failed: "):
        olvanta.stac_search(server.pc)
    assert len(server.requests()) == 4


def test_huge_page_is_read_and_cut_to_one_hundred_items(server):
    server.route("POST", PC_SEARCH, Reply(200, _huge_page(150_000)))
    items = olvanta.stac_search(server.pc)
    assert [d["id"] for d in items] == [f"i{k}" for k in range(100)]
    assert items[0] == {"id": "i0", "collection": None, "datetime": None, "bbox": None, "assets": {}}


def test_unknown_link_method_is_followed_with_get(server):
    page = server.page(NAIP[0])
    for l in page["links"]:
        if l["rel"] == "next":
            l.update(method="PATCH", href=server.pc + "/items-next?p=2")
    server.route("POST", PC_SEARCH, Reply(200, json.dumps(page)))
    server.route("GET", "/pc/api/stac/v1/items-next", EMPTY_PC, query="p=2")
    items = olvanta.stac_search(server.pc)
    assert len(items) == 10
    assert [(r.method, r.path) for r in server.requests()] == [("POST", PC_SEARCH), ("GET", "/pc/api/stac/v1/items-next")]


# ---- arguments ---------------------------------------------------------------------------------

@pytest.mark.parametrize("kwargs,exc,word", [
    (dict(bbox=(1, 2, 3)), TypeError, "bbox"),
    (dict(bbox=(1, 2, 3, 4, 5)), TypeError, "bbox"),
    (dict(bbox=(1, 2, "x", 4)), TypeError, "bbox"),
    (dict(bbox="1,2,3,4"), TypeError, "bbox"),
    (dict(collections="naip"), TypeError, "collections"),
    (dict(collections=["naip", 3]), TypeError, "collections"),
    (dict(collections=5), TypeError, "collections"),
    (dict(datetime=2024), TypeError, "datetime"),
    (dict(limit=-1), OverflowError, "limit"),
    (dict(limit=2**32), OverflowError, "limit"),
    (dict(limit=1.5), TypeError, "limit"),
])
def test_bad_arguments_raise_before_any_request(server, kwargs, exc, word):
    with pytest.raises(exc, match=word):
        olvanta.stac_search(server.pc, **kwargs)
    assert server.requests() == []


def test_catalogue_must_be_text():
    with pytest.raises(TypeError, match="catalog"):
        olvanta.stac_search(3)
    with pytest.raises(TypeError, match="collection"):
        olvanta.stac_sign_href("https://a/c/x.tif", None, catalog="es")


def test_limit_accepts_the_full_32_bit_range(server):
    server.route("POST", PC_SEARCH, EMPTY_PC)
    olvanta.stac_search(server.pc, limit=2**32 - 1, bbox=[0, 0, 1, 1])
    assert server.requests()[0].json() == {"bbox": [0.0, 0.0, 1.0, 1.0], "limit": 2**32 - 1}


# ---- signing from Python (catalogues that need none) ---------------------------------------------

@pytest.mark.parametrize("catalog", ["es", "Earth-Search", "{base}"])
def test_sign_href_off_the_planetary_computer_returns_the_href(server, catalog):
    href = "https://sentinel2l2a01.blob.core.windows.net/sentinel2-l2/33/X/XG/2021/06/10/B02.tif?a=1&b=#x"
    assert olvanta.stac_sign_href(href, "sentinel-2-l2a", catalog=catalog.format(base=server.pc)) == href
    assert server.requests() == []


# ---- the interpreter lock -------------------------------------------------------------------------

def test_search_releases_the_interpreter_lock(server):
    def slow(req):
        time.sleep(0.6)
        return server.recorded_reply(EMPTY_PC)

    server.route("POST", PC_SEARCH, slow)
    ticks = []
    done = threading.Event()
    t = threading.Thread(target=lambda: (olvanta.stac_search(server.pc), done.set()))
    t.start()
    while not done.is_set():
        ticks.append(time.monotonic())
        time.sleep(0.01)
    t.join()
    start = server.requests()[0].at
    # The main thread kept running while the reply was being held back.
    assert sum(start + 0.05 < x < start + 0.55 for x in ticks) >= 10
