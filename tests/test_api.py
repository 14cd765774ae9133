"""The module's Python interface against its manifest (tests/api_manifest.py).

Every registered function must carry the manifest's text signature and description (the first
paragraph of its docstring) and appear in manifest order; the module holds nothing else; every
function listed as landed is there. Functions not registered yet are skipped, not failed.
"""
import pytest

import olvanta
from api_manifest import LANDED, MANIFEST, NAMES

REGISTERED = [n for n in vars(olvanta) if not n.startswith("__")]


def first_paragraph(doc):
    return doc.split("\n\n", 1)[0]


def test_manifest_lists_every_function_once():
    assert len(NAMES) == 117 and len(set(NAMES)) == 117
    assert LANDED <= set(NAMES)
    assert all(sig.endswith(")") and desc and desc == desc.strip() for sig, desc in MANIFEST)


def test_registered_in_manifest_order_and_nothing_else():
    assert REGISTERED == [n for n in NAMES if n in REGISTERED]


def test_landed_functions_are_all_registered():
    assert sorted(LANDED - set(REGISTERED)) == []


@pytest.mark.parametrize("sig, desc", MANIFEST, ids=NAMES)
def test_signature_and_description(sig, desc):
    name = sig[:sig.index("(")]
    if name not in REGISTERED:
        pytest.skip(f"{name} is not registered yet")
    fn = getattr(olvanta, name)
    assert fn.__name__ == name
    assert name + fn.__text_signature__ == sig
    assert first_paragraph(fn.__doc__) == desc


# ---- docstring content specified beyond the description ------------------------------------

def registered(name):
    if name not in REGISTERED:
        pytest.skip(f"{name} is not registered yet")
    return getattr(olvanta, name)


def test_slope_docstring_exact():
    assert registered("slope").__doc__ == (
        "Compute slope from a DEM.\n\nArgs:\n    dem: 2D numpy array (f64) of elevation values\n"
        "    cell_size: Cell size in map units (meters)\n    units: \"degrees\" (default) or \"percent\"\n\n"
        "Returns:\n    2D numpy array of slope values")


def test_curvature_docstrings_name_the_ctype_words():
    d = registered("curvature_compute").__doc__
    assert "ctype" in d and all(f'"{w}"' in d for w in ["general", "profile", "plan"])
    d = registered("advanced_curvature").__doc__
    measures = ["mean_h", "gaussian_k", "unsphericity_m", "difference_e", "minimal_kmin", "maximal_kmax",
                "horizontal_kh", "vertical_kv", "horizontal_excess_khe", "vertical_excess_kve",
                "accumulation_ka", "ring_kr", "rotor", "laplacian"]
    assert "ctype options: " in d and all(f'"{m}"' in d for m in measures)
    assert len(d.split("ctype options: ")[1].splitlines()) == 4


def test_sar_water_mask_docstring_return_line():
    doc = registered("sar_water_mask").__doc__
    assert doc.rstrip().endswith("2D numpy array (uint8): 1=water, 0=land, 255=nodata.")
