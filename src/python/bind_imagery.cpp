// Python faces of the spectral indices and the SAR tools.
#include "algorithms/imagery/imagery.hpp"
#include "python/bindings.hpp"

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

}  // namespace olv::py::bind
