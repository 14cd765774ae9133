// Grey-level co-occurrence (Haralick) texture in a moving window.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/grid.hpp"

namespace olv::texture {

enum class GlcmTexture { Energy, Contrast, Homogeneity, Correlation, Entropy, Dissimilarity };

// Grey levels of the Python function's quantisation.
inline constexpr std::size_t kGlcmLevels = 32;

struct GlcmParams {
    std::size_t radius = 3;              // window half-size, > 0
    std::size_t n_levels = kGlcmLevels;  // grey levels, 2 ... 1024
    std::size_t distance = 1;   // pair offset in cells
    GlcmTexture texture = GlcmTexture::Contrast;
};

// The feature a name selects: "energy"/"asm", "contrast", "homogeneity"/"idm",
// "correlation", "entropy", "dissimilarity" (case-sensitive); none otherwise.
std::optional<GlcmTexture> glcm_texture_named(std::string_view name);

// One grid per requested feature, in list order, from one pass over the windows.
Result<std::vector<RasterF64>> haralick_glcm_multi(const RasterF64& raster, const GlcmParams& params,
                                                   const std::vector<GlcmTexture>& textures);
Result<RasterF64> haralick_glcm(const RasterF64& raster, const GlcmParams& params);

}  // namespace olv::texture
