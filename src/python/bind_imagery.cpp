// Python faces of the spectral indices and the SAR tools.
#include "algorithms/imagery/imagery.hpp"
#include "python/doc_text.hpp"
#include "python/rows.hpp"

namespace olv::py::bind {

namespace {

// A two-band index: the named bands, in signature order, handed to `index`.
template <class Index>
PyObject* two_bands(Call& c, const char* first, const char* second, Index index) {
    // Both bands are fetched before the lambda is built, in the order of the names passed. Every
    // caller in this file passes them in its Python signature order.
    const auto& a = c.float_grid(first);
    const auto& b = c.float_grid(second);
    // index is called as index(a, b), so any callable that takes two grids fits, such as
    // imagery::reci or normalized_difference. The by-reference capture means the lambda must not
    // outlive this call.
    return c.compute([&] { return index(a, b); });
}

// A normalised difference of two named bands, (first - second) / (first + second).
PyObject* normalized_difference_of(Call& c, const char* first, const char* second) {
    // The formula is antisymmetric in its bands, so swapping first and second flips the sign: nir
    // 0.5 and red 0.1 give 0.4 / 0.6 ≈ 0.667, while putting red first gives -0.667. Per the
    // docstrings, a band sum below 1e-10 in size gives NaN, as for nir = red = 0.
    return two_bands(c, first, second, imagery::normalized_difference);
}

}  // namespace

// NDVI takes nir as the first band and red as the second.
PyObject* ndvi_compute(Call& c) { return normalized_difference_of(c, "nir", "red"); }
// NDWI puts green first, so green 0.3 and nir 0.1 give 0.2 / 0.4 = 0.5.
PyObject* ndwi_compute(Call& c) { return normalized_difference_of(c, "green", "nir"); }
// The generic form: a first, b second, with no band meaning attached.
PyObject* normalized_diff(Call& c) { return normalized_difference_of(c, "a", "b"); }
// MNDWI uses the same green-then-swir pair as ndsi_compute, so the two return equal grids for
// equal inputs.
PyObject* mndwi_compute(Call& c) { return normalized_difference_of(c, "green", "swir"); }
// NBR shares the nir-then-swir pair with ndmi_compute, so they compute the same values.
// ndbi_compute uses the reverse pair and gives the negation: nir 0.3 and swir 0.1 give 0.5 here
// and -0.5 there.
PyObject* nbr_compute(Call& c) { return normalized_difference_of(c, "nir", "swir"); }
// NDRE takes nir as the first band and red_edge as the second.
PyObject* ndre_compute(Call& c) { return normalized_difference_of(c, "nir", "red_edge"); }
// GNDVI takes nir as the first band and green as the second.
PyObject* gndvi_compute(Call& c) { return normalized_difference_of(c, "nir", "green"); }
// NGRDI puts green first and red second, so green 0.3 and red 0.1 give 0.5.
PyObject* ngrdi_compute(Call& c) { return normalized_difference_of(c, "green", "red"); }
// Uses the same pair in the same order as mndwi_compute.
PyObject* ndsi_compute(Call& c) { return normalized_difference_of(c, "green", "swir"); }
// Puts swir first, the reverse of nbr_compute and ndmi_compute, so its sign is opposite to theirs.
PyObject* ndbi_compute(Call& c) { return normalized_difference_of(c, "swir", "nir"); }
// Uses the same pair in the same order as nbr_compute.
PyObject* ndmi_compute(Call& c) { return normalized_difference_of(c, "nir", "swir"); }
// Puts co_pol first, so co 0.03 and cross 0.01 give 0.02 / 0.04 = 0.5. The docstring asks for VV
// as co_pol and VH as cross_pol with Sentinel-1.
PyObject* sar_dual_pol_water_index(Call& c) { return normalized_difference_of(c, "co_pol", "cross_pol"); }
// This is not a normalized difference, so it goes through two_bands with imagery::reci. The
// docstring gives nir / red_edge - 1, so 0.6 / 0.2 - 1 = 2, and NaN where |red_edge| < 1e-10.
PyObject* reci_compute(Call& c) { return two_bands(c, "nir", "red_edge", imagery::reci); }
// MSAVI goes through two_bands. With nir = red = 0.5, the docstring formula gives (2 - sqrt(4 -
// 0)) / 2 = 0.
PyObject* msavi_compute(Call& c) { return two_bands(c, "nir", "red", imagery::msavi); }
PyObject* evi2_compute(Call& c) { return two_bands(c, "nir", "red", imagery::evi2); }

// SAVI needs a scalar besides the bands, so it cannot use two_bands, whose index receives only the
// two grids.
PyObject* savi_compute(Call& c) {
    const auto& nir = c.float_grid("nir");
    const auto& red = c.float_grid("red");
    // l_factor is read as a real. With the signature default L = 0.5, nir 0.5 and red 0 give 1.5 ×
    // 0.5 / 1.0 = 0.75, and L = 0 reduces the formula to NDVI.
    const double l = c.real("l_factor");
    return c.compute([&] { return imagery::savi(nir, red, l); });
}

// EVI needs three bands and four scalars, so it is written out instead of going through two_bands.
PyObject* evi_compute(Call& c) {
    const auto& nir = c.float_grid("nir");
    const auto& red = c.float_grid("red");
    const auto& blue = c.float_grid("blue");
    // Aggregate initialisation is positional, so the braces must follow the member order of
    // EviParams. A braced list evaluates its elements left to right, so g, c1, c2 and l are read
    // in that order. With the defaults 2.5, 6, 7.5 and 1, and nir 0.5, red 0.1, blue 0, the result
    // is 2.5 × 0.4 / (0.5 + 0.6 + 1) = 1 / 2.1 ≈ 0.4762.
    const imagery::EviParams p{c.real("g"), c.real("c1"), c.real("c2"), c.real("l")};
    return c.compute([&] { return imagery::evi(nir, red, blue, p); });
}

PyObject* bsi_compute(Call& c) {
    // The bands are fetched in the Python order swir, nir, red, blue. The docstring example swir
    // 0.4, nir 0.1, red 0.2, blue 0.1 gives (0.6 - 0.2) / (0.6 + 0.2) = 0.5.
    const auto& swir = c.float_grid("swir");
    const auto& nir = c.float_grid("nir");
    const auto& red = c.float_grid("red");
    const auto& blue = c.float_grid("blue");
    // The library takes swir, red, nir, blue.
    return c.compute([&] { return imagery::bsi(swir, red, nir, blue); });
}

// Converts linear power to decibels as 10·log10, so 1 becomes 0 dB and 0.01 becomes -20 dB. The
// docstring gives NaN for non-positive input such as 0.
PyObject* sar_linear_to_db(Call& c) {
    const auto& g = c.float_grid("backscatter");
    return c.compute([&] { return imagery::linear_to_db(g); });
}

// The inverse of sar_linear_to_db, computed as 10^(x/10): -20 dB becomes 0.01 and 0 dB becomes 1.
// Per the docstring, NaN stays NaN.
PyObject* sar_db_to_linear(Call& c) {
    const auto& g = c.float_grid("backscatter_db");
    return c.compute([&] { return imagery::db_to_linear(g); });
}

// Thresholds one raster into the docstring's uint8 codes: 1 for water, 0 for land and 255 for NaN
// cells.
PyObject* sar_water_mask(Call& c) {
    const auto& g = c.float_grid("raster");
    const double threshold = c.real("threshold");
    // water_above is negated before the call, so the library's second argument is true when water
    // lies below the threshold. With the default False and a threshold of -15, -20 becomes water,
    // while -15 itself and -5 are land.
    const bool water_above = c.flag("water_above");
    return c.compute([&] { return imagery::sar_water_mask(g, !water_above, threshold); });
}

// Applies the Lee speckle filter. Per the docstring, a constant image keeps its value (0.2 stays
// 0.2), because zero local variation makes W = 0 and each cell becomes its window mean.
PyObject* sar_lee_filter(Call& c) {
    const auto& g = c.float_grid("image");
    // window_size is read as a 64-bit count and cast to std::size_t for the call. Nothing here
    // checks for an odd size of at least 3 or for looks > 0; the Raises text reports those as
    // errors from the computation.
    const std::uint64_t window_size = c.count("window_size");
    const double looks = c.real("looks");
    return c.compute([&] { return imagery::lee_filter(g, static_cast<std::size_t>(window_size), looks); });
}

// Docstring sections shared by the rows below.
#define OLV_BANDS_PARAMS_WITH(bands, more)                                   \
    "Parameters\n"                                                           \
    "----------\n"                                                           \
    bands " : ndarray of float64, shape (rows, cols)\n"                      \
    "    Co-registered bands of one shape (reflectance or linear power); NaN\n" \
    "    marks missing cells.\n"                                             \
    more                                                                     \
    "\n"
// Lists the bands with no extra parameters. The shared Parameters block still ends in a blank
// line, so the next section can follow directly.
#define OLV_BANDS_PARAMS(bands) OLV_BANDS_PARAMS_WITH(bands, "")

// The Returns section shared by the twelve normalized-difference rows. Its 1e-10 bound on the band
// sum explains the NaN for nir = red = 0 in the NDVI example. Its closing blank line lets
// OLV_BANDS_TAIL follow directly.
#define OLV_ND_RETURNS                                                       \
    OLV_DOC_RETURNS                                                          \
    "ndarray of float64, shape (rows, cols)\n"                               \
    "    The index, in [-1, 1] for non-negative bands; NaN where a band is NaN\n" \
    "    or the sum of the two bands is below 1e-10 in size. Not clamped.\n" \
    "\n"

// Raises and the start of Examples; `first` names the first band.
#define OLV_BANDS_TAIL(first)                                                \
    OLV_DOC_RAISES_ARRAY(first, "; bands of different shapes\n"              \
                         "    (\"Raster size mismatch: expected (r, c), got (r2, c2)\")") \
    "\n"                                                                     \
    OLV_DOC_EXAMPLES

// The family's rows: text signature, docstring, wrapper.
Rows imagery_rows() {
    // clang-format off
    static constexpr Row rows[] = {
        {"ndvi_compute(nir, red)",
            "Compute NDVI from NIR and Red bands.\n"
            "\n"
            "(nir - red) / (nir + red), high over green vegetation.\n"
            "\n"
            OLV_BANDS_PARAMS("nir, red")
            OLV_ND_RETURNS
            OLV_BANDS_TAIL("nir")
            ">>> nir, red = np.array([[0.5, 0.0]]), np.array([[0.1, 0.0]])\n"
            ">>> olvanta.ndvi_compute(nir, red)\n"
            "array([[0.66666667,        nan]])",
            ndvi_compute},
        {"ndwi_compute(green, nir)",
            "Compute NDWI from Green and NIR bands.\n"
            "\n"
            "(green - nir) / (green + nir) (McFeeters), positive over open water.\n"
            "\n"
            OLV_BANDS_PARAMS("green, nir")
            OLV_ND_RETURNS
            OLV_BANDS_TAIL("green")
            ">>> green, nir = np.array([[0.3]]), np.array([[0.1]])\n"
            ">>> olvanta.ndwi_compute(green, nir)\n"
            "array([[0.5]])",
            ndwi_compute},
        {"savi_compute(nir, red, l_factor=0.5)",
            "Compute SAVI from NIR and Red bands.\n"
            "\n"
            "(1 + L) (nir - red) / (nir + red + L) with L = ``l_factor`` (Huete, 1988).\n"
            "\n"
            OLV_BANDS_PARAMS_WITH("nir, red", "l_factor : float\n"
                                  "    Soil brightness correction L; 0 gives NDVI.\n")
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    SAVI; NaN where a band is NaN or |nir + red + L| < 1e-10.\n"
            "\n"
            OLV_BANDS_TAIL("nir")
            ">>> float(olvanta.savi_compute(np.array([[0.5]]), np.array([[0.0]]))[0, 0])\n"
            "0.75",
            savi_compute},
        {"normalized_diff(a, b)",
            "Compute normalized difference: (A - B) / (A + B).\n"
            "\n"
            "(a - b) / (a + b) for any two bands.\n"
            "\n"
            OLV_BANDS_PARAMS("a, b")
            OLV_ND_RETURNS
            OLV_BANDS_TAIL("a")
            ">>> a, b = np.array([[3.0]]), np.array([[1.0]])\n"
            ">>> olvanta.normalized_diff(a, b)\n"
            "array([[0.5]])",
            normalized_diff},
        {"mndwi_compute(green, swir)",
            "Compute MNDWI (Modified NDWI) from Green and SWIR bands.\n"
            "\n"
            "(green - swir) / (green + swir) (Xu, 2006), positive over water.\n"
            "\n"
            OLV_BANDS_PARAMS("green, swir")
            OLV_ND_RETURNS
            OLV_BANDS_TAIL("green")
            ">>> green, swir = np.array([[0.3]]), np.array([[0.1]])\n"
            ">>> olvanta.mndwi_compute(green, swir)\n"
            "array([[0.5]])",
            mndwi_compute},
        {"nbr_compute(nir, swir)",
            "Compute NBR (Normalized Burn Ratio) from NIR and SWIR bands.\n"
            "\n"
            "(nir - swir) / (nir + swir), low over burnt ground.\n"
            "\n"
            OLV_BANDS_PARAMS("nir, swir")
            OLV_ND_RETURNS
            OLV_BANDS_TAIL("nir")
            ">>> nir, swir = np.array([[0.3]]), np.array([[0.1]])\n"
            ">>> olvanta.nbr_compute(nir, swir)\n"
            "array([[0.5]])",
            nbr_compute},
        {"evi_compute(nir, red, blue, g=2.5, c1=6.0, c2=7.5, l=1.0)",
            "Compute EVI (Enhanced Vegetation Index) from NIR, Red, and Blue bands.\n"
            "\n"
            "g (nir - red) / (nir + c1 red - c2 blue + l), bands as surface reflectance.\n"
            "\n"
            OLV_BANDS_PARAMS_WITH("nir, red, blue", "g : float\n"
                                  "    Gain.\n"
                                  "c1, c2 : float\n"
                                  "    Aerosol resistance weights of the red and blue bands.\n"
                                  "l : float\n"
                                  "    Canopy background adjustment.\n")
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    EVI; NaN where a band is NaN or the denominator is below 1e-10 in size.\n"
            "\n"
            OLV_BANDS_TAIL("nir")
            ">>> one = lambda v: np.array([[v]])\n"
            ">>> round(float(olvanta.evi_compute(one(0.5), one(0.1), one(0.0))[0, 0]), 4)\n"
            "0.4762",
            evi_compute},
        {"bsi_compute(swir, nir, red, blue)",
            "Compute BSI (Bare Soil Index) from SWIR, NIR, Red, and Blue bands.\n"
            "\n"
            "((swir + red) - (nir + blue)) / ((swir + red) + (nir + blue)).\n"
            "\n"
            OLV_BANDS_PARAMS("swir, nir, red, blue")
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    BSI in [-1, 1] for non-negative bands, high over bare soil; NaN where a\n"
            "    band is NaN or the denominator is below 1e-10 in size.\n"
            "\n"
            OLV_BANDS_TAIL("swir")
            ">>> one = lambda v: np.array([[v]])\n"
            ">>> round(float(olvanta.bsi_compute(one(0.4), one(0.1), one(0.2), one(0.1))[0, 0]), 12)\n"
            "0.5",
            bsi_compute},
        {"ndre_compute(nir, red_edge)",
            "Compute NDRE (Normalized Difference Red Edge) from NIR and RedEdge bands.\n"
            "\n"
            "(nir - red_edge) / (nir + red_edge), sensitive to chlorophyll.\n"
            "\n"
            OLV_BANDS_PARAMS("nir, red_edge")
            OLV_ND_RETURNS
            OLV_BANDS_TAIL("nir")
            ">>> nir, red_edge = np.array([[0.3]]), np.array([[0.1]])\n"
            ">>> olvanta.ndre_compute(nir, red_edge)\n"
            "array([[0.5]])",
            ndre_compute},
        {"gndvi_compute(nir, green)",
            "Compute GNDVI (Green NDVI) from NIR and Green bands.\n"
            "\n"
            "(nir - green) / (nir + green).\n"
            "\n"
            OLV_BANDS_PARAMS("nir, green")
            OLV_ND_RETURNS
            OLV_BANDS_TAIL("nir")
            ">>> nir, green = np.array([[0.3]]), np.array([[0.1]])\n"
            ">>> olvanta.gndvi_compute(nir, green)\n"
            "array([[0.5]])",
            gndvi_compute},
        {"ngrdi_compute(green, red)",
            "Compute NGRDI (Normalized Green-Red Difference) from Green and Red bands.\n"
            "\n"
            "(green - red) / (green + red).\n"
            "\n"
            OLV_BANDS_PARAMS("green, red")
            OLV_ND_RETURNS
            OLV_BANDS_TAIL("green")
            ">>> green, red = np.array([[0.3]]), np.array([[0.1]])\n"
            ">>> olvanta.ngrdi_compute(green, red)\n"
            "array([[0.5]])",
            ngrdi_compute},
        {"reci_compute(nir, red_edge)",
            "Compute RECI (Red Edge Chlorophyll Index) from NIR and RedEdge bands.\n"
            "\n"
            "nir / red_edge - 1.\n"
            "\n"
            OLV_BANDS_PARAMS("nir, red_edge")
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    RECI; NaN where a band is NaN or |red_edge| < 1e-10.\n"
            "\n"
            OLV_BANDS_TAIL("nir")
            ">>> olvanta.reci_compute(np.array([[0.6, 0.6]]), np.array([[0.2, 0.0]]))\n"
            "array([[ 2., nan]])",
            reci_compute},
        {"ndsi_compute(green, swir)",
            "Compute NDSI (Normalized Difference Snow Index) from Green and SWIR bands.\n"
            "\n"
            "(green - swir) / (green + swir), high over snow.\n"
            "\n"
            OLV_BANDS_PARAMS("green, swir")
            OLV_ND_RETURNS
            OLV_BANDS_TAIL("green")
            ">>> green, swir = np.array([[0.3]]), np.array([[0.1]])\n"
            ">>> olvanta.ndsi_compute(green, swir)\n"
            "array([[0.5]])",
            ndsi_compute},
        {"ndbi_compute(swir, nir)",
            "Compute NDBI (Normalized Difference Built-up Index) from SWIR and NIR bands.\n"
            "\n"
            "(swir - nir) / (swir + nir), high over built-up land.\n"
            "\n"
            OLV_BANDS_PARAMS("swir, nir")
            OLV_ND_RETURNS
            OLV_BANDS_TAIL("swir")
            ">>> swir, nir = np.array([[0.3]]), np.array([[0.1]])\n"
            ">>> olvanta.ndbi_compute(swir, nir)\n"
            "array([[0.5]])",
            ndbi_compute},
        {"ndmi_compute(nir, swir)",
            "Compute NDMI (Normalized Difference Moisture Index) from NIR and SWIR bands.\n"
            "\n"
            "(nir - swir) / (nir + swir), high over moist vegetation.\n"
            "\n"
            OLV_BANDS_PARAMS("nir, swir")
            OLV_ND_RETURNS
            OLV_BANDS_TAIL("nir")
            ">>> nir, swir = np.array([[0.3]]), np.array([[0.1]])\n"
            ">>> olvanta.ndmi_compute(nir, swir)\n"
            "array([[0.5]])",
            ndmi_compute},
        {"msavi_compute(nir, red)",
            "Compute MSAVI (Modified Soil-Adjusted Vegetation Index) from NIR and Red bands.\n"
            "\n"
            "(2 nir + 1 - sqrt((2 nir + 1)**2 - 8 (nir - red))) / 2 (Qi et al., 1994).\n"
            "\n"
            OLV_BANDS_PARAMS("nir, red")
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    MSAVI; NaN where a band is NaN or the value under the root is negative.\n"
            "\n"
            OLV_BANDS_TAIL("nir")
            ">>> float(olvanta.msavi_compute(np.array([[0.5]]), np.array([[0.5]]))[0, 0])\n"
            "0.0",
            msavi_compute},
        {"evi2_compute(nir, red)",
            "Compute EVI2 (Two-band Enhanced Vegetation Index) from NIR and Red bands.\n"
            "\n"
            "2.5 (nir - red) / (nir + 2.4 red + 1) (Jiang et al., 2008).\n"
            "\n"
            OLV_BANDS_PARAMS("nir, red")
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    EVI2; NaN where a band is NaN or the denominator is below 1e-10 in size.\n"
            "\n"
            OLV_BANDS_TAIL("nir")
            ">>> float(olvanta.evi2_compute(np.array([[0.5]]), np.array([[0.5]]))[0, 0])\n"
            "0.0",
            evi2_compute},
        {"sar_linear_to_db(backscatter, cell_size=1.0)",
            "Convert linear-power SAR backscatter to decibels (10·log10).\n"
            "\n"
            "Parameters\n"
            "----------\n"
            "backscatter : ndarray of float64, shape (rows, cols)\n"
            "    Linear power; NaN marks missing cells.\n"
            "cell_size : float\n"
            "    Cell size in map units (not used).\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    2D numpy array of dB values (non-positive inputs -> NaN).\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("backscatter", "")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> olvanta.sar_linear_to_db(np.array([[1.0, 0.01, 0.0]]))\n"
            "array([[  0., -20.,  nan]])",
            sar_linear_to_db},
        {"sar_db_to_linear(backscatter_db, cell_size=1.0)",
            "Convert decibel SAR backscatter back to linear power (10^(x/10)).\n"
            "\n"
            "Parameters\n"
            "----------\n"
            "backscatter_db : ndarray of float64, shape (rows, cols)\n"
            "    Backscatter in dB; NaN marks missing cells.\n"
            "cell_size : float\n"
            "    Cell size in map units (not used).\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    Linear power, > 0; NaN where the input is NaN.\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("backscatter_db", "")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> olvanta.sar_db_to_linear(np.array([[0.0, -20.0, np.nan]]))\n"
            "array([[1.  , 0.01,  nan]])",
            sar_db_to_linear},
        {"sar_dual_pol_water_index(co_pol, cross_pol, cell_size=1.0)",
            "Dual-pol SAR water index: (co_pol - cross_pol) / (co_pol + cross_pol).\n"
            "\n"
            "For Sentinel-1, pass co_pol = VV and cross_pol = VH (linear power).\n"
            "\n"
            OLV_BANDS_PARAMS_WITH("co_pol, cross_pol", "cell_size : float\n"
                                  "    Cell size in map units (not used).\n")
            OLV_ND_RETURNS
            OLV_BANDS_TAIL("co_pol")
            ">>> olvanta.sar_dual_pol_water_index(np.array([[0.03]]), np.array([[0.01]]))\n"
            "array([[0.5]])",
            sar_dual_pol_water_index},
        {"sar_water_mask(raster, threshold, water_above=False, cell_size=1.0)",
            "Threshold a backscatter or index raster into a binary water mask.\n"
            "\n"
            "Parameters\n"
            "----------\n"
            "raster : ndarray of float64, shape (rows, cols)\n"
            "    Backscatter (dB) or a water index; NaN marks missing cells.\n"
            "threshold : float\n"
            "    Threshold value; a value equal to it is land.\n"
            "water_above : bool\n"
            "    If True, water is above the threshold (water index); if False\n"
            "    (default), water is below it (backscatter).\n"
            "cell_size : float\n"
            "    Cell size in map units (not used).\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("raster", "")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> olvanta.sar_water_mask(np.array([[-20.0, -15.0, -5.0, np.nan]]), -15.0)\n"
            "array([[  1,   0,   0, 255]], dtype=uint8)\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of uint8, shape (rows, cols)\n"
            "    2D numpy array (uint8): 1=water, 0=land, 255=nodata.",
            sar_water_mask},
        {"sar_lee_filter(image, window_size=7, looks=1.0, cell_size=1.0)",
            "Lee adaptive speckle filter (Lee 1980) for SAR backscatter.\n"
            "\n"
            "Each cell becomes m + (u - m) W, with m the mean of the valid cells of\n"
            "its window (clipped at the grid edge) and W = 1 - Cu**2 / Ci**2 (0 when\n"
            "the local variation Ci**2 is within the speckle's Cu**2 = 1 / looks).\n"
            "\n"
            "Parameters\n"
            "----------\n"
            "image : ndarray of float64, shape (rows, cols)\n"
            "    Backscatter in linear power; NaN marks missing cells.\n"
            "window_size : int\n"
            "    Odd window size >= 3, in cells.\n"
            "looks : float\n"
            "    Equivalent number of looks (ENL) of the image, > 0.\n"
            "cell_size : float\n"
            "    Cell size in map units (not used).\n"
            "\n"
            OLV_DOC_RETURNS
            "ndarray of float64, shape (rows, cols)\n"
            "    2D numpy array (f64), speckle-filtered. Edge cells are filtered over\n"
            "    the clipped window; NaN where the input is NaN.\n"
            "\n"
            OLV_DOC_RAISES_ARRAY("image", "; ``window_size`` even or below 3\n"
                                 "    (\"window_size must be an odd number >= 3\"); ``looks`` <= 0\n"
                                 "    (\"looks (ENL) must be positive\")")
            "\n"
            OLV_DOC_EXAMPLES
            ">>> float(olvanta.sar_lee_filter(np.full((5, 5), 0.2))[2, 2])\n"
            "0.2",
            sar_lee_filter},
    };
    // clang-format on
    return rows;
}

}  // namespace olv::py::bind
