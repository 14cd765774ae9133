"""The README's Conventions and Recipes: the recipes run and write georeferenced files."""
import re

import numpy as np
import pytest

import olvanta
from conftest import DATA, ROOT, data_path

rasterio = pytest.importorskip("rasterio")

TUJUNGA = "dem/srtm_bigtujunga30m_utm11.tif"
S2 = "optical/sentinel2_l2a_S2A_29RKH_20200219"


def section(title):
    text = (ROOT / "README.md").read_text()
    parts = text.split(f"\n## {title}\n", 1)
    assert len(parts) == 2, f"README has no {title} section"
    return parts[1].split("\n## ", 1)[0]


def recipes():
    return re.findall(r"```python\n(.*?)```", section("Recipes"), re.S)


def test_conventions_section_names_the_rules():
    text = section("Conventions")
    for word in ["C-contiguous", "float64", "uint8", "NaN", "border", "D8", "degrees", "cell_size", "cells"]:
        assert word in text, word
    # The D8 table as drawn agrees with the codes flow_direction_d8 gives.
    for code, (dr, dc) in {1: (0, 1), 2: (-1, 1), 3: (-1, 0), 4: (-1, -1),
                           5: (0, -1), 6: (1, -1), 7: (1, 0), 8: (1, 1)}.items():
        dem = np.full((3, 3), 5.0)
        dem[1 + dr, 1 + dc] = 0.0
        assert olvanta.flow_direction_d8(dem)[1, 1] == code
    assert "4 3 2" in text and "5 . 1" in text and "6 7 8" in text


def test_recipes_run_and_keep_the_georeferencing(tmp_path, monkeypatch):
    code = recipes()
    assert len(code) == 2
    dem_path, nir_path = data_path(TUJUNGA), data_path(f"{S2}/B08.tif")
    # The recipes find the data through OLVANTA_DATA and run from another folder.
    monkeypatch.setenv("OLVANTA_DATA", str(DATA.resolve()))
    monkeypatch.chdir(tmp_path)
    for c in code:
        exec(compile(c, "README.md", "exec"), {})

    with rasterio.open(dem_path) as src:
        crs, transform, shape = src.crs, src.transform, src.shape
        dem = src.read(1).astype(np.float64)
        dem[dem == src.nodata] = np.nan
    for name in ("strahler.tif", "accumulation.tif"):
        with rasterio.open(name) as out:
            assert out.crs == crs and out.transform == transform and out.shape == shape, name
    with rasterio.open("accumulation.tif") as out:
        acc = out.read(1)
    expected = olvanta.flow_accumulation_d8(olvanta.flow_direction_d8(olvanta.fill_depressions(dem, 30.0), 30.0))
    assert np.array_equal(acc, expected)
    with rasterio.open("strahler.tif") as out:
        order = out.read(1)
    assert order.max() >= 3 and set(np.unique(order)) == set(range(order.max() + 1))
    assert np.all((order > 0) == (acc >= 1e6 / 900))

    with rasterio.open(nir_path) as src:
        nir = src.read(1).astype(np.float64)
        crs, transform = src.crs, src.transform
    with rasterio.open(data_path(f"{S2}/B04.tif")) as src:
        red = src.read(1).astype(np.float64)
    with rasterio.open("ndvi.tif") as out:
        assert out.crs == crs and out.transform == transform
        ndvi = out.read(1)
    valid = (nir != 0) & (red != 0)
    with np.errstate(invalid="ignore", divide="ignore"):
        ref = (nir - red) / (nir + red)
    np.testing.assert_allclose(ndvi[valid], ref[valid], rtol=1e-12)
    assert np.isnan(ndvi[~valid]).all()
