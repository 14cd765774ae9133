// Tile decoding: decompression (none, TIFF LZW, Deflate), the TIFF
// predictors (2: horizontal differencing, 3: floating-point byte planes after
// Adobe's TIFF Technical Note 3) and the widening of samples to doubles.
//
// Pure functions over byte buffers; the predictor reversals work in place and
// cannot fail (degenerate arguments leave the data unchanged). Samples are
// handled as little-endian after decode_tile: a big-endian file's 16/32/64-bit
// samples are swapped right after decompression unless predictor 3 (whose
// output is little-endian by construction) applies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cloud/error.hpp"
#include "cloud/geotiff/ifd.hpp"

namespace olv::cloud {

// Compression code -> decompressed bytes. `expected` is a capacity hint (the
// tile's byte size); output much larger than it is refused as corrupt.
CloudResult<Bytes> decompress_tile(ByteSpan data, std::uint16_t compression, std::size_t expected);

// TIFF LZW (MSB-first codes, 9 to 12 bits, early change); the message of the
// error names the fault. `limit` caps the output size.
CloudResult<Bytes> lzw_decode(ByteSpan data, std::size_t expected, std::size_t limit);

// Predictor 2, in place; rows of `row_samples` samples of `bytes_per_sample`
// little-endian bytes (the last row may be partial).
void undo_horizontal_differencing(Bytes& data, std::size_t row_samples, std::size_t bytes_per_sample);

// Predictor 3, in place; only complete rows are processed.
void undo_floating_point_predictor_multi(Bytes& data, std::size_t width, std::size_t bytes_per_sample,
                                         std::size_t samples_per_pixel);

// Reverses the byte order of every `bytes_per_sample` group (2, 4 or 8).
void swap_sample_bytes(Bytes& data, std::size_t bytes_per_sample);

// Little-endian samples -> doubles, by bits per sample and sample format.
CloudResult<std::vector<double>> samples_to_f64(ByteSpan data, std::uint16_t bits_per_sample,
                                                std::uint16_t sample_format);
// Whether samples_to_f64 converts this pair.
bool sample_type_supported(std::uint16_t bits_per_sample, std::uint16_t sample_format);
// The same into a caller's buffer of exactly the sample count (checked by
// sample_count first).
CloudResult<std::size_t> sample_count(std::size_t bytes, std::uint16_t bits_per_sample, std::uint16_t sample_format);
void convert_samples(ByteSpan data, std::uint16_t bits_per_sample, std::uint16_t sample_format, double* out);

// What a tile decodes to before conversion: decompression, byte-order
// normalisation and predictor reversal. `predictor_note`, when given, is set
// to true if the predictor was not one of 1, 2, 3 (left as decompressed).
struct TileLayout {
    std::uint16_t compression = 1;
    std::uint16_t predictor = 1;
    std::uint16_t bits_per_sample = 8;
    std::uint32_t tile_width = 0;
    std::uint32_t tile_height = 0;
    ByteOrder order = ByteOrder::Little;
    std::size_t bytes_per_sample() const { return (bits_per_sample + 7u) / 8u; }
    std::size_t expected_size() const {
        return static_cast<std::size_t>(tile_width) * tile_height * bytes_per_sample();
    }
};
CloudResult<Bytes> decode_tile(ByteSpan raw, const TileLayout& layout);

}  // namespace olv::cloud
