// TIFF header and directory parsing, value readers and directory
// interpretation (TIFF 6.0, sections 2 and 15).
#include "cloud/geotiff/ifd.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace olv::cloud {

std::uint32_t tiff_type_size(std::uint16_t t) {
    switch (t) {
        case 3:
        case 8: return 2;
        case 4:
        case 9:
        case 11: return 4;
        case 5:
        case 10:
        case 12:
        case 16: return 8;
        default: return 1;
    }
}

std::uint16_t read_u16(const std::uint8_t* p, ByteOrder o) {
    return o == ByteOrder::Little ? static_cast<std::uint16_t>(p[0] | (p[1] << 8))
                                  : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t read_u32(const std::uint8_t* p, ByteOrder o) {
    if (o == ByteOrder::Little)
        return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
               (std::uint32_t(p[3]) << 24);
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

std::uint64_t read_u64(const std::uint8_t* p, ByteOrder o) {
    const std::uint64_t a = read_u32(p, o), b = read_u32(p + 4, o);
    return o == ByteOrder::Little ? (a | (b << 32)) : ((a << 32) | b);
}

std::uint32_t inline_value(const IfdEntry& e, ByteOrder order) {
    switch (tiff_type_size(e.field_type)) {
        case 2: return read_u16(e.value_bytes.data(), order);
        case 4: return read_u32(e.value_bytes.data(), order);
        default:
            if (e.field_type == 1 || e.field_type == 2 || e.field_type == 6 || e.field_type == 7)
                return e.value_bytes[0];
            return read_u32(e.value_bytes.data(), order);
    }
}

std::uint64_t entry_byte_size(const IfdEntry& e) {
    return static_cast<std::uint64_t>(e.count) * tiff_type_size(e.field_type);
}

CloudResult<std::pair<ByteOrder, std::uint32_t>> parse_header(ByteSpan b) {
    if (b.size() < 8) return CloudError::invalid_tiff("header too short");
    if (b[0] != b[1] || (b[0] != 'I' && b[0] != 'M')) return CloudError::invalid_tiff("invalid byte order marker");
    const ByteOrder order = b[0] == 'I' ? ByteOrder::Little : ByteOrder::Big;
    const std::uint16_t magic = read_u16(b.data() + 2, order);
    if (magic != 42) return CloudError::invalid_tiff("expected magic 42, got " + std::to_string(magic));
    return std::pair{order, read_u32(b.data() + 4, order)};
}

CloudResult<std::pair<std::vector<IfdEntry>, std::uint32_t>> parse_ifd(ByteSpan b, ByteOrder order) {
    if (b.size() < 2) return CloudError::invalid_tiff("IFD too short");
    const std::size_t n = read_u16(b.data(), order);
    const std::size_t need = 12 * n + 6;
    if (b.size() < need)
        return CloudError::invalid_tiff("IFD needs " + std::to_string(need) + " bytes but only " +
                                        std::to_string(b.size()) + " available");
    std::vector<IfdEntry> entries(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = b.data() + 2 + 12 * i;
        IfdEntry& e = entries[i];
        e.tag = read_u16(p, order);
        e.field_type = read_u16(p + 2, order);
        e.count = read_u32(p + 4, order);
        e.value_offset = read_u32(p + 8, order);
        std::memcpy(e.value_bytes.data(), p + 8, 4);
        e.is_inline = entry_byte_size(e) <= 4;
    }
    const std::uint32_t next = read_u32(b.data() + 2 + 12 * n, order);
    return std::pair{std::move(entries), next};
}

std::vector<std::uint64_t> read_offset_values_u64(const IfdEntry& e, ByteOrder order, ByteSpan data) {
    std::vector<std::uint64_t> out;
    const std::uint32_t w = tiff_type_size(e.field_type);
    if (e.field_type != 3 && e.field_type != 4 && e.field_type != 16) return out;
    const std::size_t n = std::min<std::size_t>(e.count, data.size() / w);
    out.reserve(n);
    const std::uint8_t* p = data.data();
    for (std::size_t i = 0; i < n; ++i, p += w) {
        out.push_back(w == 2 ? read_u16(p, order) : w == 4 ? read_u32(p, order) : read_u64(p, order));
    }
    return out;
}

std::vector<double> read_offset_values_f64(const IfdEntry& e, ByteOrder order, ByteSpan data) {
    std::vector<double> out;
    if (e.field_type != 11 && e.field_type != 12) return out;
    const std::uint32_t w = tiff_type_size(e.field_type);
    const std::size_t n = std::min<std::size_t>(e.count, data.size() / w);
    out.reserve(n);
    const std::uint8_t* p = data.data();
    for (std::size_t i = 0; i < n; ++i, p += w) {
        if (w == 4) {
            const std::uint32_t bits = read_u32(p, order);
            float f;
            std::memcpy(&f, &bits, 4);
            out.push_back(static_cast<double>(f));
        } else {
            const std::uint64_t bits = read_u64(p, order);
            double d;
            std::memcpy(&d, &bits, 8);
            out.push_back(d);
        }
    }
    return out;
}

std::string utf8_lossy(const std::uint8_t* p, std::size_t n) {
    static constexpr const char* kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = p[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // Maximal valid prefix: the whole prefix is replaced by one U+FFFD.
        std::size_t k = 1;
        for (; k < len && i + k < n; ++k) {
            const std::uint8_t cc = p[i + k];
            const std::uint32_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (cc < l || cc > h) break;
        }
        if (k == len) {
            out.append(reinterpret_cast<const char*>(p + i), len);
        } else {
            out += kReplacement;
        }
        i += k;
    }
    return out;
}

std::string read_offset_ascii(const IfdEntry& e, ByteSpan data) {
    std::size_t n = std::min<std::size_t>(e.count, data.size());
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data.data(), 0, n));
    if (nul) n = static_cast<std::size_t>(nul - data.data());
    return utf8_lossy(data.data(), n);
}

IfdInfo resolve_ifd(std::vector<IfdEntry> entries, ByteOrder order, const TagData& data) {
    IfdInfo info;
    auto first_entry = [&](std::uint16_t tag) -> const IfdEntry* {
        for (const auto& e : entries)
            if (e.tag == tag) return &e;
        return nullptr;
    };
    auto scalar = [&](std::uint16_t tag, bool inline_only) -> std::optional<std::uint64_t> {
        const IfdEntry* e = first_entry(tag);
        if (!e) return std::nullopt;
        if (e->is_inline) return inline_value(*e, order);
        if (inline_only) return std::nullopt;
        const Bytes* b = data.find(tag);
        if (!b) return std::nullopt;
        const auto v = read_offset_values_u64(*e, order, ByteSpan(*b));
        if (v.empty()) return std::nullopt;
        return v.front();
    };
    auto list = [&](std::uint16_t tag) -> std::vector<std::uint64_t> {
        const IfdEntry* e = first_entry(tag);
        if (!e) return {};
        if (e->is_inline) return e->count == 0 ? std::vector<std::uint64_t>{} : std::vector<std::uint64_t>{inline_value(*e, order)};
        const Bytes* b = data.find(tag);
        if (!b) return {};
        return read_offset_values_u64(*e, order, ByteSpan(*b));
    };
    auto u32 = [](std::optional<std::uint64_t> v, std::uint32_t d) {
        return v ? static_cast<std::uint32_t>(*v) : d;
    };
    auto u16 = [](std::optional<std::uint64_t> v, std::uint16_t d) {
        return v ? static_cast<std::uint16_t>(*v) : d;
    };
    info.width = u32(scalar(256, false), 0);
    info.height = u32(scalar(257, false), 0);
    info.tile_width = u32(scalar(322, false), info.width);
    info.tile_height = u32(scalar(323, false), info.height);
    info.bits_per_sample = u16(scalar(258, false), 8);
    info.compression = u16(scalar(259, false), 1);
    info.samples_per_pixel = u16(scalar(277, false), 1);
    info.planar_configuration = u16(scalar(284, false), 1);
    info.sample_format = u16(scalar(339, false), 1);
    info.predictor = u16(scalar(317, true), 1);
    info.new_subfile_type = u32(scalar(kTagNewSubfileType, true), 0);
    info.tile_offsets = list(324);
    info.tile_byte_counts = list(325);
    // Strips: an image without tile tags, read as tiles one strip high.
    if (!first_entry(322) && !first_entry(323) && !first_entry(324) && first_entry(273)) {
        info.striped = true;
        info.tile_width = info.width;
        const std::uint64_t rows = scalar(278, false).value_or(0xFFFFFFFFu);
        info.tile_height = static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, info.height));
        info.tile_offsets = list(273);
        info.tile_byte_counts = list(279);
    }
    info.entries = std::move(entries);
    return info;
}

}  // namespace olv::cloud
