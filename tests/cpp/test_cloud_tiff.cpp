// TIFF header and directory parsing, value readers, directory interpretation
// and GeoTIFF keys.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "check.hpp"
#include "cloud/geotiff/geotiff_keys.hpp"
#include "cloud/geotiff/ifd.hpp"

using namespace olv::cloud;

namespace {

// Little helpers writing numbers in a byte order.
void put16(Bytes& b, std::size_t at, std::uint16_t v, ByteOrder o) {
    // Builds little- and big-endian TIFF fragments by hand and feeds them to parse_header and
    // parse_ifd, the offset-value readers, resolve_ifd and extract_geotiff_meta. ifd_block writes
    // the two-byte entry count, the twelve-byte entries and the four-byte next-directory offset in
    // the chosen order. It copies each four-byte value field as raw bytes, so inline values come
    // already encoded through le32 or le16. Values that do not fit inline are handed in as TagData
    // items, each paired with its tag. meta_of chains the parse and the extraction so the GeoTIFF
    // tests only state entries and data.
    if (b.size() < at + 2) b.resize(at + 2);
    if (o == ByteOrder::Little) {
        b[at] = v & 0xFF;
        b[at + 1] = v >> 8;
    } else {
        b[at] = v >> 8;
        b[at + 1] = v & 0xFF;
    }
}
// Byte k takes bits 8k up in little-endian order and bits 8(3 - k) up in big-endian order; for
// example, 0x2010 little-endian is written as 10 20 00 00.
void put32(Bytes& b, std::size_t at, std::uint32_t v, ByteOrder o) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int k = 0; k < 4; ++k) {
        const int shift = o == ByteOrder::Little ? 8 * k : 8 * (3 - k);
        b[at + k] = static_cast<std::uint8_t>(v >> shift);
    }
}
// An IFD block with the given entries (tag, type, count, value field bytes).
struct E {
    std::uint16_t tag, type;
    std::uint32_t count;
    // The raw four-byte value field, written as given and never reordered for the block's byte
    // order.
    std::array<std::uint8_t, 4> field;
};
Bytes ifd_block(const std::vector<E>& es, std::uint32_t next, ByteOrder o) {
    Bytes b;
    put16(b, 0, static_cast<std::uint16_t>(es.size()), o);
    for (std::size_t i = 0; i < es.size(); ++i) {
        const std::size_t at = 2 + 12 * i;
        put16(b, at, es[i].tag, o);
        put16(b, at + 2, es[i].type, o);
        put32(b, at + 4, es[i].count, o);
        // put32 only grew the buffer to byte 8 of the entry, so the full 12 bytes are made room
        // for before the value field is copied in.
        b.resize(at + 12);
        std::memcpy(b.data() + at + 8, es[i].field.data(), 4);
    }
    // The next-directory offset follows the last entry, at 2 + 12 * count.
    put32(b, 2 + 12 * es.size(), next, o);
    return b;
}
std::array<std::uint8_t, 4> le32(std::uint32_t v) {
    // Always little-endian, whatever order the block uses.
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}
// A SHORT placed in the first two bytes of the value field, with the other two left as zero.
std::array<std::uint8_t, 4> le16(std::uint16_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), 0, 0}; }
// Copies the host's in-memory bytes, so the data is little-endian only on a little-endian host.
Bytes doubles_le(std::vector<double> v) {
    Bytes b(v.size() * 8);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}
Bytes shorts_le(std::vector<std::uint16_t> v) {
    Bytes b(v.size() * 2);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

}  // namespace

TEST(header_errors_and_orders) {
    // Seven bytes, one short of the eight-byte header.
    const Bytes seven = {'I', 'I', 42, 0, 8, 0, 0};
    auto r = parse_header(ByteSpan(seven));
    CHECK(!r.ok());
    CHECK_EQ(r.error().message(), std::string("invalid TIFF: header too short"));
    // Mixed markers are rejected; only the two same-letter pairs are accepted.
    const Bytes im = {'I', 'M', 42, 0, 8, 0, 0, 0};
    CHECK_EQ(parse_header(ByteSpan(im)).error().message(), std::string("invalid TIFF: invalid byte order marker"));
    // Only magic 42 is accepted.
    const Bytes big = {'I', 'I', 43, 0, 8, 0, 0, 0};
    CHECK_EQ(parse_header(ByteSpan(big)).error().message(), std::string("invalid TIFF: expected magic 42, got 43"));
    // Read big-endian, the bytes 0 42 give the magic and 0 0 0 16 give a first-directory offset of
    // 16.
    const Bytes mm = {'M', 'M', 0, 42, 0, 0, 0, 16};
    auto ok = parse_header(ByteSpan(mm));
    CHECK(ok.ok());
    CHECK(ok->first == ByteOrder::Big);
    CHECK_EQ(ok->second, 16u);
    const Bytes xx = {'X', 'X', 42, 0, 8, 0, 0, 0};
    CHECK(!parse_header(ByteSpan(xx)).ok());
}

TEST(ifd_size_limits) {
    // 341 entries need 2 + 341 * 12 + 4 = 4098 bytes, two more than the buffer holds; 340 need
    // 4086 and fit.
    Bytes b(4096, 0);
    put16(b, 0, 341, ByteOrder::Little);
    auto r = parse_ifd(ByteSpan(b), ByteOrder::Little);
    CHECK(!r.ok());
    CHECK_EQ(r.error().message(), std::string("invalid TIFF: IFD needs 4098 bytes but only 4096 available"));
    put16(b, 0, 340, ByteOrder::Little);
    auto ok = parse_ifd(ByteSpan(b), ByteOrder::Little);
    CHECK(ok.ok());
    CHECK_EQ(ok->first.size(), 340u);
    // A single byte cannot even hold the entry count.
    const Bytes one = {1};
    CHECK_EQ(parse_ifd(ByteSpan(one), ByteOrder::Little).error().message(), std::string("invalid TIFF: IFD too short"));
}

TEST(ifd_with_no_entries_reads_next_offset) {
    // A count of zero, then next-offset bytes 10 20 00 00, which read little-endian as 0x2010.
    Bytes b = {0, 0, 0x10, 0x20, 0, 0};
    auto r = parse_ifd(ByteSpan(b), ByteOrder::Little);
    CHECK(r.ok());
    CHECK(r->first.empty());
    CHECK_EQ(r->second, 0x2010u);
}

TEST(inline_short_in_big_endian_file) {
    // The field bytes 02 00, read in big-endian order, give 0x0200 = 512.
    const Bytes b = ifd_block({{256, 3, 1, {0x02, 0x00, 0, 0}}}, 0, ByteOrder::Big);
    auto r = parse_ifd(ByteSpan(b), ByteOrder::Big);
    CHECK(r.ok());
    const auto& e = r->first[0];
    CHECK(e.is_inline);
    CHECK_EQ(e.tag, 256);
    CHECK_EQ(inline_value(e, ByteOrder::Big), 512u);
    auto info = resolve_ifd(r->first, ByteOrder::Big, TagData{});
    CHECK_EQ(info.width, 512u);
}

TEST(resolve_defaults_and_tile_size_from_image_size) {
    // Only width, height and a single tile offset are given. The tile size falls back to the whole
    // image, the sample fields take the defaults checked below, and with no byte-count tag the
    // counts stay empty.
    const Bytes b = ifd_block({{256, 4, 1, le32(300)}, {257, 3, 1, le16(200)}, {324, 4, 1, le32(1234)}}, 0,
                              ByteOrder::Little);
    auto r = parse_ifd(ByteSpan(b), ByteOrder::Little);
    auto info = resolve_ifd(r->first, ByteOrder::Little, TagData{});
    CHECK_EQ(info.width, 300u);
    CHECK_EQ(info.height, 200u);
    CHECK_EQ(info.tile_width, 300u);
    CHECK_EQ(info.tile_height, 200u);
    CHECK_EQ(info.bits_per_sample, 8);
    CHECK_EQ(info.compression, 1);
    CHECK_EQ(info.sample_format, 1);
    CHECK_EQ(info.predictor, 1);
    CHECK_EQ(info.tile_offsets.size(), 1u);
    CHECK_EQ(info.tile_offsets[0], 1234u);
    CHECK(info.tile_byte_counts.empty());
}

TEST(strips_read_as_tiles_one_strip_high) {
    // 300 x 20 image, 8 rows per strip: three strips, the last one 4 rows.
    const Bytes b = ifd_block({{256, 4, 1, le32(300)}, {257, 3, 1, le16(20)}, {273, 4, 3, le32(1000)},
                               {278, 3, 1, le16(8)}, {279, 4, 3, le32(2000)}},
                              0, ByteOrder::Little);
    auto r = parse_ifd(ByteSpan(b), ByteOrder::Little);
    TagData data;
    Bytes offsets, counts;
    for (std::uint32_t k = 0; k < 3; ++k) {
        // Strip k starts at 8 + 2400k; a full strip is 300 * 8 = 2400 bytes and the last is 300 *
        // 4 = 1200.
        put32(offsets, 4 * k, 8 + 2400 * k, ByteOrder::Little);
        put32(counts, 4 * k, k < 2 ? 2400 : 1200, ByteOrder::Little);
    }
    data.items = {{273, offsets}, {279, counts}};
    const auto info = resolve_ifd(r->first, ByteOrder::Little, data);
    CHECK(info.striped);
    CHECK_EQ(info.tile_width, 300u);
    CHECK_EQ(info.tile_height, 8u);
    CHECK(info.tile_offsets == (std::vector<std::uint64_t>{8, 2408, 4808}));
    CHECK(info.tile_byte_counts == (std::vector<std::uint64_t>{2400, 2400, 1200}));
    CHECK_EQ(info.rows_in_tile(0), 8u);
    // The last strip has 20 - 2 * 8 = 4 rows.
    CHECK_EQ(info.rows_in_tile(2), 4u);
    // Without RowsPerStrip the whole image is one strip; tiles win over strips.
    const Bytes one = ifd_block({{256, 4, 1, le32(30)}, {257, 3, 1, le16(20)}, {273, 4, 1, le32(8)}}, 0,
                                ByteOrder::Little);
    // With no rows-per-strip tag, the single strip is the whole 20-row height.
    const auto whole = resolve_ifd(parse_ifd(ByteSpan(one), ByteOrder::Little)->first, ByteOrder::Little, {});
    CHECK(whole.striped && whole.tile_height == 20u && whole.tile_offsets == std::vector<std::uint64_t>{8});
    const Bytes both = ifd_block({{256, 4, 1, le32(30)}, {257, 3, 1, le16(20)}, {273, 4, 1, le32(8)},
                                  {322, 3, 1, le16(16)}, {323, 3, 1, le16(16)}, {324, 4, 1, le32(64)}},
                                 0, ByteOrder::Little);
    // When tile tags (322, 323, 324) and a strip offset are both present, the tile layout is used.
    const auto tiled = resolve_ifd(parse_ifd(ByteSpan(both), ByteOrder::Little)->first, ByteOrder::Little, {});
    CHECK(!tiled.striped && tiled.tile_height == 16u && tiled.tile_offsets == std::vector<std::uint64_t>{64});
}

TEST(out_of_line_bits_per_sample_takes_first_value) {
    // Three BitsPerSample SHORTs lie out of line. Tag 254 with value 4 makes is_mask() true.
    const Bytes b = ifd_block({{258, 3, 3, le32(500)}, {254, 4, 1, le32(4)}}, 0, ByteOrder::Little);
    auto r = parse_ifd(ByteSpan(b), ByteOrder::Little);
    TagData data;
    data.items.emplace_back(258, shorts_le({16, 8, 8}));
    auto info = resolve_ifd(r->first, ByteOrder::Little, data);
    CHECK_EQ(info.bits_per_sample, 16);
    CHECK(info.is_mask());
    // Values not loaded: default.
    auto bare = resolve_ifd(r->first, ByteOrder::Little, TagData{});
    // Without the loaded values the bits per sample fall back to 8.
    CHECK_EQ(bare.bits_per_sample, 8);
}

TEST(value_readers_take_whole_values_only) {
    IfdEntry e;
    e.field_type = 4;
    e.count = 3;
    // With a count of 3 but only 10 bytes, two whole LONGs are read and the cut third is dropped.
    const Bytes data = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0};  // the third LONG is cut
    auto v = read_offset_values_u64(e, ByteOrder::Little, ByteSpan(data));
    CHECK_EQ(v.size(), 2u);
    CHECK_EQ(v[1], 2u);
    e.field_type = 16;  // LONG8
    e.count = 1;
    const Bytes l8 = {0, 0, 0, 0, 0, 0, 0, 1};
    // LONG8 follows the given byte order: the same bytes read as 1 big-endian and as 1 << 56
    // little-endian.
    CHECK_EQ(read_offset_values_u64(e, ByteOrder::Big, ByteSpan(l8))[0], 1ull);
    CHECK_EQ(read_offset_values_u64(e, ByteOrder::Little, ByteSpan(l8))[0], 1ull << 56);
    e.field_type = 5;  // RATIONAL: not an integer list
    // A RATIONAL is not an integer list, so the reader returns nothing.
    CHECK(read_offset_values_u64(e, ByteOrder::Little, ByteSpan(l8)).empty());
    e.field_type = 11;  // FLOAT widened
    e.count = 1;
    float f = 1.5f;
    Bytes fb(4);
    std::memcpy(fb.data(), &f, 4);
    CHECK_EQ(read_offset_values_f64(e, ByteOrder::Little, ByteSpan(fb))[0], 1.5);
    // An empty span gives an empty result instead of a read.
    CHECK(read_offset_values_f64(e, ByteOrder::Little, ByteSpan()).empty());
}

TEST(ascii_reader_cuts_at_nul_and_replaces_bad_utf8) {
    IfdEntry e;
    e.field_type = 2;
    e.count = 8;
    const Bytes d = {'a', 0xFF, 'b', 0, 'z', 'z', 'z', 'z'};
    // Reading stops at the NUL at byte 3, and the lone 0xFF becomes U+FFFD, encoded as EF BF BD.
    CHECK_EQ(read_offset_ascii(e, ByteSpan(d)), std::string("a\xEF\xBF\xBD" "b"));
    e.count = 2;
    // A count of 2 limits the text to the first two bytes.
    CHECK_EQ(read_offset_ascii(e, ByteSpan(d)), std::string("a\xEF\xBF\xBD"));
}

namespace {
GeoTiffMeta meta_of(std::vector<E> es, TagData geo) {
    // Always built little-endian, so the le32/le16 fields and the host-order helpers agree on a
    // little-endian host.
    const Bytes b = ifd_block(es, 0, ByteOrder::Little);
    auto r = parse_ifd(ByteSpan(b), ByteOrder::Little);
    return extract_geotiff_meta(ByteOrder::Little, r->first, geo);
}
}  // namespace

TEST(geotransform_from_scale_and_tiepoint) {
    TagData geo;
    // A scale of 30 by 30, and a tiepoint that puts raster point (2, 1) at map point (1000, 5000).
    geo.items.emplace_back(33550, doubles_le({30, 30, 0}));
    geo.items.emplace_back(33922, doubles_le({2, 1, 0, 1000, 5000, 0}));
    auto m = meta_of({{33550, 12, 3, le32(100)}, {33922, 12, 6, le32(200)}}, geo);
    // Origin x is 1000 - 2 * 30 = 940 and origin y is 5000 + 1 * 30 = 5030; the pixel height is
    // the negated y scale.
    CHECK(m.geo_transform == (olv::GeoTransform{1000 - 60, 5000 + 30, 30, -30, 0, 0}));
}

TEST(geotransform_falls_back_to_matrix_then_default) {
    TagData geo;
    geo.items.emplace_back(33550, doubles_le({30}));
    // A one-value scale is not enough, so the 4 x 4 transformation matrix is used. Row 0 (10, 1,
    // 0, 100) gives the pixel width, the x rotation 1 and origin x 100. Row 1 (2, -10, 0, 200)
    // gives the y rotation 2, the pixel height -10 and origin y 200.
    geo.items.emplace_back(34264, doubles_le({10, 1, 0, 100, 2, -10, 0, 200, 0, 0, 0, 0, 0, 0, 0, 1}));
    auto m = meta_of({{33550, 12, 1, le32(0)}, {34264, 12, 16, le32(0)}}, geo);
    CHECK(m.geo_transform == (olv::GeoTransform{100, 200, 10, -10, 1, 2}));
    // With neither a matrix nor a tiepoint, the default transform is kept and no CRS or nodata is
    // set.
    auto d = meta_of({{33550, 12, 1, le32(0)}}, geo);
    CHECK(d.geo_transform == olv::GeoTransform{});
    CHECK(!d.crs);
    CHECK(!d.nodata);
}

TEST(geokeys_first_crs_key_wins_and_zero_is_skipped) {
    TagData geo;
    // The header says 3 keys. Key 3072 holds 0 and is skipped; key 2048 gives 4326, which is kept
    // over the later 3072 value of 32633.
    geo.items.emplace_back(34735, shorts_le({1, 1, 0, 3, 3072, 0, 1, 0, 2048, 0, 1, 4326, 3072, 0, 1, 32633}));
    auto m = meta_of({{34735, 3, 16, le32(0)}}, geo);
    CHECK(m.crs.has_value());
    CHECK_EQ(*m.crs->epsg, 4326u);
    // Key count larger than the keys present: the scan stops at the last complete key.
    TagData cut;
    // The header claims 9 keys, but only one complete key follows before a lone 2048.
    cut.items.emplace_back(34735, shorts_le({1, 1, 0, 9, 3072, 0, 1, 32633, 2048}));
    auto c = meta_of({{34735, 3, 9, le32(0)}}, cut);
    CHECK_EQ(*c.crs->epsg, 32633u);
}

TEST(pixel_is_point_moves_origin_half_a_pixel) {
    TagData geo;
    geo.items.emplace_back(33550, doubles_le({30, 20, 0}));
    geo.items.emplace_back(33922, doubles_le({0, 0, 0, 1000, 5000, 0}));
    // Key 1025 with value 2 marks the point form, and key 3072 gives 32611.
    geo.items.emplace_back(34735, shorts_le({1, 1, 0, 2, 1025, 0, 1, 2, 3072, 0, 1, 32611}));
    auto m = meta_of({{33550, 12, 3, le32(0)}, {33922, 12, 6, le32(0)}, {34735, 3, 12, le32(0)}}, geo);
    // The origin moves back half a pixel along each axis: 1000 - 30 / 2 = 985 and 5000 - (-20) / 2
    // = 5010.
    CHECK(m.geo_transform == (olv::GeoTransform{985, 5010, 30, -20, 0, 0}));
    CHECK_EQ(*m.crs->epsg, 32611u);
    // PixelIsArea (1): unchanged.
    TagData area = geo;
    // Value 1 in key 1025 leaves the tiepoint origin as it is.
    area.items[2].second = shorts_le({1, 1, 0, 2, 1025, 0, 1, 1, 3072, 0, 1, 32611});
    auto a = meta_of({{33550, 12, 3, le32(0)}, {33922, 12, 6, le32(0)}, {34735, 3, 12, le32(0)}}, area);
    CHECK(a.geo_transform == (olv::GeoTransform{1000, 5000, 30, -20, 0, 0}));
}

TEST(gdal_nodata_inline_and_out_of_line) {
    // The inline ASCII "0" followed by a NUL parses to 0.0.
    auto in = meta_of({{42113, 2, 2, {'0', 0, 0, 0}}}, TagData{});
    CHECK(in.nodata.has_value());
    CHECK_EQ(*in.nodata, 0.0);
    TagData geo;
    // Spaces around the number do not stop it from parsing.
    const std::string text = "  -9999 \0";
    geo.items.emplace_back(42113, Bytes(text.begin(), text.end()));
    auto out = meta_of({{42113, 2, 9, le32(0)}}, geo);
    CHECK_EQ(*out.nodata, -9999.0);
    TagData letters;
    const std::string bad = "abc";
    letters.items.emplace_back(42113, Bytes(bad.begin(), bad.end()));
    // Text that is not a number gives no nodata.
    CHECK(!meta_of({{42113, 2, 5, le32(0)}}, letters).nodata);
    auto bad_utf8 = meta_of({{42113, 2, 2, {0xFF, 0, 0, 0}}}, TagData{});
    // A value that is not valid UTF-8 gives no nodata.
    CHECK(!bad_utf8.nodata);
}

TEST(nodata_text_forms) {
    // NaN and infinity are accepted in either case and in the long spelling, as are signed
    // decimals with a leading or trailing point. An incomplete exponent, hex, empty text, a lone
    // point and embedded spaces are all rejected.
    CHECK(std::isnan(*parse_nodata_text("nan")));
    CHECK(std::isnan(*parse_nodata_text("NaN")));
    CHECK_EQ(*parse_nodata_text("-INF"), -HUGE_VAL);
    CHECK_EQ(*parse_nodata_text("Infinity"), HUGE_VAL);
    CHECK_EQ(*parse_nodata_text("1e3"), 1000.0);
    CHECK_EQ(*parse_nodata_text("+.5"), 0.5);
    CHECK_EQ(*parse_nodata_text("3."), 3.0);
    CHECK(!parse_nodata_text("1e"));
    CHECK(!parse_nodata_text("0x10"));
    CHECK(!parse_nodata_text(""));
    CHECK(!parse_nodata_text("."));
    CHECK(!parse_nodata_text("1 2"));
}

int main() { return run_tests(); }
