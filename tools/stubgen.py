"""Writes the type stubs of the olvanta module (the PEP 561 package olvanta-stubs).

Every function the built module registers gets a stub line made from its text
signature (inspect.signature: names, order, defaults) and the tables below:
a parameter's type comes from its default value's type when the default is a
plain literal, otherwise from PARAM_KINDS by parameter name; a function's
return type comes from RETURN_KINDS by function name. A parameter or a
function that no table covers stops the generation with an error naming it,
so a new function cannot ship untyped: add its names to the tables.

    python tools/stubgen.py OUTDIR      # writes OUTDIR/olvanta-stubs/__init__.pyi
    python tools/stubgen.py --check     # only checks that the tables cover the module
"""
from __future__ import annotations

import inspect
import os
import sys

# ---- parameter kinds ----------------------------------------------------------------

# Python types of the argument kinds of the module's converters.
KIND_TYPES = {
    "float_grid": "NDArray[np.float64]",  # 2-D C-contiguous float64 (also float64 labels)
    "byte_grid": "NDArray[np.uint8]",  # 2-D C-contiguous uint8 (D8 codes, masks)
    "grid_list": "Sequence[NDArray[np.float64]]",
    "real": "float",
    "count": "int",
    "flag": "bool",
    "text": "str",
    "bbox": "tuple[float, float, float, float]",
    "cells": "Sequence[tuple[int, int]]",
    "texts": "Sequence[str]",
    "predictor": "Callable[[NDArray[np.float64]], ArrayLike]",
}

# Parameters whose type the default does not tell (required ones, None defaults).
PARAM_KINDS = {
    "float_grid": """dem data nir red green blue swir red_edge a b image backscatter backscatter_db
        co_pol cross_pol raster flow_acc basins watersheds classification chi cost_surface
        points_xy values points_col points_row""",
    "byte_grid": "fdir stream_mask stream flow_dir",
    "grid_list": "rasters",
    "real": "threshold volume_m3 spread_aspect",
    "count": "overview limit",
    "text": "url href collection catalog datetime",
    "bbox": "bbox",
    "cells": "sources",
    "texts": "collections",
    "predictor": "predict_fn",
}

# ---- return kinds -------------------------------------------------------------------

RETURN_TYPES = {
    "grid": "NDArray[np.float64]",
    "bytes": "NDArray[np.uint8]",
    "grid_pair": "tuple[NDArray[np.float64], NDArray[np.float64]]",
    "labels_and_count": "tuple[NDArray[np.float64], int]",
    "landscape_metrics": "tuple[float, float, int, int, float, int]",
    "records": "list[dict[str, Any]]",
    "window": "tuple[NDArray[np.float64], dict[str, Any]]",
    "metadata": "dict[str, Any]",
    "text": "str",
}

RETURN_KINDS = {
    "grid": """slope aspect_degrees hillshade_compute multidirectional_hillshade curvature_compute
        tpi_compute tri_compute northness_compute eastness_compute dev_compute shape_index_compute
        curvedness_compute sky_view_factor_compute uncertainty_slope viewshed_compute
        openness_positive openness_negative vrm_compute advanced_curvature fill_depressions
        priority_flood_fill flow_direction_dinf flow_accumulation_d8 twi_compute hand_compute
        breach_fill flow_accumulation_mfd_compute ndvi_compute ndwi_compute savi_compute
        normalized_diff mndwi_compute nbr_compute evi_compute bsi_compute ndre_compute gndvi_compute
        ngrdi_compute reci_compute ndsi_compute ndbi_compute ndmi_compute msavi_compute evi2_compute
        morph_erode morph_dilate morph_opening morph_closing morph_gradient morph_top_hat
        morph_black_hat focal_mean focal_std focal_range focal_min focal_max focal_sum focal_median
        solar_radiation_compute surface_area_ratio_compute valley_depth_compute
        convergence_index_compute landform_classification_compute wind_exposure_compute
        contour_lines_compute cost_distance_compute feature_preserving_smoothing_compute
        gaussian_smoothing_compute log_transform_compute accumulation_zones_compute
        viewshed_xdraw_compute horizon_angle_map_compute watershed_compute
        flow_accumulation_tfga_compute flow_accumulation_adaptive_mfd priority_flood_flat_compute
        strahler_order_compute flow_path_length_compute kmeans_compute isodata_compute
        idw_interpolation nearest_neighbor_interpolation natural_neighbor_interpolation
        shannon_diversity_compute simpson_diversity_compute patch_density_compute
        sobel_edge_compute laplacian_compute haralick_glcm_compute extract_at_points predict_raster
        sar_linear_to_db sar_db_to_linear sar_dual_pol_water_index sar_lee_filter
        excess_topography_compute energy_cone_compute laharz_compute chi_compute ksn_compute""",
    "bytes": """flow_direction_d8 stream_network_compute geomorphons_compute sar_water_mask
        relief_compute""",
    "grid_pair": "mrvbf_compute",
    "labels_and_count": "label_patches_compute",
    "landscape_metrics": "landscape_metrics_compute",
    "records": """melton_ruggedness_compute knickpoints_compute concavity_compute
        divide_migration_compute stac_search""",
    "window": "cog_fetch cog_fetch_full",
    "metadata": "cog_info",
    "text": "stac_sign_href",
}

HEADER = '''\
# Type stubs of the olvanta extension module, written by tools/stubgen.py
# from the module's own function table. Do not edit: regenerate.
from typing import Any, Callable, Sequence

import numpy as np
from numpy.typing import ArrayLike, NDArray

'''


def _by_name(table: dict[str, str]) -> dict[str, str]:
    out: dict[str, str] = {}
    for kind, names in table.items():
        for name in names.split():
            if name in out:
                raise SystemExit(f"stubgen: {name} is listed twice ({out[name]} and {kind})")
            out[name] = kind
    return out


PARAM_KIND = _by_name(PARAM_KINDS)
RETURN_KIND = _by_name(RETURN_KINDS)


REQUIRED = object()


def param_type(name: str, default: object, where: str, problems: list[str]) -> str:
    if name in PARAM_KIND:
        t = KIND_TYPES[PARAM_KIND[name]]
    elif isinstance(default, bool):
        t = "bool"
    elif isinstance(default, int):
        t = "int"
    elif isinstance(default, float):
        t = "float"
    elif isinstance(default, str):
        t = "str"
    else:
        problems.append(f"parameter '{name}' of {where}: no type (add it to PARAM_KINDS)")
        return "Any"
    return t + " | None" if default is None else t


def function_stub(name: str, fn: object, problems: list[str]) -> str:
    try:
        sig = inspect.signature(fn)
    except (TypeError, ValueError):
        problems.append(f"{name}: the module gives it no text signature")
        return ""
    params = []
    for p in sig.parameters.values():
        default = REQUIRED if p.default is inspect.Parameter.empty else p.default
        t = param_type(p.name, default, name + "()", problems)
        if p.default is inspect.Parameter.empty:
            params.append(f"{p.name}: {t}")
        else:
            params.append(f"{p.name}: {t} = {p.default!r}")
    kind = RETURN_KIND.get(name)
    if kind is None:
        problems.append(f"{name}: no return type (add it to RETURN_KINDS)")
        return ""
    return f"def {name}({', '.join(params)}) -> {RETURN_TYPES[kind]}: ...\n"


def generate(module: object) -> str:
    problems: list[str] = []
    public = [n for n in vars(module) if not n.startswith("_")]  # registration order
    names = [n for n in public if callable(getattr(module, n))]
    others = [n for n in public if not callable(getattr(module, n))]
    problems += [f"{n}: a module attribute that is not a function" for n in others]
    lines = [function_stub(n, getattr(module, n), problems) for n in names]
    if problems:
        raise SystemExit("stubgen: the type tables do not cover the module:\n  " + "\n  ".join(problems))
    return HEADER + "".join(lines)


def main(argv: list[str]) -> int:
    import olvanta

    text = generate(olvanta)
    if argv[1:] == ["--check"]:
        return 0
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = os.path.join(argv[1], "olvanta-stubs")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "__init__.pyi"), "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
