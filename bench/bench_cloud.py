"""COG window reads from a local nginx: olvanta vs rasterio (GDAL /vsicurl/).

The input DEM is written as a COG (float32, Deflate + floating-point
predictor, 512 x 512 tiles, overviews) and served by nginx on loopback. Each
call opens the file and reads one window, as cog_fetch does; GDAL runs with
its recommended COG settings and its /vsicurl/ cache disabled for the URL,
so every call pays its own requests. Requests per call are counted from the
nginx access log and printed after the timings.
"""
import sys
import tempfile

import numpy as np

import common

sys.path.insert(0, str(common.ROOT / "tests"))


def gdal_env(url):
    import rasterio
    return rasterio.Env(
        GDAL_DISABLE_READDIR_ON_OPEN="EMPTY_DIR",
        CPL_VSIL_CURL_ALLOWED_EXTENSIONS=".tif",
        GDAL_HTTP_MERGE_CONSECUTIVE_RANGES="YES",
        GDAL_HTTP_MULTIPLEX="YES",
        GDAL_HTTP_VERSION="2",
        GDAL_INGESTED_BYTES_AT_OPEN="65536",
        GDAL_NUM_THREADS="ALL_CPUS",
        CPL_VSIL_CURL_NON_CACHED=f"/vsicurl/{url}",
    )


def write_cog(z, path):
    import rasterio
    from rasterio.transform import from_origin
    with rasterio.open(path, "w", driver="COG", width=z.shape[1], height=z.shape[0], count=1, dtype="float32",
                       crs="EPSG:32611", transform=from_origin(376000.0, 3808000.0, 30.0, 30.0), nodata=-9999.0,
                       compress="deflate", predictor=3, blocksize=512, overview_resampling="nearest") as dst:
        dst.write(np.nan_to_num(z, nan=-9999.0).astype(np.float32), 1)


def run(inputs, repeat):
    import rasterio
    from rasterio.windows import Window

    import olvanta
    from cloud_servers import Nginx

    server = Nginx()
    try:
        for name in inputs:
            z, _ = common.dem(name)
            with tempfile.TemporaryDirectory() as d:
                path = f"{d}/{name}.tif"
                write_cog(z, path)
                url = server.add(f"{name}.tif", path)
                with rasterio.open(path) as src:
                    t, w, h = src.transform, src.width, src.height
                    levels = len(src.overviews(1))
                cases = []
                for size in (1024, 4096):
                    if size <= min(w, h):
                        c0, r0 = (w - size) // 2, (h - size) // 2
                        cases.append((f"window {size}^2", (c0, r0, c0 + size, r0 + size), None))
                cases.append(("whole level 0", (0, 0, w, h), None))
                if levels:
                    cases.append(("whole level 1", None, 1))

                def ours_fn(win, level):
                    if win is None:
                        return lambda: olvanta.cog_fetch_full(url, overview=level)[0]
                    c0, r0, c1, r1 = win
                    x0, y0 = t * (c0 + 0.5, r0 + 0.5)
                    x1, y1 = t * (c1 - 0.5, r1 - 0.5)
                    bbox = (min(x0, x1), min(y0, y1), max(x0, x1), max(y0, y1))
                    return lambda: olvanta.cog_fetch(url, bbox)[0]

                def gdal_fn(win, level):
                    def read():
                        with gdal_env(url):
                            kw = {"overview_level": level - 1} if level else {}
                            with rasterio.open(f"/vsicurl/{url}", **kw) as src:
                                if win is None:
                                    return src.read(1)
                                c0, r0, c1, r1 = win
                                return src.read(1, window=Window(c0, r0, c1 - c0, r1 - r0))
                    return read

                counts = []
                for case, win, level in cases:
                    ours, peer = ours_fn(win, level), gdal_fn(win, level)
                    a, b = ours(), peer()
                    assert a.shape == b.shape and np.array_equal(a, b.astype(np.float64)), case
                    common.report(case, name, ours, {"rasterio/vsicurl": peer}, repeat)
                    n0 = len(server.log_lines())
                    ours()
                    n1 = len(server.log_lines())
                    peer()
                    n2 = len(server.log_lines())
                    counts.append((case, n1 - n0, n2 - n1))
                for case, ours_n, gdal_n in counts:
                    print(f"  {case:<28} {name:<9} requests: olvanta {ours_n}, rasterio/vsicurl {gdal_n}")
    finally:
        server.close()
