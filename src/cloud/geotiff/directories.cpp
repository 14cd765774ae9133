// Directory chain of a TIFF: directory bytes from the header buffer or
// fetched, out-of-line structure values, interpretation, the readability
// checks and limits, and the GeoTIFF keys of directory 0.
#include "cloud/geotiff/directories.hpp"

#include <algorithm>
#include <set>

#include "cloud/geotiff/decompress.hpp"

namespace olv::cloud {

namespace {

// Tags whose value lists hold one entry per tile or strip.
constexpr std::uint16_t kTileListTags[] = {273, 279, 324, 325};

std::string directory_name(std::size_t i) { return "directory " + std::to_string(i); }

}  // namespace

CloudResult<Bytes> fetch_or_slice(const Bytes& header, std::uint64_t offset, std::uint64_t length,
                                  std::uint64_t content_length, const FetchBytes& fetch) {
    if (offset <= header.size() && length <= header.size() - offset)
        return Bytes(header.begin() + static_cast<std::ptrdiff_t>(offset),
                     header.begin() + static_cast<std::ptrdiff_t>(offset + length));
    std::uint64_t m = length;
    if (content_length > 0) {
        if (offset >= content_length) return Bytes{};
        m = std::min(length, content_length - offset);
    }
    if (m == 0) return Bytes{};
    return fetch(offset, m);
}

std::optional<CloudError> unreadable_image(const IfdInfo& ifd) {
    if (!sample_type_supported(ifd.bits_per_sample, ifd.sample_format))
        return CloudError::unsupported_data_type(ifd.bits_per_sample, ifd.sample_format);
    if (ifd.predictor == 3 && ifd.sample_format != 3)
        return CloudError::invalid_tiff("floating-point predictor (3) on integer samples (sample_format=" +
                                        std::to_string(ifd.sample_format) + ") is not supported");
    if (ifd.samples_per_pixel > 1 && ifd.planar_configuration != 2)
        return CloudError::invalid_tiff(std::to_string(ifd.samples_per_pixel) +
                                        " samples per pixel stored pixel-interleaved are not supported "
                                        "(only single-band or band-separate images are read)");
    return std::nullopt;
}

CloudResult<TiffStructure> read_structure(const Bytes& header, std::uint64_t size, const FetchBytes& fetch_bytes) {
    std::size_t fetches = 0;
    const FetchBytes fetch = [&](std::uint64_t offset, std::uint64_t length) -> CloudResult<Bytes> {
        if (++fetches > kMaxOpenFetches)
            return CloudError::invalid_tiff("opening needs more than " + std::to_string(kMaxOpenFetches) +
                                            " reads outside the first " + std::to_string(header.size()) + " bytes");
        return fetch_bytes(offset, length);
    };
    auto hdr = parse_header(ByteSpan(header));
    if (!hdr.ok()) return hdr.error();
    TiffStructure out;
    const ByteOrder order = out.order = hdr->first;
    const std::uint64_t hlen = header.size();

    // Out-of-line values of the entries whose tag is in `tags`, one after another.
    auto load_values = [&](const std::vector<IfdEntry>& entries, const auto& tags) -> CloudResult<TagData> {
        TagData data;
        for (const auto& e : entries) {
            if (e.is_inline || std::find(tags.begin(), tags.end(), e.tag) == tags.end()) continue;
            auto b = fetch_or_slice(header, e.value_offset, entry_byte_size(e), size, fetch);
            if (!b.ok()) return b.error();
            data.items.emplace_back(e.tag, std::move(b).value());
        }
        return data;
    };

    std::set<std::uint64_t> visited;
    std::size_t past_header = 0;
    std::vector<IfdEntry> first_entries;
    for (std::uint64_t o = hdr->second; o != 0;) {
        if (!visited.insert(o).second)
            return CloudError::invalid_tiff("IFD chain loops back to offset " + std::to_string(o));
        if (visited.size() > kMaxIfds)
            return CloudError::invalid_tiff("more than " + std::to_string(kMaxIfds) + " IFDs");
        // Directory bytes: from the header when they lie inside it.
        Bytes block;
        if (o + kIfdBytes > hlen && ++past_header > kMaxIfdsPastHeader)
            return CloudError::invalid_tiff("more than " + std::to_string(kMaxIfdsPastHeader) +
                                            " IFDs lie outside the first " + std::to_string(hlen) + " bytes");
        if (o + kIfdBytes <= hlen) {
            block.assign(header.begin() + static_cast<std::ptrdiff_t>(o),
                         header.begin() + static_cast<std::ptrdiff_t>(o + kIfdBytes));
        } else if (o < hlen) {
            block.assign(header.begin() + static_cast<std::ptrdiff_t>(o), header.end());
            const std::uint64_t e = size > 0 ? std::min(o + kIfdBytes, size) : o + kIfdBytes;
            if (e > hlen) {  // never an empty or inverted range
                auto r = fetch(hlen, e - hlen);
                if (!r.ok()) return r.error();
                block.insert(block.end(), r->begin(), r->end());
            }
        } else {
            std::uint64_t k = kIfdBytes;
            if (size > 0) k = o >= size ? 0 : std::min(kIfdBytes, size - o);
            if (k > 0) {
                auto r = fetch(o, k);
                if (!r.ok()) return r.error();
                block = std::move(r).value();
            }
        }
        auto parsed = parse_ifd(ByteSpan(block), order);
        if (!parsed.ok()) return parsed.error();
        auto& [entries, next] = parsed.value();

        // A transparency mask is not a reduced image: skip it without loading its values.
        bool mask = false;
        for (const auto& e : entries)
            if (e.tag == kTagNewSubfileType) {
                mask = e.is_inline && (inline_value(e, order) & 4u) != 0;
                break;
            }
        if (!mask || out.ifds.empty()) {
            const std::string name = directory_name(out.ifds.size());
            for (const auto& e : entries)
                if (std::find(std::begin(kTileListTags), std::end(kTileListTags), e.tag) != std::end(kTileListTags) &&
                    e.count > kMaxTiles)
                    return CloudError::invalid_tiff(name + " lists " + std::to_string(e.count) +
                                                    " tiles, more than the limit of " + std::to_string(kMaxTiles));
            auto data = load_values(entries, kStructureTags);
            if (!data.ok()) return data.error();
            if (out.ifds.empty()) first_entries = entries;
            IfdInfo info = resolve_ifd(std::move(entries), order, data.value());
            if (info.tile_width > 0 && info.tile_height > 0) {
                const std::uint64_t across = (std::uint64_t(info.width) + info.tile_width - 1) / info.tile_width;
                const std::uint64_t down = (std::uint64_t(info.height) + info.tile_height - 1) / info.tile_height;
                if (across * down > kMaxTiles)
                    return CloudError::invalid_tiff(name + " has a grid of " + std::to_string(across * down) +
                                                    " tiles, more than the limit of " + std::to_string(kMaxTiles));
            }
            if (auto why = unreadable_image(info)) return *why;
            out.ifds.push_back(std::move(info));
        }
        o = next;
    }
    if (out.ifds.empty()) return CloudError::no_ifd_entries();

    // Georeferencing of IFD 0.
    auto geo = load_values(first_entries, kGeoTags);
    if (!geo.ok()) return geo.error();
    out.geo = extract_geotiff_meta(order, first_entries, geo.value());
    return out;
}

}  // namespace olv::cloud
