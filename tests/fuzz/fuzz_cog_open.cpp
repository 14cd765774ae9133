// libFuzzer target: the COG reader's whole open path over arbitrary bytes.
//
// The input is the whole file: its first 64 KiB are the header buffer and
// every read outside it is a slice of the input, as the range requests of
// the reader would return them. Header, directory chain (limits, loops,
// values in and out of the header), interpretation, readability checks and
// GeoTIFF keys run as they do on open; then, for every level, the tile index
// of a one-pixel box. Reads outside the header must stay
// within the open budget.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>

#include "cloud/geotiff/directories.hpp"
#include "cloud/geotiff/tile_index.hpp"

using namespace olv::cloud;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte chooses whether the server reported the file size.
    if (size < 1) return 0;
    const bool size_known = data[0] & 1;
    ++data;
    --size;
    const Bytes header(data, data + std::min<std::size_t>(size, kHeaderBytes));
    std::size_t reads = 0;
    const FetchBytes fetch = [&](std::uint64_t offset, std::uint64_t length) -> CloudResult<Bytes> {
        ++reads;
        if (length == 0) std::abort();  // an empty range is never requested
        if (offset >= size) return Bytes{};
        const std::uint64_t n = std::min<std::uint64_t>(length, size - offset);
        return Bytes(data + offset, data + offset + n);
    };
    auto s = read_structure(header, size_known ? size : 0, fetch);
    if (reads > kMaxOpenFetches) std::abort();
    if (!s.ok()) return 0;
    if (s->ifds.empty()) std::abort();
    for (const IfdInfo& ifd : s->ifds) {
        if (unreadable_image(ifd)) std::abort();  // open refuses what cannot be read
        const olv::GeoTransform& t = s->geo.geo_transform;
        const BBox box{t.origin_x, t.origin_y + t.pixel_height, t.origin_x + t.pixel_width, t.origin_y};
        (void)tiles_for_bbox(box, t, ifd.width, ifd.height, ifd.tile_width, ifd.tile_height);
        (void)ifd.rows_in_tile(0);
    }
    return 0;
}
