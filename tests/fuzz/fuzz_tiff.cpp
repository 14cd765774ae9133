// libFuzzer target: the TIFF structure parsers over arbitrary bytes.
//
// The input is taken as the head of a file: header, then every directory of
// the chain that lies inside the input (loops stopped by a visited set), each
// interpreted with its out-of-line values sliced from the input, and the
// GeoTIFF keys of the first.
#include <cstddef>
#include <cstdint>
#include <set>

#include "cloud/geotiff/geotiff_keys.hpp"
#include "cloud/geotiff/ifd.hpp"

using namespace olv::cloud;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan all(data, size);
    auto hdr = parse_header(all);
    if (!hdr.ok()) return 0;
    const ByteOrder order = hdr->first;
    std::set<std::uint32_t> seen;
    bool first = true;
    for (std::uint32_t o = hdr->second; o != 0 && o < size && seen.insert(o).second;) {
        auto ifd = parse_ifd(all.subspan(o, std::min<std::size_t>(4096, size - o)), order);
        if (!ifd.ok()) return 0;
        TagData values, geo;
        for (const auto& e : ifd->first) {
            if (e.is_inline || e.value_offset >= size) continue;
            const std::size_t n = std::min<std::uint64_t>(entry_byte_size(e), size - e.value_offset);
            Bytes b(data + e.value_offset, data + e.value_offset + n);
            (void)read_offset_ascii(e, ByteSpan(b));
            (void)read_offset_values_f64(e, order, ByteSpan(b));
            values.items.emplace_back(e.tag, b);
            geo.items.emplace_back(e.tag, std::move(b));
        }
        IfdInfo info = resolve_ifd(ifd->first, order, values);
        if (first) (void)extract_geotiff_meta(order, info.entries, geo);
        first = false;
        o = ifd->second;
    }
    return 0;
}
