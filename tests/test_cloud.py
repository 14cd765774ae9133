"""COG reading over HTTP range requests against a real nginx on loopback.

Every cog_fetch / cog_fetch_full result is compared with rasterio's (GDAL's)
read of the same window and level, exactly, with NaN where a tile is
missing; cog_info with rasterio's metadata. Files: the real COGs of the
shared data, and COGs that rasterio writes from a real DEM over a matrix of
compressions, predictors, sample types, byte orders, overviews, sparse
tiles and nodata values.
"""
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import olvanta
from cloud_servers import Nginx
from conftest import DATA, data_path

rasterio = pytest.importorskip("rasterio")
pytestmark = pytest.mark.filterwarnings("ignore::PendingDeprecationWarning")
from rasterio.enums import Resampling  # noqa: E402
from rasterio.windows import Window  # noqa: E402


@pytest.fixture(scope="module")
def nginx():
    try:
        server = Nginx()
    except RuntimeError as e:
        pytest.skip(str(e))
    yield server
    server.close()


# ---- reference reads -------------------------------------------------------

def rio_level(path, level):
    """rasterio dataset of an image level (0 full resolution, k the k-th overview)."""
    return rasterio.open(path, overview_level=level - 1) if level else rasterio.open(path)


def assert_same_cells(ours, ref, nodata):
    """Equal cell for cell; where ours is NaN (missing tile) GDAL gives nodata or 0."""
    assert ours.shape == ref.shape
    assert ours.dtype == np.float64
    missing = np.isnan(ours) & ~np.isnan(ref)
    fill = 0.0 if nodata is None else nodata
    assert np.all(ref[missing] == fill)
    keep = ~missing
    np.testing.assert_array_equal(ours[keep], ref[keep])
    return missing


def check_level_full(url, path, level):
    arr, meta = olvanta.cog_fetch_full(url, overview=level if level else None)
    with rio_level(path, level) as src:
        ref = src.read(1).astype(np.float64)
        missing = assert_same_cells(arr, ref, src.nodata)
        assert meta["width"] == src.width and meta["height"] == src.height
        assert meta["transform"] == pytest.approx(src.transform.to_gdal(), rel=1e-12, abs=1e-9)
        assert meta["nodata"] == src.nodata
    return arr, meta, missing


def check_window(url, path, level, window):
    """cog_fetch of the box just inside the pixel window (c0, r0, c1, r1) equals GDAL's read of it."""
    c0, r0, c1, r1 = window
    with rio_level(path, level) as src:
        t = src.transform
        x0, y0 = t @ (c0 + 0.25, r0 + 0.25)
        x1, y1 = t @ (c1 - 0.25, r1 - 0.25)
        bbox = (min(x0, x1), min(y0, y1), max(x0, x1), max(y0, y1))
        ref = src.read(1, window=Window(c0, r0, c1 - c0, r1 - r0)).astype(np.float64)
        arr, meta = olvanta.cog_fetch(url, bbox, overview=level if level else None)
        assert_same_cells(arr, ref, src.nodata)
        wt = src.window_transform(Window(c0, r0, c1 - c0, r1 - r0))
        assert meta["transform"] == pytest.approx(wt.to_gdal(), rel=1e-12, abs=1e-9)
        assert (meta["width"], meta["height"]) == (c1 - c0, r1 - r0)


def check_info(url, path):
    info = olvanta.cog_info(url)
    assert list(info) == ["transform", "crs", "nodata", "width", "height", "num_overviews", "bits_per_sample"]
    with rasterio.open(path) as src:
        assert info["transform"] == pytest.approx(src.transform.to_gdal(), rel=1e-12, abs=1e-9)
        assert info["crs"] == (f"EPSG:{src.crs.to_epsg()}" if src.crs else None)
        assert info["nodata"] == src.nodata
        assert (info["width"], info["height"]) == (src.width, src.height)
        assert info["num_overviews"] == len(src.overviews(1))
        assert info["bits_per_sample"] == np.dtype(src.dtypes[0]).itemsize * 8
    return info


def random_windows(width, height, n, seed):
    rng = np.random.default_rng(seed)
    out = []
    for _ in range(n):
        c0 = int(rng.integers(0, width - 1))
        r0 = int(rng.integers(0, height - 1))
        c1 = int(rng.integers(c0 + 1, min(width, c0 + 400) + 1))
        r1 = int(rng.integers(r0 + 1, min(height, r0 + 400) + 1))
        out.append((c0, r0, c1, r1))
    return out


# ---- the real COGs ---------------------------------------------------------

REAL_COGS = [
    "cog/rio_tiler_cog.tif",             # DEFLATE uint16, 4 overviews
    "cog/rio_tiler_web.tif",             # DEFLATE + predictor 2
    "cog/rio_tiler_red.tif",             # LZW, nodata 0
    "cog/Copernicus_DSM_COG_30_S90_00_W164_00_DEM.tif",  # DEFLATE + predictor 3 float32, PixelIsPoint
    "optical/sentinel2_l2a_S2A_29RKH_20200219/B04.tif",
    "optical/sentinel2_l2a_S2A_29RKH_20200219/B11.tif",
    "optical/sentinel2_l2a_S2A_29RKH_20200219/SCL.tif",
    "sar/sentinel1_grd_iw_S1A_20180716_02792A/iw-vv.tiff",
]


@pytest.mark.parametrize("rel", REAL_COGS)
def test_real_cog_matches_gdal(nginx, rel):
    path = data_path(rel)
    url = nginx.add(rel.replace("/", "_"), path)
    with rasterio.open(path) as src:
        georeferenced = not src.transform.is_identity
        levels = 1 + len(src.overviews(1))
        width, height = src.width, src.height
    if georeferenced:
        check_info(url, path)
    for level in range(levels):
        arr, meta, _ = check_level_full(url, path, level) if georeferenced else (None, None, None)
        if not georeferenced:
            # GDAL gives an ungeoreferenced file a south-up identity transform;
            # the reader keeps the TIFF default (north-up), so compare cells only.
            arr, meta = olvanta.cog_fetch_full(url, overview=level or None)
            with rio_level(path, level) as src:
                np.testing.assert_array_equal(arr, src.read(1).astype(np.float64))
    if georeferenced:
        for w in random_windows(width, height, 2, seed=len(rel)):
            check_window(url, path, 0, w)


def test_pixel_is_point_origin_moves_half_a_pixel(nginx):
    """Copernicus DEMs tie a pixel centre: the corner lies half a pixel north-west of it."""
    path = data_path("cog/Copernicus_DSM_COG_30_S90_00_W164_00_DEM.tif")
    with rasterio.open(path) as src:
        assert src.tags()["AREA_OR_POINT"] == "Point"
    info = olvanta.cog_info(nginx.add("cop30.tif", path))
    ox, pw, _, oy, _, ph = info["transform"]
    # The tie point of this tile is (-164, -89) at pixel (0, 0).
    assert ox == pytest.approx(-164.0 - pw / 2, abs=1e-12)
    assert oy == pytest.approx(-89.0 - ph / 2, abs=1e-12)


@pytest.mark.parametrize("rel", ["cog/pysheds_cogeo.tiff", "cog/cogeotiff_be_cog.tiff"])
def test_jpeg_rgb_cogs_are_refused_at_open(nginx, rel):
    # JPEG RGB: three samples per pixel, interleaved; refused before any tile is fetched.
    url = nginx.add(pathlib.Path(rel).name, data_path(rel))
    for call in (olvanta.cog_info, olvanta.cog_fetch_full):
        with pytest.raises(ValueError) as e:
            call(url)
        assert str(e.value) == ("invalid TIFF: 3 samples per pixel stored pixel-interleaved are not supported "
                                "(only single-band or band-separate images are read)")


def test_bigtiff_is_refused(nginx):
    url = nginx.add("bigtiff.tif", data_path("cog/rio_tiler_cog_nonearth.tif"))
    for call in (lambda: olvanta.cog_info(url), lambda: olvanta.cog_fetch_full(url)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == "invalid TIFF: expected magic 42, got 43"


# ---- the rasterio matrix -----------------------------------------------------

def dem_crop():
    rasterio_path = data_path("dem/srtm_bigtujunga30m_utm11.tif")
    with rasterio.open(rasterio_path) as src:
        z = src.read(1).astype(np.float64)[:300, :420]
        t = src.transform
    return z, t


def values_for(dtype, z, seed):
    lo, hi = z.min(), z.max()
    u = (z - lo) / (hi - lo)
    rng = np.random.default_rng(seed)
    return {
        "uint8": lambda: np.round(u * 255),
        "int8": lambda: np.round(u * 255 - 128),
        "uint16": lambda: z * 10,
        "int16": lambda: z - 1000,
        "uint32": lambda: z * 100000,
        "int32": lambda: (z - 1300) * 100000,
        "float32": lambda: z + rng.random(z.shape) * 0.5,
        "float64": lambda: z + rng.random(z.shape) / 3.0,
    }[dtype]().astype(dtype)


# name: (dtype, compression, predictor, byte order, overviews, sparse, nodata, driver)
MATRIX = {
    "u8_none_le_ovr": ("uint8", None, 1, "little", True, False, None, "GTiff"),
    "i8_lzw_p2_be": ("int8", "lzw", 2, "big", False, False, None, "GTiff"),
    "u16_deflate_p2_le_ovr_nodata": ("uint16", "deflate", 2, "little", True, False, 0, "GTiff"),
    "i16_lzw_be_sparse_nodata": ("int16", "lzw", 1, "big", False, True, -32768, "GTiff"),
    "u32_deflate_p2_be": ("uint32", "deflate", 2, "big", False, False, None, "GTiff"),
    "i32_none_le_nodata": ("int32", None, 1, "little", True, False, -2147483648, "GTiff"),
    "f32_deflate_p3_le_cog_sparse": ("float32", "deflate", 3, "little", True, True, -9999.0, "COG"),
    "f32_lzw_p3_be_ovr": ("float32", "lzw", 3, "big", True, False, None, "GTiff"),
    "f64_deflate_p3_be_ovr": ("float64", "deflate", 3, "big", True, False, None, "GTiff"),
    "f64_lzw_p2_le": ("float64", "lzw", 2, "little", False, False, None, "GTiff"),
    "f32_none_be_sparse": ("float32", None, 1, "big", False, True, None, "GTiff"),
    "u16_lzw_p2_be_ovr": ("uint16", "lzw", 2, "big", True, False, None, "GTiff"),
    "u8_deflate_p2_cog": ("uint8", "deflate", 2, "little", True, False, None, "COG"),
}

SPARSE_TILES = [(0, 1), (1, 2)]  # (tile row, tile column) left empty in sparse files
BLOCK = 128


def write_case(directory, name, case):
    dtype, compress, predictor, order, overviews, sparse, nodata, driver = case
    z, t = dem_crop()
    a = values_for(dtype, z, seed=len(name))
    if nodata is not None:
        a[5:9, 7:30] = nodata  # scattered nodata cells pass through unchanged
    expected_missing = np.zeros(a.shape, dtype=bool)
    if sparse:
        fill = nodata if nodata is not None else 0
        for tr, tc in SPARSE_TILES:
            a[tr * BLOCK:(tr + 1) * BLOCK, tc * BLOCK:(tc + 1) * BLOCK] = fill
            expected_missing[tr * BLOCK:(tr + 1) * BLOCK, tc * BLOCK:(tc + 1) * BLOCK] = True
    path = directory / f"{name}.tif"
    profile = dict(driver=driver, width=a.shape[1], height=a.shape[0], count=1, dtype=dtype,
                   crs="EPSG:32611", transform=t, nodata=nodata, blockxsize=BLOCK, blockysize=BLOCK)
    if compress:
        profile["compress"] = compress
        if predictor != 1:
            profile["predictor"] = predictor
    if driver == "COG":
        profile.pop("blockxsize"), profile.pop("blockysize")
        profile["blocksize"] = BLOCK
        profile["overviews"] = "AUTO" if overviews else "NONE"
        profile["overview_resampling"] = "nearest"
        if sparse:
            profile["sparse_ok"] = True
        with rasterio.open(path, "w", **profile) as dst:
            dst.write(a, 1)
    else:
        profile.update(tiled=True, endianness=order)
        if sparse:
            profile["sparse_ok"] = True
        with rasterio.open(path, "w", **profile) as dst:
            dst.write(a, 1)
        if overviews:
            with rasterio.open(path, "r+") as dst:
                dst.build_overviews([2, 4], Resampling.nearest)
    return path, expected_missing


@pytest.fixture(scope="module")
def matrix(nginx, tmp_path_factory):
    directory = tmp_path_factory.mktemp("cog_matrix")
    files = {}
    for name, case in MATRIX.items():
        path, missing = write_case(directory, name, case)
        files[name] = (nginx.add(f"matrix/{name}.tif", path), path, missing)
    return files


@pytest.mark.parametrize("name", sorted(MATRIX))
def test_matrix_matches_gdal(matrix, name):
    url, path, expected_missing = matrix[name]
    info = check_info(url, path)
    dtype, compress, predictor, order = MATRIX[name][:4]
    with rasterio.open(path) as src:  # the file is what the case says
        structure = src.tags(ns="IMAGE_STRUCTURE")
        assert (structure.get("PREDICTOR") or "1") == str(predictor)
        assert structure.get("COMPRESSION", "NONE").lower() == (compress or "none")
        assert src.dtypes[0] == dtype
    assert path.read_bytes()[:2] == (b"MM" if order == "big" else b"II")
    for level in range(1 + info["num_overviews"]):
        _, _, missing = check_level_full(url, path, level)
        if level == 0:
            np.testing.assert_array_equal(missing, expected_missing)
    for w in random_windows(info["width"], info["height"], 3, seed=len(name)):
        check_window(url, path, 0, w)
    if info["num_overviews"]:
        with rio_level(path, 1) as src:
            check_window(url, path, 1, (3, 2, src.width - 1, src.height - 5))


def test_sparse_tiles_read_as_nan_and_data_elsewhere(matrix):
    url, path, expected = matrix["f32_none_be_sparse"]
    arr, _ = olvanta.cog_fetch_full(url)
    assert np.isnan(arr[expected]).all()
    assert not np.isnan(arr[~expected]).any()
    # A window inside one empty tile is all NaN, not an error.
    with rasterio.open(path) as src:
        x0, y0 = src.transform @ (BLOCK + 10, 10)
        x1, y1 = src.transform @ (BLOCK + 20, 20)
    part, meta = olvanta.cog_fetch(url, (x0, y1, x1, y0))
    assert part.shape == (10, 10) and np.isnan(part).all()


def test_nodata_cells_pass_through_unchanged(matrix):
    url, _, _ = matrix["i32_none_le_nodata"]
    arr, meta = olvanta.cog_fetch_full(url)
    assert meta["nodata"] == -2147483648.0
    assert np.all(arr[5:9, 7:30] == -2147483648.0)
    assert not np.isnan(arr).any()


def test_overview_full_read_has_its_own_transform(matrix):
    url, path, _ = matrix["u8_none_le_ovr"]
    base, bmeta = olvanta.cog_fetch_full(url)
    ovr, ometa = olvanta.cog_fetch_full(url, overview=1)
    assert ovr.shape == ((base.shape[0] + 1) // 2, (base.shape[1] + 1) // 2)
    bt, ot = bmeta["transform"], ometa["transform"]
    assert (ot[0], ot[3]) == (bt[0], bt[3])
    assert ot[1] == pytest.approx(bt[1] * base.shape[1] / ovr.shape[1], rel=1e-15)
    assert ot[5] == pytest.approx(bt[5] * base.shape[0] / ovr.shape[0], rel=1e-15)


# ---- several samples per pixel -----------------------------------------------

@pytest.fixture(scope="module")
def rgb_files(nginx, tmp_path_factory):
    d = tmp_path_factory.mktemp("rgb")
    z, t = dem_crop()
    bands = np.stack([values_for("uint8", z, 1), values_for("uint8", z[::-1], 2), values_for("uint8", z[:, ::-1].copy(), 3)])
    out = {}
    for interleave in ("pixel", "band"):
        p = d / f"rgb_{interleave}.tif"
        with rasterio.open(p, "w", driver="GTiff", width=420, height=300, count=3, dtype="uint8", crs="EPSG:32611",
                           transform=t, tiled=True, blockxsize=128, blockysize=128, compress="deflate",
                           interleave=interleave, photometric="minisblack") as dst:
            dst.write(bands)
        out[interleave] = (nginx.add(f"rgb_{interleave}.tif", p), p)
    return out


def test_pixel_interleaved_samples_are_refused(rgb_files):
    # Refused when the directories are read, before any tile is fetched.
    url, _ = rgb_files["pixel"]
    for call in (olvanta.cog_info, olvanta.cog_fetch_full):
        with pytest.raises(ValueError) as e:
            call(url)
        assert str(e.value) == ("invalid TIFF: 3 samples per pixel stored pixel-interleaved are not supported "
                                "(only single-band or band-separate images are read)")


def test_separate_planes_read_the_first_plane(rgb_files):
    url, path = rgb_files["band"]
    arr, _ = olvanta.cog_fetch_full(url)
    with rasterio.open(path) as src:
        np.testing.assert_array_equal(arr, src.read(1).astype(np.float64))


# ---- errors -------------------------------------------------------------------

@pytest.fixture(scope="module")
def small(matrix):
    return matrix["u8_none_le_ovr"][0]


@pytest.mark.parametrize("bbox", [
    (0.0, 0.0, 1.0, 1.0),                                    # far outside
    (float("nan"), 3.80e6, 3.77e5, 3.81e6),                  # NaN corner
    (376313.6554542635 + 300, 3.80e6, 376313.6554542635 + 300, 3.807e6),  # zero width on a pixel edge
])
def test_bbox_that_covers_nothing(small, bbox):
    with pytest.raises(ValueError) as e:
        olvanta.cog_fetch(small, bbox)
    assert str(e.value) == "bbox does not intersect raster extent"


def test_swapped_box_gives_the_ordered_window(small):
    ordered = olvanta.cog_fetch(small, (3.77e5, 3.80e6, 3.78e5, 3.807e6))
    for swapped in ((3.78e5, 3.80e6, 3.77e5, 3.807e6), (3.77e5, 3.807e6, 3.78e5, 3.80e6),
                    (3.78e5, 3.807e6, 3.77e5, 3.80e6)):
        arr, meta = olvanta.cog_fetch(small, swapped)
        np.testing.assert_array_equal(arr, ordered[0])
        assert meta == ordered[1]


def test_overview_beyond_pyramid(small):
    for call in (lambda: olvanta.cog_fetch_full(small, overview=3),
                 lambda: olvanta.cog_fetch(small, (3.77e5, 3.80e6, 3.78e5, 3.807e6), overview=7)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value).startswith("invalid TIFF: IFD index ")
    with pytest.raises(ValueError, match=r"^invalid TIFF: IFD index 3 out of range \(have 3\)$"):
        olvanta.cog_fetch_full(small, overview=3)


def test_not_found_is_a_network_error(nginx):
    url = nginx.url("missing.tif")
    with pytest.raises(ValueError) as e:
        olvanta.cog_info(url)
    assert str(e.value) == f"network error: HTTP 404 Not Found fetching {url}"


@pytest.mark.parametrize("url", ["not a url", "ftp://127.0.0.1/x.tif", "file:///etc/hostname", "http://"])
def test_malformed_or_foreign_urls_are_transport_errors(url):
    with pytest.raises(ValueError) as e:
        olvanta.cog_info(url)
    assert str(e.value).startswith("HTTP error: ")


def test_argument_conversion_errors(small):
    with pytest.raises(TypeError, match="bbox"):
        olvanta.cog_fetch(small, (1.0, 2.0, 3.0))
    with pytest.raises(TypeError, match="bbox"):
        olvanta.cog_fetch(small, "1,2,3,4")
    with pytest.raises(TypeError, match="bbox"):
        olvanta.cog_fetch(small, (1.0, "a", 3.0, 4.0))
    with pytest.raises(OverflowError, match="overview"):
        olvanta.cog_fetch_full(small, overview=-1)
    with pytest.raises(TypeError, match="url"):
        olvanta.cog_info(42)


# ---- requests --------------------------------------------------------------------

def count_requests(nginx, fn):
    before = len(nginx.log_lines())
    fn()
    return nginx.log_lines()[before:]


def test_request_counts_against_nginx(matrix, nginx):
    """An open is a HEAD and one 64 KiB range; a window adds one request per run of adjacent tiles."""
    url, path, _ = matrix["u8_deflate_p2_cog"]
    lines = count_requests(nginx, lambda: olvanta.cog_info(url))
    assert [l.split()[0] for l in lines] == ["HEAD", "GET"]
    assert '"bytes=0-' in lines[1] and lines[1].split()[3] == "206"
    size = os.path.getsize(path)
    assert f'"bytes=0-{min(size, 65536) - 1}"' in lines[1]
    # One tile inside the image: one range request more.
    with rasterio.open(path) as src:
        x0, y0 = src.transform @ (10, 10)
        x1, y1 = src.transform @ (20, 20)
    lines = count_requests(nginx, lambda: olvanta.cog_fetch(url, (x0, y1, x1, y0)))
    assert len(lines) == 3
    # The whole 4 x 3 tile image: a COG keeps its tiles adjacent, so one batch is one request.
    lines = count_requests(nginx, lambda: olvanta.cog_fetch_full(url))
    assert len(lines) == 3


def test_debug_diagnostics(matrix):
    url, _, _ = matrix["u16_deflate_p2_le_ovr_nodata"]
    code = f"import olvanta; olvanta.cog_fetch_full({url!r})"
    env = dict(os.environ, OLVANTA_COG_DEBUG="")
    r = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert "    [pred] undo horiz-diff: bps=2 tw=128 len=32768" in r.stderr
    assert "    [cog] pred=2 comp=8 bps=16 sf=1 raw_len=32768 expected=32768" in r.stderr
    assert "    [cog] assembled: 12 tiles into 420x300" in r.stderr
    quiet = dict(os.environ)
    quiet.pop("OLVANTA_COG_DEBUG", None)
    r = subprocess.run([sys.executable, "-c", code], env=quiet, capture_output=True, text=True, timeout=60)
    assert r.returncode == 0 and r.stderr == ""


# ---- strips, unsupported sample types, windows on pixel edges ----------------------

# name: (dtype, compression, predictor, rows per strip, byte order); 300 rows, so
# most cases end with a short strip.
STRIPED = {
    "u8_none_rps7": ("uint8", None, 1, 7, "little"),
    "i16_lzw_p2_rps16_be": ("int16", "lzw", 2, 16, "big"),
    "u16_deflate_p2_rps1": ("uint16", "deflate", 2, 1, "little"),
    "f32_deflate_p3_rps64": ("float32", "deflate", 3, 64, "little"),
    "f64_lzw_p3_rps300_be": ("float64", "lzw", 3, 300, "big"),
    "i32_none_rps_default": ("int32", None, 1, None, "little"),
}


@pytest.fixture(scope="module")
def striped(nginx, tmp_path_factory):
    d = tmp_path_factory.mktemp("striped")
    z, t = dem_crop()
    files = {}
    for name, (dtype, compress, predictor, rps, order) in STRIPED.items():
        a = values_for(dtype, z, seed=len(name))
        p = d / f"{name}.tif"
        profile = dict(driver="GTiff", width=a.shape[1], height=a.shape[0], count=1, dtype=dtype, crs="EPSG:32611",
                       transform=t, tiled=False, endianness=order)
        if rps:
            profile["blockysize"] = rps
        if compress:
            profile["compress"] = compress
            if predictor != 1:
                profile["predictor"] = predictor
        with rasterio.open(p, "w", **profile) as dst:
            dst.write(a, 1)
        files[name] = (nginx.add(f"striped/{name}.tif", p), p)
    return files


@pytest.mark.parametrize("name", sorted(STRIPED))
def test_striped_files_match_gdal(striped, name):
    url, path = striped[name]
    with rasterio.open(path) as src:  # the file is what the case says: strips
        assert src.block_shapes[0][1] == src.width
        assert src.block_shapes[0][0] == (STRIPED[name][3] or src.block_shapes[0][0])
    check_info(url, path)
    check_level_full(url, path, 0)
    for w in random_windows(420, 300, 3, seed=len(name)) + [(0, 290, 420, 300), (11, 0, 12, 1)]:
        check_window(url, path, 0, w)


def test_striped_window_fetches_only_its_strips(nginx, striped):
    url, path = striped["u8_none_rps7"]
    box = check_box(url, (5, 70, 50, 90))
    before = len(nginx.log_lines())
    arr, _ = olvanta.cog_fetch(url, box)
    with rasterio.open(path) as src:
        np.testing.assert_array_equal(arr, src.read(1, window=Window(5, 70, 45, 20)).astype(np.float64))
    lines = nginx.log_lines()[before:]
    # HEAD, the header, then one coalesced range: strips 10 to 12 (rows 70 to 89) of 7 x 420 bytes.
    assert [line.split()[0] for line in lines] == ["HEAD", "GET", "GET"]
    lo, hi = map(int, lines[2].split('"')[1].split("=")[1].split("-"))
    assert hi - lo + 1 == 3 * 7 * 420


def check_box(url, window):
    """The map box just inside pixel window (c0, r0, c1, r1) of the file at `url`."""
    info = olvanta.cog_info(url)
    x0, pw, _, y0, _, ph = info["transform"]
    c0, r0, c1, r1 = window
    return (x0 + (c0 + 0.25) * pw, y0 + (r1 - 0.25) * ph, x0 + (c1 - 0.25) * pw, y0 + (r0 + 0.25) * ph)


def test_real_striped_file_matches_gdal(nginx):
    path = data_path("dem/DEM_BS28_2016_1000_1141.tif")
    with rasterio.open(path) as src:
        assert src.block_shapes[0] == (32, 63)  # strips of 32 rows, the last one short
    url = nginx.add("DEM_BS28.tif", path)
    check_info(url, path)
    check_level_full(url, path, 0)
    check_window(url, path, 0, (3, 20, 60, 70))


@pytest.fixture(scope="module")
def odd_types(nginx, tmp_path_factory):
    d = tmp_path_factory.mktemp("odd")
    z, t = dem_crop()
    out = {}
    for dtype in ("complex64", "complex_int16", "int64", "uint64"):
        p = d / f"{dtype}.tif"
        a = z[:64, :64]
        try:
            with rasterio.open(p, "w", driver="GTiff", width=64, height=64, count=1, dtype=dtype, crs="EPSG:32611",
                               transform=t, tiled=True, blockxsize=32, blockysize=32) as dst:
                dst.write((a + 1j * a if dtype.startswith("complex") else a).astype(
                    "complex64" if dtype == "complex_int16" else dtype), 1)
        except Exception:  # a GDAL build without this type
            continue
        out[dtype] = nginx.add(f"odd/{dtype}.tif", p)
    return out


@pytest.mark.parametrize("dtype, message", [
    ("complex64", "unsupported data type: bits_per_sample=64, sample_format=6"),
    ("complex_int16", "unsupported data type: bits_per_sample=32, sample_format=5"),
    ("int64", "unsupported data type: bits_per_sample=64, sample_format=2"),
    ("uint64", "unsupported data type: bits_per_sample=64, sample_format=1"),
])
def test_unsupported_sample_types_fail_at_open(nginx, odd_types, dtype, message):
    if dtype not in odd_types:
        pytest.skip(f"this GDAL does not write {dtype}")
    url = odd_types[dtype]
    before = len(nginx.log_lines())
    for call in (olvanta.cog_info, olvanta.cog_fetch_full):
        with pytest.raises(ValueError) as e:
            call(url)
        assert str(e.value) == message
    assert len(nginx.log_lines()) - before == 4  # HEAD and header, twice: no tile fetched


def test_box_on_pixel_edges_gives_exactly_those_pixels(nginx):
    path = data_path("dem/large/Copernicus_DSM_COG_10_N00_00_E006_00_DEM.tif")
    url = nginx.add("copernicus_1s.tif", path)
    with rasterio.open(path) as src:
        for c0, r0, n in ((1024, 1024, 1024), (0, 0, 1), (7, 3001, 599)):
            w = Window(c0, r0, n, n)
            left, bottom, right, top = rasterio.windows.bounds(w, src.transform)
            ref = src.read(1, window=w).astype(np.float64)
            arr, meta = olvanta.cog_fetch(url, (left, bottom, right, top))
            assert arr.shape == (n, n)
            np.testing.assert_array_equal(arr, ref)
            assert meta["transform"] == pytest.approx(src.window_transform(w).to_gdal(), rel=1e-12, abs=1e-12)
            swapped, _ = olvanta.cog_fetch(url, (right, top, left, bottom))
            np.testing.assert_array_equal(swapped, ref)
