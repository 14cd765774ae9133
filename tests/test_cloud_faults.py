"""COG reading against a fault-injecting loopback server, and hand-made TIFFs.

The server (Python http.server in a thread of this process) also proves that
the cloud functions release the interpreter lock: it could not answer a
single request while a call held it.
"""
import struct

import numpy as np
import pytest

import olvanta
import tiff_builder as tb
from cloud_servers import FaultServer, free_port


@pytest.fixture(scope="module")
def server():
    s = FaultServer()
    yield s
    s.close()


@pytest.fixture(autouse=True)
def healthy(server):
    server.reset(None)
    yield
    server.reset(None)


def image(rows, cols, seed=0):
    rng = np.random.default_rng(seed)
    return rng.integers(0, 256, size=(rows, cols), dtype=np.uint8)


def publish(server, name, data):
    server.files[name] = data
    return server.url(name)


@pytest.fixture(scope="module")
def tiled(server):
    """A 96 x 80 uint8 image in 32 x 32 tiles (3 x 3 tiles), directory after the data."""
    a = image(80, 96)
    data = tb.build([tb.Ifd(96, 80, (32, 32), tb.uint8_tiles(a, (32, 32)))])
    return publish(server, "tiled.tif", data), a, data


def ranges(server):
    return [(m, r) for m, _, r in server.requests]


# ---- hand-made files read right ------------------------------------------------

def test_hand_made_tiff_reads_exactly(server, tiled):
    url, a, _ = tiled
    arr, meta = olvanta.cog_fetch_full(url)
    np.testing.assert_array_equal(arr, a.astype(np.float64))
    assert meta["transform"] == (0.0, 1.0, 0.0, 0.0, 0.0, -1.0)
    assert meta["crs"] is None and meta["nodata"] is None
    # A window straddling four tiles, in the default (0, 0, 1, -1) transform.
    part, meta = olvanta.cog_fetch(url, (30.5, -40.5, 70.2, -20.1))
    np.testing.assert_array_equal(part, a[20:41, 30:71].astype(np.float64))
    assert meta["transform"] == (30.0, 1.0, 0.0, -20.0, 0.0, -1.0)


def test_request_counts_are_pinned(server, tiled):
    url, _, data = tiled
    server.reset()
    olvanta.cog_info(url)
    assert ranges(server) == [("HEAD", None), ("GET", f"bytes=0-{len(data) - 1}")]
    server.reset()
    olvanta.cog_fetch(url, (1.5, -2.5, 3.5, -1.5))  # inside tile 0
    assert ranges(server)[2:] == [("GET", "bytes=8-1031")]
    assert len(server.requests) == 3
    server.reset()
    olvanta.cog_fetch_full(url)  # nine adjacent tiles: one coalesced request
    assert len(server.requests) == 3
    assert ranges(server)[2] == ("GET", f"bytes=8-{8 + 9 * 1024 - 1}")


def test_batches_of_sixteen_tiles(server):
    # 5 x 4 tiles of 16 x 16 = 20 tiles: two batches, each one coalesced request.
    a = image(64, 80, seed=3)
    url = publish(server, "twenty.tif", tb.build([tb.Ifd(80, 64, (16, 16), tb.uint8_tiles(a, (16, 16)))]))
    server.reset()
    arr, _ = olvanta.cog_fetch_full(url)
    np.testing.assert_array_equal(arr, a.astype(np.float64))
    gets = [r for m, r in ranges(server)[2:]]
    assert gets == [f"bytes=8-{8 + 16 * 256 - 1}", f"bytes={8 + 16 * 256}-{8 + 20 * 256 - 1}"]


def test_small_file_header_request_is_clipped(server):
    data = tb.build([tb.Ifd(16, 16, (16, 16), [bytes(256)])], size=10000)
    url = publish(server, "ten_thousand.tif", data)
    server.reset()
    olvanta.cog_info(url)
    assert ranges(server)[1] == ("GET", "bytes=0-9999")


def test_head_without_content_length(server, tiled):
    url, a, _ = tiled
    server.reset("no_length")
    arr, _ = olvanta.cog_fetch_full(url)
    np.testing.assert_array_equal(arr, a.astype(np.float64))
    assert ranges(server)[1] == ("GET", "bytes=0-65535")


def test_directory_straddling_the_header(server):
    a = image(16, 16, seed=1)
    ifd = tb.Ifd(16, 16, (16, 16), tb.uint8_tiles(a, (16, 16)))
    ifd.offset = 65000
    data = tb.build([ifd], size=100000)
    url = publish(server, "straddle.tif", data)
    server.reset()
    arr, _ = olvanta.cog_fetch_full(url)
    np.testing.assert_array_equal(arr, a.astype(np.float64))
    assert ranges(server)[1:3] == [("GET", "bytes=0-65535"), ("GET", "bytes=65536-69095")]


def test_directory_at_the_end_of_a_small_file_sends_no_empty_range(server):
    # The directory block and its values end the file inside the first 64 KiB:
    # the 4096-byte rule would ask for zero bytes past the header.
    a = image(16, 16, seed=2)
    data = tb.build([tb.Ifd(16, 16, (16, 16), tb.uint8_tiles(a, (16, 16)))])
    url = publish(server, "tail.tif", data)
    server.reset()
    arr, _ = olvanta.cog_fetch_full(url)
    np.testing.assert_array_equal(arr, a.astype(np.float64))
    assert len(server.requests) == 3
    for _, r in ranges(server)[1:]:
        lo, hi = map(int, r.split("=")[1].split("-"))
        assert lo <= hi


def test_mask_directories_are_not_overviews(server):
    a = image(64, 64, seed=4)
    o = a[::2, ::2].copy()
    mask = np.full((64, 64), 255, dtype=np.uint8)
    ifds = [tb.Ifd(64, 64, (32, 32), tb.uint8_tiles(a, (32, 32))),
            tb.Ifd(64, 64, (32, 32), tb.uint8_tiles(mask, (32, 32)), subfile_type=4),
            tb.Ifd(32, 32, (32, 32), tb.uint8_tiles(o, (32, 32)), subfile_type=1),
            tb.Ifd(32, 32, (32, 32), tb.uint8_tiles(mask[::2, ::2].copy(), (32, 32)), subfile_type=5)]
    url = publish(server, "masked.tif", tb.build(ifds))
    assert olvanta.cog_info(url)["num_overviews"] == 1
    arr, meta = olvanta.cog_fetch_full(url, overview=1)
    np.testing.assert_array_equal(arr, o.astype(np.float64))
    assert meta["transform"] == (0.0, 2.0, 0.0, 0.0, 0.0, -2.0)
    with pytest.raises(ValueError, match=r"IFD index 2 out of range \(have 2\)"):
        olvanta.cog_fetch_full(url, overview=2)


def test_geotiff_keys_and_pixel_is_point(server):
    a = image(10, 10, seed=5)
    geo = [(33550, tb.DOUBLE, [10.0, 10.0, 0.0]), (33922, tb.DOUBLE, [0, 0, 0, 500000.0, 4000000.0, 0]),
           (34735, tb.SHORT, [1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 2, 3072, 0, 1, 32633]),
           (42113, tb.ASCII, b" -9999 \0")]
    url = publish(server, "point.tif", tb.build([tb.Ifd(10, 10, (16, 16), tb.uint8_tiles(a, (16, 16)), extra=geo)]))
    info = olvanta.cog_info(url)
    assert info["transform"] == (499995.0, 10.0, 0.0, 4000005.0, 0.0, -10.0)
    assert info["crs"] == "EPSG:32633"
    assert info["nodata"] == -9999.0
    # The same keys marked PixelIsArea keep the tie point as the corner.
    geo[2] = (34735, tb.SHORT, [1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32633])
    url = publish(server, "area.tif", tb.build([tb.Ifd(10, 10, (16, 16), tb.uint8_tiles(a, (16, 16)), extra=geo)]))
    assert olvanta.cog_info(url)["transform"] == (500000.0, 10.0, 0.0, 4000000.0, 0.0, -10.0)


# ---- malformed files -------------------------------------------------------------

def test_looping_directory_chain_is_refused(server):
    ifd = tb.Ifd(16, 16, (16, 16), [bytes(256)])
    data = tb.build([ifd])
    ifd_offset = struct.unpack("<I", data[4:8])[0]
    n = struct.unpack("<H", data[ifd_offset:ifd_offset + 2])[0]
    looped = bytearray(data)
    looped[ifd_offset + 2 + 12 * n:ifd_offset + 6 + 12 * n] = struct.pack("<I", ifd_offset)
    url = publish(server, "loop.tif", bytes(looped))
    with pytest.raises(ValueError) as e:
        olvanta.cog_info(url)
    assert str(e.value) == f"invalid TIFF: IFD chain loops back to offset {ifd_offset}"


@pytest.mark.parametrize("data, message", [
    (b"II*\0", "invalid TIFF: header too short"),
    (b"IM*\0\x08\0\0\0", "invalid TIFF: invalid byte order marker"),
    (b"II+\0\x08\0\0\0\x10\0\0\0", "invalid TIFF: expected magic 42, got 43"),
    (b"II*\0\0\0\0\0", "no IFD entries found in TIFF"),
    (b"II*\0\x08\0\0\0\x05", "invalid TIFF: IFD too short"),
    (b"II*\0\x08\0\0\0\x05\0" + bytes(20), "invalid TIFF: IFD needs 66 bytes but only 22 available"),
    (b"II*\0\xff\xff\0\0", "invalid TIFF: IFD too short"),  # directory beyond the end of the file
])
def test_malformed_headers(server, data, message):
    url = publish(server, "bad.tif", data)
    with pytest.raises(ValueError) as e:
        olvanta.cog_info(url)
    assert str(e.value) == message


def test_zero_tile_width_is_reported(server):
    ifd = tb.Ifd(16, 16, (0, 16), [bytes(256)])
    url = publish(server, "zero.tif", tb.build([ifd]))
    with pytest.raises(ValueError) as e:
        olvanta.cog_fetch_full(url)
    assert str(e.value) == "invalid TIFF: tile width or height is 0"


def test_tile_running_past_the_end_of_the_file(server):
    # The last tile declares 4096 bytes but the file ends 1024 bytes after its start.
    a = image(32, 64, seed=7)
    ifd = tb.Ifd(64, 32, (32, 32), tb.uint8_tiles(a, (32, 32)))
    ifd.byte_counts = [1024, 4096]
    ifd.offset = 8 + 2 * 1024 + 1000  # directory beyond the tile data, file cut right after its values
    data = tb.build([ifd])
    url = publish(server, "past_end.tif", data)
    with pytest.raises(ValueError) as e:
        olvanta.cog_fetch_full(url)
    assert str(e.value).startswith("network error: short response")
    with pytest.raises(ValueError) as e:
        olvanta.cog_fetch(url, (40.5, -10.5, 50.5, -1.5))
    assert str(e.value).startswith("decompression failed: tile decode produced ")


@pytest.mark.parametrize("short, message", [
    (1, "decompression failed: raw data length 511 not aligned to element size 2"),
    (2, "decompression failed: tile decode produced 255 samples, expected 256 (bps=16 sf=1 tw=16 th=16 raw_len=510)"),
])
def test_tile_shorter_than_its_size(server, short, message):
    url = publish(server, f"short{short}.tif", tb.build([tb.Ifd(16, 16, (16, 16), [bytes(512 - short)], bits=16)]))
    with pytest.raises(ValueError) as e:
        olvanta.cog_fetch_full(url)
    assert str(e.value) == message


# ---- transport faults --------------------------------------------------------------

def test_connection_refused():
    url = f"http://127.0.0.1:{free_port()}/x.tif"
    with pytest.raises(ValueError) as e:
        olvanta.cog_info(url)
    assert str(e.value).startswith("HTTP error: Couldn't connect to server")


@pytest.mark.parametrize("mode, call, message", [
    ("404", "full", "network error: HTTP 404 Not Found fetching {url}"),
    ("ignore_range", "info", "server does not support Range requests for {url}"),
    ("short", "info", "HTTP error: "),  # the connection closes inside the body
    # The header comes back whole, the coalesced tile range halved.
    ("short_declared", "full", "network error: short response: got 4608 bytes for bytes=8-9223 of {url}"),
])
def test_transport_faults(server, tiled, mode, call, message):
    url, _, _ = tiled
    server.reset(mode)
    with pytest.raises(ValueError) as e:
        olvanta.cog_info(url) if call == "info" else olvanta.cog_fetch_full(url)
    expected = message.format(url=url)
    assert str(e.value) == expected if mode != "short" else str(e.value).startswith(expected)
    if mode == "404":
        assert [m for m, _ in ranges(server)] == ["HEAD", "GET"]  # statuses are not retried


def test_short_single_tile_body_is_reported(server, tiled):
    url, _, _ = tiled
    server.reset("short_declared")
    with pytest.raises(ValueError) as e:
        olvanta.cog_fetch(url, (1.5, -2.5, 3.5, -1.5))
    assert str(e.value) == ("decompression failed: tile decode produced 512 samples, expected 1024 "
                            "(bps=8 sf=1 tw=32 th=32 raw_len=512)")


def test_corrupt_tile_bytes(server):
    import zlib
    a = image(32, 32, seed=6)
    tile = zlib.compress(a.tobytes())
    ifd = tb.Ifd(32, 32, (32, 32), [tile], compression=8)
    url = publish(server, "deflate.tif", tb.build([ifd]))
    arr, _ = olvanta.cog_fetch_full(url)
    np.testing.assert_array_equal(arr, a.astype(np.float64))
    server.corrupt_from = 8 + 2  # keep the zlib header, garble the stream
    server.reset("corrupt_tiles")
    with pytest.raises(ValueError) as e:
        olvanta.cog_fetch_full(url)
    assert str(e.value) == "decompression failed: DEFLATE: corrupt deflate stream"
    server.corrupt_from = None


def test_other_threads_run_while_a_call_waits(server, tiled):
    """The server stalls the header request and then drops it; the transport
    reconnects and the call succeeds, while a Python thread keeps ticking."""
    import threading
    url, a, _ = tiled
    server.reset("stall")
    server.stalls = 1
    server.stall_seconds = 0.5
    ticks = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(1)
            done.wait(0.01)

    t = threading.Thread(target=tick)
    t.start()
    try:
        arr, _ = olvanta.cog_fetch_full(url)
    finally:
        done.set()
        t.join()
    np.testing.assert_array_equal(arr, a.astype(np.float64))
    assert [m for m, _ in ranges(server)][:3] == ["HEAD", "GET", "GET"]
    assert len(ticks) >= 5  # the ticking thread ran while the call waited on the network


def test_packed_15_bit_tiles(server):
    """15-bit samples packed as a continuous big-endian bit stream, read into place."""
    rng = np.random.default_rng(8)
    a = rng.integers(0, 1 << 15, size=(16, 32), dtype=np.uint32)
    tiles = []
    for c in range(2):
        vals = a[:, c * 16:(c + 1) * 16].ravel()
        bits = ((vals[:, None] >> np.arange(14, -1, -1)) & 1).astype(np.uint8).ravel()
        tiles.append(np.packbits(bits).tobytes())
    url = publish(server, "packed15.tif", tb.build([tb.Ifd(32, 16, (16, 16), tiles, bits=15)]))
    arr, _ = olvanta.cog_fetch_full(url)
    np.testing.assert_array_equal(arr, a.astype(np.float64))
    part, _ = olvanta.cog_fetch(url, (10.5, -12.5, 20.5, -3.5))
    np.testing.assert_array_equal(part, a[3:13, 10:21].astype(np.float64))


# ---- hostile servers: bounded replies, checked ranges, URLs as given, rate limits ----

@pytest.mark.parametrize("mode, call, message", [
    # An endless body answering the header read: cut once past the bytes asked for.
    ("endless", "info", "network error: reply to bytes=0-{last} of {url} is longer than the {n} bytes asked for"),
    # Bytes of another offset are never taken for the tile.
    ("wrong_range", "tile", "network error: reply to bytes=8-1031 of {url} holds other bytes "
                            "(Content-Range: bytes 1008-2031/{size})"),
    ("no_content_range", "info", "network error: 206 reply to bytes=0-{last} of {url} has no valid Content-Range"),
])
def test_replies_that_are_not_the_range_asked_for(server, tiled, mode, call, message):
    url, _, data = tiled
    server.reset(mode)
    with pytest.raises(ValueError) as e:
        olvanta.cog_info(url) if call == "info" else olvanta.cog_fetch(url, (1.5, -2.5, 3.5, -1.5))
    assert str(e.value) == message.format(url=url, last=len(data) - 1, n=len(data), size=len(data))


def test_urls_with_control_characters_are_refused_unsent(server, tiled):
    url, _, _ = tiled
    server.reset()
    for bad in (url + "\0.png", url[:7] + "\n" + url[7:]):
        with pytest.raises(ValueError, match=r"^network error: URL contains the control character 0x0[0a] at byte \d+$"):
            olvanta.cog_info(bad)
        with pytest.raises(ValueError, match=r"^network error: STAC search request failed: URL contains the control"):
            olvanta.stac_search(server.url("stac") + "\0" + "x")
    assert server.requests == []


def page(ids):
    import json
    feats = [{"type": "Feature", "id": i, "properties": {"datetime": "2024-01-01T00:00:00Z"},
              "assets": {"data": {"href": f"https://h/{i}.tif"}}} for i in ids]
    return json.dumps({"type": "FeatureCollection", "features": feats, "links": []}).encode()


def test_catalogue_urls_keep_their_case(server):
    server.reset()
    server.stac_path = "/API/STAC/v1/search"
    server.stac_replies = [(200, [], page(["a", "b"]))]
    items = olvanta.stac_search(server.url("API/STAC/v1"))
    assert [i["id"] for i in items] == ["a", "b"]
    assert [(m, p) for m, p, _ in server.requests] == [("POST", "/API/STAC/v1/search")]


def test_search_rate_limit_is_retried_honouring_retry_after(server):
    server.reset()
    server.stac_path = "/search"
    server.stac_replies = [(429, [("Retry-After", "0")], b"slow down"),
                           (503, [("Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT")], b"busy"),
                           (200, [], page(["x"]))]
    items = olvanta.stac_search(server.url(""))
    assert [i["id"] for i in items] == ["x"]
    assert [m for m, _, _ in server.requests] == ["POST"] * 3


def test_search_page_that_never_ends_is_cut_at_64_mib(server):
    server.reset()
    server.stac_path = "/search"
    server.stac_replies = [(200, [("Content-Type", "application/json")], None)]
    with pytest.raises(ValueError) as e:
        olvanta.stac_search(server.url(""))
    assert str(e.value) == "network error: STAC search request failed: reply body larger than 67108864 bytes"
    assert len(server.requests) == 1  # not retried


# ---- what a file may not make a call do ---------------------------------------------

def test_directory_chain_past_the_header_is_bounded(server):
    ifds = []
    for k in range(70):
        ifd = tb.Ifd(16, 16, (16, 16), [bytes(256)], subfile_type=1 if k else None)
        ifd.offset = 70000 + 256 * k  # every directory needs a request of its own
        ifds.append(ifd)
    url = publish(server, "long_chain.tif", tb.build(ifds))
    server.reset()
    with pytest.raises(ValueError) as e:
        olvanta.cog_info(url)
    assert str(e.value) == "invalid TIFF: more than 64 IFDs lie outside the first 65536 bytes"
    assert len(server.requests) == 2 + 64


@pytest.mark.parametrize("size, tile, tiles, message", [
    # Too many listed: refused before the list itself is fetched.
    ((16 * 1048577, 16), (16, 16), 1048577, "invalid TIFF: directory 0 lists 1048577 tiles, more than the limit of 1048576"),
    ((1 << 16, 1 << 16), (16, 16), 1, "invalid TIFF: directory 0 has a grid of 16777216 tiles, more than the limit of 1048576"),
])
def test_tile_count_is_bounded(server, size, tile, tiles, message):
    url = publish(server, f"many_tiles_{tiles}.tif", tb.build([tb.Ifd(size[0], size[1], tile, [b""] * tiles)]))
    server.reset()
    with pytest.raises(ValueError) as e:
        olvanta.cog_info(url)
    assert str(e.value) == message
    assert len(server.requests) == 2  # HEAD and header: the lists are never fetched


def test_window_larger_than_memory_is_a_memory_error(server):
    # 2^25 x 2^25 pixels in 32768 x 32768 tiles, one tile listed: a full read
    # would need 9 PB, refused before any tile is fetched.
    url = publish(server, "vast.tif", tb.build([tb.Ifd(1 << 25, 1 << 25, (32768, 32768), [bytes(64)])]))
    server.reset()
    with pytest.raises(MemoryError, match=r"^not enough memory: a window of 33554432 x 33554432 cells needs "):
        olvanta.cog_fetch_full(url)
    assert len(server.requests) == 2


@pytest.mark.parametrize("bits, fmt, predictor, message", [
    (16, 1, 3, "invalid TIFF: floating-point predictor (3) on integer samples (sample_format=1) is not supported"),
    (16, 3, 1, "unsupported data type: bits_per_sample=16, sample_format=3"),
    (64, 2, 1, "unsupported data type: bits_per_sample=64, sample_format=2"),
    (12, 1, 1, "unsupported data type: bits_per_sample=12, sample_format=1"),
])
def test_unreadable_layouts_fail_at_open(server, bits, fmt, predictor, message):
    ifd = tb.Ifd(16, 16, (16, 16), [bytes(16 * 16 * ((bits + 7) // 8))], bits=bits, sample_format=fmt,
                 predictor=predictor)
    url = publish(server, f"odd_{bits}_{fmt}_{predictor}.tif", tb.build([ifd]))
    server.reset()
    for call in (olvanta.cog_info, olvanta.cog_fetch_full):
        with pytest.raises(ValueError) as e:
            call(url)
        assert str(e.value) == message
    assert [m for m, _ in ranges(server)] == ["HEAD", "GET"] * 2  # no tile fetched
