// GeoTIFF georeferencing: model tie point and pixel scale, model
// transformation, GeoKeyDirectory (EPSG code and raster type), GDAL nodata.
#include "cloud/geotiff/geotiff_keys.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace olv::cloud {

namespace {

constexpr std::uint16_t kPixelScale = 33550;
constexpr std::uint16_t kTiepoint = 33922;
constexpr std::uint16_t kTransformation = 34264;
constexpr std::uint16_t kGeoKeyDirectory = 34735;
constexpr std::uint16_t kGdalNodata = 42113;
constexpr std::uint64_t kGeographicType = 2048;
constexpr std::uint64_t kProjectedType = 3072;
constexpr std::uint64_t kRasterType = 1025;
constexpr std::uint64_t kRasterPixelIsPoint = 2;

const IfdEntry* first_entry(const std::vector<IfdEntry>& entries, std::uint16_t tag) {
    for (const auto& e : entries)
        if (e.tag == tag) return &e;
    return nullptr;
}

std::vector<double> doubles(const std::vector<IfdEntry>& entries, const TagData& geo, std::uint16_t tag,
                            ByteOrder order) {
    const IfdEntry* e = first_entry(entries, tag);
    const Bytes* b = geo.find(tag);
    if (!e || !b) return {};
    return read_offset_values_f64(*e, order, ByteSpan(*b));
}

bool equals_word(std::string_view s, std::string_view word) {
    if (s.size() != word.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != word[i]) return false;
    return true;
}

}  // namespace

std::optional<double> parse_nodata_text(const std::string& text) {
    std::string_view s(text);
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    if (s.empty()) return std::nullopt;
    std::string_view body = s;
    double sign = 1.0;
    if (body.front() == '+' || body.front() == '-') {
        if (body.front() == '-') sign = -1.0;
        body.remove_prefix(1);
    }
    if (equals_word(body, "nan")) return std::nan("");
    if (equals_word(body, "inf") || equals_word(body, "infinity")) return sign * HUGE_VAL;
    // Digits, at most one point, an optional exponent with its own sign.
    std::size_t i = 0, digits = 0;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    const std::string copy(s);
    return std::strtod(copy.c_str(), nullptr);
}

GeoTiffMeta extract_geotiff_meta(ByteOrder order, const std::vector<IfdEntry>& entries, const TagData& geo) {
    GeoTiffMeta meta;
    GeoTransform& t = meta.geo_transform;
    bool georeferenced = false;
    const auto scale = doubles(entries, geo, kPixelScale, order);
    const auto tie = doubles(entries, geo, kTiepoint, order);
    if (scale.size() >= 2 && tie.size() >= 6) {
        t.origin_x = tie[3] - tie[0] * scale[0];
        t.origin_y = tie[4] + tie[1] * scale[1];
        t.pixel_width = scale[0];
        t.pixel_height = -scale[1];
        t.row_rotation = 0.0;
        t.col_rotation = 0.0;
        georeferenced = true;
    } else if (const auto m = doubles(entries, geo, kTransformation, order); m.size() >= 16) {
        t.origin_x = m[3];
        t.origin_y = m[7];
        t.pixel_width = m[0];
        t.pixel_height = m[5];
        t.row_rotation = m[1];
        t.col_rotation = m[4];
        georeferenced = true;
    }

    // GeoKeyDirectory: header (version, revision, minor, K) then K keys of
    // (id, location, count, value).
    bool pixel_is_point = false;
    if (const IfdEntry* e = first_entry(entries, kGeoKeyDirectory); e && !e->is_inline) {
        const Bytes* b = geo.find(kGeoKeyDirectory);
        if (b && b->size() >= 8) {
            const auto v = read_offset_values_u64(*e, order, ByteSpan(*b));
            if (v.size() >= 4) {
                const std::uint64_t k = v[3];
                for (std::uint64_t i = 0; i < k && 4 + 4 * i + 3 < v.size(); ++i) {
                    const std::uint64_t id = v[4 + 4 * i], loc = v[5 + 4 * i];
                    const auto value = static_cast<std::uint32_t>(v[7 + 4 * i]);
                    if ((id == kGeographicType || id == kProjectedType) && value != 0 && !meta.crs)
                        meta.crs = Crs{value};
                    if (id == kRasterType && loc == 0 && value == kRasterPixelIsPoint) pixel_is_point = true;
                }
            }
        }
    }
    if (georeferenced && pixel_is_point) {
        // The tie point is a pixel centre: the outer corner lies half a pixel back.
        t.origin_x -= 0.5 * t.pixel_width + 0.5 * t.row_rotation;
        t.origin_y -= 0.5 * t.col_rotation + 0.5 * t.pixel_height;
    }

    if (const IfdEntry* e = first_entry(entries, kGdalNodata)) {
        std::optional<std::string> text;
        if (!e->is_inline) {
            if (const Bytes* b = geo.find(kGdalNodata)) text = read_offset_ascii(*e, ByteSpan(*b));
        } else {
            std::size_t n = 4;
            while (n > 0 && e->value_bytes[n - 1] == 0) --n;
            const std::string lossy = utf8_lossy(e->value_bytes.data(), n);
            // Must be valid UTF-8: a replacement means it was not.
            if (lossy == std::string(reinterpret_cast<const char*>(e->value_bytes.data()), n)) text = lossy;
        }
        if (text) meta.nodata = parse_nodata_text(*text);
    }
    return meta;
}

}  // namespace olv::cloud
