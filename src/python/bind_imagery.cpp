// Python faces of the spectral indices and the SAR tools.
#include "algorithms/imagery/imagery.hpp"
#include "python/rows.hpp"

namespace olv::py::bind {

namespace {

// A two-band index: the named bands, in signature order, handed to `index`.
template <class Index>
PyObject* two_bands(Call& c, const char* first, const char* second, Index index) {
    const auto& a = c.float_grid(first);
    const auto& b = c.float_grid(second);
    return c.compute([&] { return index(a, b); });
}

// A normalised difference of two named bands, (first - second) / (first + second).
PyObject* normalized_difference_of(Call& c, const char* first, const char* second) {
    return two_bands(c, first, second, imagery::normalized_difference);
}

}  // namespace

PyObject* ndvi_compute(Call& c) { return normalized_difference_of(c, "nir", "red"); }
PyObject* ndwi_compute(Call& c) { return normalized_difference_of(c, "green", "nir"); }
PyObject* normalized_diff(Call& c) { return normalized_difference_of(c, "a", "b"); }
PyObject* mndwi_compute(Call& c) { return normalized_difference_of(c, "green", "swir"); }
PyObject* nbr_compute(Call& c) { return normalized_difference_of(c, "nir", "swir"); }
PyObject* ndre_compute(Call& c) { return normalized_difference_of(c, "nir", "red_edge"); }
PyObject* gndvi_compute(Call& c) { return normalized_difference_of(c, "nir", "green"); }
PyObject* ngrdi_compute(Call& c) { return normalized_difference_of(c, "green", "red"); }
PyObject* ndsi_compute(Call& c) { return normalized_difference_of(c, "green", "swir"); }
PyObject* ndbi_compute(Call& c) { return normalized_difference_of(c, "swir", "nir"); }
PyObject* ndmi_compute(Call& c) { return normalized_difference_of(c, "nir", "swir"); }
PyObject* sar_dual_pol_water_index(Call& c) { return normalized_difference_of(c, "co_pol", "cross_pol"); }
PyObject* reci_compute(Call& c) { return two_bands(c, "nir", "red_edge", imagery::reci); }
PyObject* msavi_compute(Call& c) { return two_bands(c, "nir", "red", imagery::msavi); }
PyObject* evi2_compute(Call& c) { return two_bands(c, "nir", "red", imagery::evi2); }

PyObject* savi_compute(Call& c) {
    const auto& nir = c.float_grid("nir");
    const auto& red = c.float_grid("red");
    const double l = c.real("l_factor");
    return c.compute([&] { return imagery::savi(nir, red, l); });
}

PyObject* evi_compute(Call& c) {
    const auto& nir = c.float_grid("nir");
    const auto& red = c.float_grid("red");
    const auto& blue = c.float_grid("blue");
    const imagery::EviParams p{c.real("g"), c.real("c1"), c.real("c2"), c.real("l")};
    return c.compute([&] { return imagery::evi(nir, red, blue, p); });
}

PyObject* bsi_compute(Call& c) {
    const auto& swir = c.float_grid("swir");
    const auto& nir = c.float_grid("nir");
    const auto& red = c.float_grid("red");
    const auto& blue = c.float_grid("blue");
    // The library takes swir, red, nir, blue.
    return c.compute([&] { return imagery::bsi(swir, red, nir, blue); });
}

PyObject* sar_linear_to_db(Call& c) {
    const auto& g = c.float_grid("backscatter");
    return c.compute([&] { return imagery::linear_to_db(g); });
}

PyObject* sar_db_to_linear(Call& c) {
    const auto& g = c.float_grid("backscatter_db");
    return c.compute([&] { return imagery::db_to_linear(g); });
}

PyObject* sar_water_mask(Call& c) {
    const auto& g = c.float_grid("raster");
    const double threshold = c.real("threshold");
    const bool water_above = c.flag("water_above");
    return c.compute([&] { return imagery::sar_water_mask(g, !water_above, threshold); });
}

PyObject* sar_lee_filter(Call& c) {
    const auto& g = c.float_grid("image");
    const std::uint64_t window_size = c.count("window_size");
    const double looks = c.real("looks");
    return c.compute([&] { return imagery::lee_filter(g, static_cast<std::size_t>(window_size), looks); });
}

// The family's rows: text signature, docstring, wrapper.
Rows imagery_rows() {
    // clang-format off
    static constexpr Row rows[] = {
        {"ndvi_compute(nir, red)",
            "Compute NDVI from NIR and Red bands.", ndvi_compute},
        {"ndwi_compute(green, nir)",
            "Compute NDWI from Green and NIR bands.", ndwi_compute},
        {"savi_compute(nir, red, l_factor=0.5)",
            "Compute SAVI from NIR and Red bands.", savi_compute},
        {"normalized_diff(a, b)",
            "Compute normalized difference: (A - B) / (A + B).", normalized_diff},
        {"mndwi_compute(green, swir)",
            "Compute MNDWI (Modified NDWI) from Green and SWIR bands.", mndwi_compute},
        {"nbr_compute(nir, swir)",
            "Compute NBR (Normalized Burn Ratio) from NIR and SWIR bands.", nbr_compute},
        {"evi_compute(nir, red, blue, g=2.5, c1=6.0, c2=7.5, l=1.0)",
            "Compute EVI (Enhanced Vegetation Index) from NIR, Red, and Blue bands.", evi_compute},
        {"bsi_compute(swir, nir, red, blue)",
            "Compute BSI (Bare Soil Index) from SWIR, NIR, Red, and Blue bands.", bsi_compute},
        {"ndre_compute(nir, red_edge)",
            "Compute NDRE (Normalized Difference Red Edge) from NIR and RedEdge bands.", ndre_compute},
        {"gndvi_compute(nir, green)",
            "Compute GNDVI (Green NDVI) from NIR and Green bands.", gndvi_compute},
        {"ngrdi_compute(green, red)",
            "Compute NGRDI (Normalized Green-Red Difference) from Green and Red bands.", ngrdi_compute},
        {"reci_compute(nir, red_edge)",
            "Compute RECI (Red Edge Chlorophyll Index) from NIR and RedEdge bands.", reci_compute},
        {"ndsi_compute(green, swir)",
            "Compute NDSI (Normalized Difference Snow Index) from Green and SWIR bands.", ndsi_compute},
        {"ndbi_compute(swir, nir)",
            "Compute NDBI (Normalized Difference Built-up Index) from SWIR and NIR bands.", ndbi_compute},
        {"ndmi_compute(nir, swir)",
            "Compute NDMI (Normalized Difference Moisture Index) from NIR and SWIR bands.", ndmi_compute},
        {"msavi_compute(nir, red)",
            "Compute MSAVI (Modified Soil-Adjusted Vegetation Index) from NIR and Red bands.", msavi_compute},
        {"evi2_compute(nir, red)",
            "Compute EVI2 (Two-band Enhanced Vegetation Index) from NIR and Red bands.", evi2_compute},
        {"sar_linear_to_db(backscatter, cell_size=1.0)",
            "Convert linear-power SAR backscatter to decibels (10·log10).\n"
            "\n"
            "Args:\n"
            "    backscatter: 2D numpy array (f64) of linear power\n"
            "    cell_size: Cell size in map units\n"
            "\n"
            "Returns:\n"
            "    2D numpy array of dB values (non-positive inputs -> NaN).",
            sar_linear_to_db},
        {"sar_db_to_linear(backscatter_db, cell_size=1.0)",
            "Convert decibel SAR backscatter back to linear power (10^(x/10)).", sar_db_to_linear},
        {"sar_dual_pol_water_index(co_pol, cross_pol, cell_size=1.0)",
            "Dual-pol SAR water index: (co_pol - cross_pol) / (co_pol + cross_pol).\n"
            "\n"
            "For Sentinel-1, pass co_pol = VV and cross_pol = VH (linear power).",
            sar_dual_pol_water_index},
        {"sar_water_mask(raster, threshold, water_above=False, cell_size=1.0)",
            "Threshold a backscatter or index raster into a binary water mask.\n"
            "\n"
            "Args:\n"
            "    raster: 2D numpy array (f64) of backscatter (dB) or of a water index\n"
            "    threshold: Threshold value; a value equal to it is land\n"
            "    water_above: If True, water is above the threshold (water index);\n"
            "        if False (default), water is below it (backscatter)\n"
            "    cell_size: Cell size in map units\n"
            "\n"
            "Returns:\n"
            "    2D numpy array (uint8): 1=water, 0=land, 255=nodata.",
            sar_water_mask},
        {"sar_lee_filter(image, window_size=7, looks=1.0, cell_size=1.0)",
            "Lee adaptive speckle filter (Lee 1980) for SAR backscatter.\n"
            "\n"
            "Args:\n"
            "    image: 2D numpy array (f64) of backscatter in linear power\n"
            "    window_size: Odd window size >= 3 (default 7)\n"
            "    looks: Equivalent number of looks (ENL) of the image, > 0 (default 1.0)\n"
            "    cell_size: Cell size in map units\n"
            "\n"
            "Returns:\n"
            "    2D numpy array (f64), speckle-filtered.",
            sar_lee_filter},
    };
    // clang-format on
    return rows;
}

}  // namespace olv::py::bind
