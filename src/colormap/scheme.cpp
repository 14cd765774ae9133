// Named colour schemes: five-stop ramps, a computed grey ramp and the
// ten-class geomorphons palette; linear interpolation between stops.
// Cost: O(stops) per value.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string>

#include "colormap/colormap.hpp"

namespace olv::colormap {
namespace {

using Ramp = std::array<ColorStop, 5>;

// Every ramp here has five stops with positions rising strictly from 0 to 1, which is what
// multi_stop needs; Terrain is also the scheme returned for unknown names and unmatched enum
// values.
constexpr Ramp kTerrain{{{0.0, 34, 139, 34}, {0.25, 144, 190, 60}, {0.5, 220, 200, 80}, {0.75, 180, 120, 60},
                         {1.0, 255, 255, 255}}};
constexpr Ramp kDivergent{{{0.0, 44, 62, 180}, {0.25, 120, 160, 220}, {0.5, 240, 240, 240}, {0.75, 220, 120, 80},
                           {1.0, 180, 30, 30}}};
// The NDVI stops are not evenly spaced: the middle yellow covers 0.3 to 0.7, so the two outer
// bands are narrower than the quarter steps of the other ramps.
constexpr Ramp kNdvi{{{0.0, 120, 70, 20}, {0.3, 200, 170, 60}, {0.5, 240, 230, 100}, {0.7, 100, 180, 50},
                      {1.0, 10, 100, 20}}};
constexpr Ramp kBwr{{{0.0, 33, 102, 172}, {0.25, 103, 169, 207}, {0.5, 247, 247, 247}, {0.75, 239, 138, 98},
                     {1.0, 178, 24, 43}}};
constexpr Ramp kWater{{{0.0, 240, 249, 255}, {0.25, 186, 228, 250}, {0.5, 80, 180, 230}, {0.75, 30, 120, 200},
                       {1.0, 8, 48, 107}}};
constexpr Ramp kAccumulation{{{0.0, 255, 255, 212}, {0.25, 254, 217, 142}, {0.5, 254, 153, 41},
                              {0.75, 204, 76, 2}, {1.0, 102, 37, 6}}};
// Indexed by the class k = floor(t * 10) clamped to 0..9 in evaluate, so each tenth of [0, 1) gets
// one entry, for example t = 0.37 gives entry 3.
constexpr std::array<Rgb, 10> kGeomorphons{{{255, 255, 255}, {56, 168, 0}, {198, 219, 124}, {255, 255, 115},
                                            {255, 200, 65}, {233, 150, 0}, {255, 85, 0}, {196, 0, 0},
                                            {132, 0, 168}, {0, 92, 230}}};

Rgb colour_of(const ColorStop& s) { return {s.r, s.g, s.b}; }

}  // namespace

ColorScheme scheme_from_name(std::string_view name) {
    std::string n(name);
    // The char is widened through unsigned char before tolower because passing a negative char
    // value to tolower is undefined; only ASCII letters change.
    for (char& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (n == "divergent") return ColorScheme::Divergent;
    if (n == "grayscale" || n == "greyscale") return ColorScheme::Grayscale;
    if (n == "ndvi") return ColorScheme::Ndvi;
    if (n == "bwr" || n == "blue-white-red") return ColorScheme::Bwr;
    if (n == "geomorphons") return ColorScheme::Geomorphons;
    if (n == "water") return ColorScheme::Water;
    if (n == "accumulation") return ColorScheme::Accumulation;
    // "terrain" has no branch of its own and, like any misspelling, reaches this default.
    return ColorScheme::Terrain;
}

// Needs at least two stops, since front, back and stops[1] are read; t outside [0, 1] takes the
// end colours.
Rgb multi_stop(std::span<const ColorStop> stops, double t) {
    if (t <= 0.0) return colour_of(stops.front());
    if (t >= 1.0) return colour_of(stops.back());
    // Finds the first stop at or above t. For kTerrain and t = 0.6: j = 3, a = 0.5, b = 0.75, f =
    // 0.4, red = 220 + (180 - 220) * 0.4 = 204.
    std::size_t j = 1;
    while (j < stops.size() && !(t <= stops[j].position)) ++j;
    // NaN fails every comparison, so it passes both end tests and the search, then gets the last
    // colour.
    if (j == stops.size()) return colour_of(stops.back());  // NaN lands here
    const ColorStop& a = stops[j - 1];
    const ColorStop& b = stops[j];
    // Strictly increasing positions keep the divisor positive and f within (0, 1].
    const double f = (t - a.position) / (b.position - a.position);
    auto channel = [f](std::uint8_t lo, std::uint8_t hi) {
        return to_byte(static_cast<double>(lo) + (static_cast<double>(hi) - static_cast<double>(lo)) * f);
    };
    return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
}

Rgb evaluate(ColorScheme scheme, double t) {
    switch (scheme) {
        case ColorScheme::Grayscale: {
            // t = 0.5 gives 127.5, which to_byte rounds away from zero to 128.
            const std::uint8_t g = to_byte(std::clamp(t, 0.0, 1.0) * 255.0);
            return {g, g, g};
        }
        case ColorScheme::Geomorphons: {
            // t = 1.0 gives class 10, clamped to 9; NaN fails both tests and gives class 0.
            const double cls = std::floor(t * 10.0);
            const int k = cls >= 9.0 ? 9 : (cls > 0.0 ? static_cast<int>(cls) : 0);
            return kGeomorphons[static_cast<std::size_t>(k)];
        }
        case ColorScheme::Divergent: return multi_stop(kDivergent, t);
        case ColorScheme::Ndvi: return multi_stop(kNdvi, t);
        case ColorScheme::Bwr: return multi_stop(kBwr, t);
        case ColorScheme::Water: return multi_stop(kWater, t);
        case ColorScheme::Accumulation: return multi_stop(kAccumulation, t);
        case ColorScheme::Terrain: break;
    }
    return multi_stop(kTerrain, t);
}

}  // namespace olv::colormap
