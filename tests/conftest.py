"""Shared fixtures: real data from $OLVANTA_DATA (default ../shared/data)."""
import os
import pathlib

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
DATA = pathlib.Path(os.environ.get("OLVANTA_DATA", ROOT.parent / "shared" / "data"))


def data_path(rel):
    """Path of a real data file, or skip the test with the reason."""
    p = DATA / rel
    if not p.exists():
        pytest.skip(f"real data not found: {p} (set OLVANTA_DATA)")
    return p


def read_band(rel, band=1, nodata_to_nan=True):
    """Read one band of a GeoTIFF from the real data as float64 (nodata -> NaN)."""
    rasterio = pytest.importorskip("rasterio")
    with rasterio.open(data_path(rel)) as src:
        a = src.read(band).astype(np.float64)
        if nodata_to_nan and src.nodata is not None:
            a[a == src.nodata] = np.nan
        return a, src.transform, src.nodata


DEMS = {
    "tujunga": "dem/srtm_bigtujunga30m_utm11.tif",
    "mandakini": "dem/lsdtt_mandakini_srtm90m_utm44n.tif",
    "meghalaya": "dem/large/lsdtt_meghalaya_50m_utm46n.tif",
    "bs28": "dem/DEM_BS28_2016_1000_1141.tif",
}


@pytest.fixture(params=sorted(DEMS))
def real_dem(request):
    """(name, float64 DEM with NaN for nodata, cell size) for each real projected DEM."""
    a, t, _ = read_band(DEMS[request.param])
    return request.param, np.ascontiguousarray(a), abs(t.a)
