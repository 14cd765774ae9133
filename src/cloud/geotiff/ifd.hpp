// Classic TIFF structure: the 8-byte header, image file directories (IFDs),
// typed readers of out-of-line tag values, and the interpretation of one
// directory into an IfdInfo (image and tile sizes, sample layout, codes and
// tile locations). A striped image (StripOffsets, RowsPerStrip) is described
// as tiles as wide as the image and RowsPerStrip rows high, so it is read
// through the same machinery; its last strip may hold fewer rows.
//
// Pure functions over borrowed byte buffers; nothing here does I/O. Only
// classic TIFF (32-bit offsets, magic 42) in either byte order is read;
// BigTIFF is refused by the header parser. Bytes that are missing or of an
// unexpected type never fail the value readers: they give shorter lists,
// which fall back to the TIFF defaults when a directory is interpreted.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cloud/error.hpp"
#include "core/grid.hpp"

namespace olv::cloud {

using ByteSpan = std::span<const std::uint8_t>;
// Byte buffers whose resize leaves new bytes uninitialised: decoders size
// their output first and then write every byte.
using Bytes = std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>;

inline ByteSpan as_bytes(const std::string& s) {
    return ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

enum class ByteOrder { Little, Big };

// Size in bytes of one value of a TIFF field type (1 for BYTE, ASCII and unknown codes).
std::uint32_t tiff_type_size(std::uint16_t field_type);

// Unsigned integers of the file's byte order; the span must hold enough bytes.
std::uint16_t read_u16(const std::uint8_t* p, ByteOrder order);
std::uint32_t read_u32(const std::uint8_t* p, ByteOrder order);
std::uint64_t read_u64(const std::uint8_t* p, ByteOrder order);

struct IfdEntry {
    std::uint32_t count = 0;
    std::uint32_t value_offset = 0;  // the 4-byte value field read as a LONG
    std::uint16_t tag = 0;
    std::uint16_t field_type = 0;
    bool is_inline = false;  // count * type size <= 4
    std::array<std::uint8_t, 4> value_bytes{};  // the value field as it stands in the file
};

// The inline value of an entry: SHORT/SSHORT from the first two bytes of the
// value field, BYTE-sized types from the first byte, LONG otherwise.
std::uint32_t inline_value(const IfdEntry& e, ByteOrder order);

// Out-of-line values of one directory: (tag, bytes) in load order; lookups
// take the first pair with the tag.
struct TagData {
    std::vector<std::pair<std::uint16_t, Bytes>> items;
    const Bytes* find(std::uint16_t tag) const {
        for (const auto& [t, b] : items)
            if (t == tag) return &b;
        return nullptr;
    }
};

struct IfdInfo {
    std::vector<std::uint64_t> tile_offsets;
    std::vector<std::uint64_t> tile_byte_counts;
    std::vector<IfdEntry> entries;
    std::uint32_t width = 0, height = 0;
    std::uint32_t tile_width = 0, tile_height = 0;
    std::uint16_t bits_per_sample = 8;
    std::uint16_t sample_format = 1;
    std::uint16_t compression = 1;
    std::uint16_t samples_per_pixel = 1;
    std::uint16_t planar_configuration = 1;
    std::uint16_t predictor = 1;
    std::uint32_t new_subfile_type = 0;  // tag 254; bit 2 (value 4) marks a transparency mask
    bool striped = false;                // stored in strips: tile_width = width, tile_height = rows per strip
    bool is_mask() const { return (new_subfile_type & 4u) != 0; }
    // Rows of image data that tile row `tile_row` holds: the tile height, less
    // for the last strip of a striped image.
    std::uint64_t rows_in_tile(std::uint64_t tile_row) const {
        const std::uint64_t top = tile_row * tile_height;
        if (!striped || top >= height) return tile_height;
        return std::min<std::uint64_t>(tile_height, height - top);
    }
};

// Tags whose out-of-line values every directory loads (the strip tags 273,
// 278, 279 included), and the geo tags the first directory loads in addition.
inline constexpr std::array<std::uint16_t, 14> kStructureTags = {256, 257, 258, 259, 273, 277, 278,
                                                                  279, 284, 322, 323, 324, 325, 339};
inline constexpr std::array<std::uint16_t, 5> kGeoTags = {33550, 33922, 34264, 34735, 42113};
inline constexpr std::uint16_t kTagNewSubfileType = 254;

// (byte order, first IFD offset). Errors: "header too short",
// "invalid byte order marker", "expected magic 42, got {}".
CloudResult<std::pair<ByteOrder, std::uint32_t>> parse_header(ByteSpan bytes);

// (entries in file order, next IFD offset). Errors: "IFD too short",
// "IFD needs {} bytes but only {} available".
CloudResult<std::pair<std::vector<IfdEntry>, std::uint32_t>> parse_ifd(ByteSpan bytes, ByteOrder order);

// Whole values of the entry's type from `data`: SHORT, LONG, LONG8 for the
// integer reader, FLOAT and DOUBLE for the float reader; other types give none.
std::vector<std::uint64_t> read_offset_values_u64(const IfdEntry& e, ByteOrder order, ByteSpan data);
std::vector<double> read_offset_values_f64(const IfdEntry& e, ByteOrder order, ByteSpan data);
// The first min(count, size) bytes cut at the first NUL, as UTF-8 with
// invalid sequences replaced by U+FFFD.
std::string read_offset_ascii(const IfdEntry& e, ByteSpan data);

// Byte count of an entry's values (count * type size), saturating.
std::uint64_t entry_byte_size(const IfdEntry& e);

// Interprets a directory; `data` holds the out-of-line structure values.
IfdInfo resolve_ifd(std::vector<IfdEntry> entries, ByteOrder order, const TagData& data);

// Replaces invalid UTF-8 sequences by U+FFFD.
std::string utf8_lossy(const std::uint8_t* p, std::size_t n);

}  // namespace olv::cloud
