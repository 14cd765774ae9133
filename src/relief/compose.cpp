// Relief composition: a colour base darkened by shading layers.
//
// The builder keeps a colour base (min-max coloured DEM) and an ordered list
// of layers; render() blends them into the base in order (multiply or over,
// at the layer's opacity). shaded_relief() drives it with fixed weights:
// base x m(hillshade, 0.6) x m(lit fraction, 0.7) x m(sky view, 0.3), with
// m(v, o) = v*o + 1 - o and every product rounded to a byte per layer.
// Cost: one pass per layer over the pixels, plus the shading itself.
// Missing cells: the base is transparent on NaN, infinite and nodata cells; a
// NaN layer cell reads as 0 (scales the base by 1 - o).
#include <algorithm>
#include <stdexcept>

#include "algorithms/terrain/horizon.hpp"
#include "algorithms/terrain/terrain.hpp"
#include "relief/relief.hpp"

namespace olv::relief {

using colormap::RgbaImage;

ReliefBuilder ReliefBuilder::base_colormap(colormap::ColorScheme scheme) && {
    auto img = colormap::raster_to_rgba(*dem_, scheme);
    base_ = std::move(img).value();  // raster_to_rgba sizes its image from the grid and cannot fail
    return std::move(*this);
}

ReliefBuilder ReliefBuilder::add_intensity(RasterF64 intensity, double opacity) && {
    layers_.push_back(Layer{RgbaImage::from_intensity(intensity), opacity, BlendMode::Multiply});
    return std::move(*this);
}

ReliefBuilder ReliefBuilder::add_layer(Layer layer) && {
    layers_.push_back(std::move(layer));
    return std::move(*this);
}

Result<RgbaImage, ReliefError> ReliefBuilder::render() && {
    const std::size_t cols = dem_->cols(), rows = dem_->rows();
    RgbaImage img;
    if (base_) {
        img = std::move(*base_);
    } else {
        Cells<std::uint8_t> white(rows * cols * 4);
        std::fill(white.begin(), white.end(), std::uint8_t{255});
        auto made = RgbaImage::create(cols, rows, std::move(white));
        if (!made.ok()) throw std::logic_error("white base sized rows*cols*4 by construction");
        img = std::move(made).value();
    }
    for (auto& layer : layers_) {
        const double o = std::isnan(layer.opacity) ? 0.5 : layer.opacity;
        auto blended = layer.mode == BlendMode::Over ? img.over(layer.image, o) : img.multiply(layer.image, o);
        if (!blended.ok()) return ReliefError::encode(blended.error());
        layer.image = RgbaImage();  // release as we go
    }
    if (img.width != cols || img.height != rows)
        return ReliefError::shape_mismatch("render produced " + std::to_string(img.width) + "x" +
                                           std::to_string(img.height) + ", expected " + std::to_string(cols) + "x" +
                                           std::to_string(rows));
    return img;
}

std::vector<SunSample> soft_shadow_suns(double azimuth, double altitude) {
    const double lo = std::max(altitude - 5.0, 0.5);
    const double hi = std::min(altitude + 5.0, 89.0);
    const double step = (hi - lo) / 10.0;
    std::vector<SunSample> suns;
    for (int k = 0; k <= 10; ++k) suns.push_back({azimuth, lo + static_cast<double>(k) * step});
    return suns;
}

Result<RgbaImage, ReliefError> shaded_relief(const RasterF64& dem, const ReliefOptions& options) {
    terrain::HillshadeParams hp;
    hp.azimuth = options.sun_azimuth;
    hp.altitude = options.sun_altitude;
    hp.cell_size_factor = 1.0;
    hp.normalized = true;
    auto shade = terrain::hillshade(dem, hp);
    if (!shade.ok()) return ReliefError::algorithm(shade.error());
    auto builder =
        ReliefBuilder(dem).base_colormap(options.scheme).add_intensity(std::move(shade).value(), 0.6);
    if (options.shadows) {
        RayShadeParams rp;
        rp.suns = soft_shadow_suns(options.sun_azimuth, options.sun_altitude);
        rp.max_steps = std::max(dem.rows(), dem.cols());
        auto lit = ray_shade(dem, rp);
        if (!lit.ok()) return lit.error();
        builder = std::move(builder).add_intensity(std::move(lit).value(), 0.7);
    }
    if (options.ambient) {
        auto svf = terrain::sky_view_factor_fast(dem, 30, 16);
        if (!svf.ok()) return ReliefError::algorithm(svf.error());
        builder = std::move(builder).add_intensity(std::move(svf).value(), 0.3);
    }
    return std::move(builder).render();
}

}  // namespace olv::relief
