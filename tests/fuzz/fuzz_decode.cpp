// libFuzzer target: tile decoding (decompression, byte order, predictors,
// sample conversion) over arbitrary bytes.
//
// The first 8 input bytes choose the layout: compression (none, LZW,
// Deflate, an unknown code), predictor (1, 2, 3, other), bits per sample and
// sample format from the supported and unsupported pairs, tile width and
// height (1-64) and the byte order; the rest is the tile's raw bytes.
#include <cstddef>
#include <cstdint>

#include "cloud/geotiff/decompress.hpp"

using namespace olv::cloud;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    static constexpr std::uint16_t kCompression[] = {1, 5, 8, 32946, 7};
    static constexpr std::uint16_t kPredictor[] = {1, 2, 3, 4};
    static constexpr std::uint16_t kBits[][2] = {{8, 1}, {8, 2}, {15, 1}, {16, 1}, {16, 2}, {32, 1},
                                                 {32, 2}, {32, 3}, {64, 3}, {64, 1}, {12, 1}, {24, 3}};
    TileLayout l;
    l.compression = kCompression[data[0] % 5];
    l.predictor = kPredictor[data[1] % 4];
    const auto& bf = kBits[data[2] % 12];
    l.bits_per_sample = bf[0];
    const std::uint16_t format = bf[1];
    l.tile_width = 1 + data[3] % 64;
    l.tile_height = 1 + data[4] % 64;
    l.order = (data[5] & 1) ? ByteOrder::Big : ByteOrder::Little;
    const ByteSpan raw(data + 8, size - 8);
    auto tile = decode_tile(raw, l);
    if (!tile.ok()) return 0;
    auto samples = samples_to_f64(ByteSpan(tile.value()), l.bits_per_sample, format);
    (void)samples;
    // The predictors on their own, with odd widths.
    Bytes copy = tile.value();
    undo_horizontal_differencing(copy, data[6] % 7, data[7] % 9);
    undo_floating_point_predictor_multi(copy, data[6] % 7, data[7] % 9, 1 + data[5] % 3);
    return 0;
}
