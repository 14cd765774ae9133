// Tile decoding: LZW, Deflate, predictors 2 and 3, byte order, sample
// conversion (including packed 15-bit data).
#include <libdeflate.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "cloud/geotiff/decompress.hpp"

using namespace olv::cloud;

namespace {

// A plain TIFF LZW encoder (MSB-first, 9-12 bit codes, early change) used to
// make test streams.
Bytes lzw_encode(const Bytes& in) {
    // Codes are written MSB-first into out.
    Bytes out;
    // acc holds bits not yet written; at most 7 are left over plus one 12-bit code, so 19 bits fit
    // in 32.
    std::uint32_t acc = 0;
    int nbits = 0;
    int width = 9;
    // Appends one code at the current width and flushes every complete byte from the top of acc.
    auto put = [&](std::uint32_t code) {
        acc = (acc << width) | code;
        nbits += width;
        while (nbits >= 8) {
            out.push_back(static_cast<std::uint8_t>(acc >> (nbits - 8)));
            nbits -= 8;
        }
    };
    std::vector<std::vector<int>> table;  // children via map: (prefix, byte) -> code
    // child[code][byte] is the code for that string followed by byte, or -1; 4096 rows cover every
    // 12-bit code.
    std::vector<std::array<int, 256>> child;
    auto reset = [&] {
        child.assign(4096, {});
        for (auto& c : child) c.fill(-1);
    };
    reset();
    // 256 and 257 are the Clear and end-of-information codes, so new strings start at 258.
    int next = 258;
    put(256);
    // Empty input still makes a valid stream: Clear followed by the end code.
    if (in.empty()) {
        put(257);
        // Pads the last partial byte with zero bits on the right.
        if (nbits) out.push_back(static_cast<std::uint8_t>(acc << (8 - nbits)));
        return out;
    }
    // w is the code of the longest matched string so far; single bytes are their own codes.
    int w = in[0];
    for (std::size_t i = 1; i < in.size(); ++i) {
        const int c = in[i];
        if (child[w][c] >= 0) {
            w = child[w][c];
            continue;
        }
        // The match cannot grow: emit w and give the extended string the next free code.
        put(w);
        child[w][c] = next++;
        // Example: once next reaches 512 the following codes are 10 bits wide.
        if (next >= (1 << width) && width < 12) ++width;  // the decoder switches one code earlier
        // Before the table can pass 12-bit codes, a Clear is written at the current width and the
        // table and width start over.
        if (next >= 4094) {
            put(256);
            reset();
            next = 258;
            width = 9;
        }
        w = c;
    }
    // Flushes the last match, then the end code.
    put(w);
    put(257);
    if (nbits) out.push_back(static_cast<std::uint8_t>(acc << (8 - nbits)));
    return out;
}

// Level 6; zlib selects the zlib-wrapped format, otherwise raw deflate. The output gets the input
// size plus 1024 bytes of room and is trimmed to the size returned.
Bytes deflate(const Bytes& in, bool zlib) {
    auto* c = libdeflate_alloc_compressor(6);
    Bytes out(in.size() + 1024);
    const std::size_t n = zlib ? libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size())
                               : libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    out.resize(n);
    return out;
}

// Fixed seed for repeatable data; a small alphabet gives repeats that LZW and Deflate can
// compress.
Bytes random_bytes(std::size_t n, unsigned seed, int alphabet) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(rng() % alphabet);
    return b;
}

}  // namespace

// Code 5 selects LZW, with the true size as hint; the 70000-byte input with 256 symbols needs far
// more than 4094 codes, so it passes through width growth and a Clear reset.
TEST(lzw_round_trips) {
    for (const Bytes& data : {Bytes{}, Bytes{7}, Bytes(5000, 'a'), random_bytes(20000, 1, 4),
                              random_bytes(70000, 2, 256), random_bytes(100000, 3, 16)}) {
        auto r = decompress_tile(ByteSpan(lzw_encode(data)), 5, data.size());
        CHECK(r.ok());
        if (r.ok()) CHECK(r.value() == data);
    }
}

TEST(lzw_kwkwk_sequence) {
    // "aaaa..." makes the encoder emit a code the moment it is defined.
    const Bytes data(7, 'a');
    const Bytes enc = lzw_encode(data);
    // lzw_decode is called directly, with a cap far above the 7 output bytes.
    auto r = lzw_decode(ByteSpan(enc), 7, 1 << 20);
    CHECK(r.ok());
    CHECK(r.value() == data);
}

TEST(lzw_errors) {
    // Clear (9 bits 100000000), then code 300 (100101100), undefined right after a clear.
    Bytes bad = {0x80, 0x4B, 0x00};
    // Code 5 routes the bad stream to LZW; the check pins only the message prefix, via rfind at
    // position 0.
    auto r = decompress_tile(ByteSpan(bad), 5, 16);
    CHECK(!r.ok());
    CHECK(r.error().message().rfind("decompression failed: LZW: ", 0) == 0);
    // A stream that expands beyond the limit is refused.
    const Bytes big(100000, 'x');
    // 100000 bytes of output against a cap of 1000 must give an error.
    auto capped = lzw_decode(ByteSpan(lzw_encode(big)), 10, 1000);
    CHECK(!capped.ok());
}

TEST(deflate_zlib_then_raw) {
    const Bytes data = random_bytes(30000, 4, 8);
    // Compression 8 takes the zlib-wrapped stream and 32946 the raw one, both decoding to the same
    // data.
    auto z = decompress_tile(ByteSpan(deflate(data, true)), 8, data.size());
    CHECK(z.ok() && z.value() == data);
    auto raw = decompress_tile(ByteSpan(deflate(data, false)), 32946, data.size());
    CHECK(raw.ok() && raw.value() == data);
    // Output larger than the hint grows the buffer.
    auto grown = decompress_tile(ByteSpan(deflate(data, true)), 8, 100);
    CHECK(grown.ok() && grown.value() == data);
    // Bytes that are not a deflate stream must fail, with the full message checked.
    const Bytes junk = {0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    auto bad = decompress_tile(ByteSpan(junk), 8, 100);
    CHECK(!bad.ok());
    CHECK_EQ(bad.error().message(), std::string("decompression failed: DEFLATE: corrupt deflate stream"));
}

TEST(unsupported_compression_codes) {
    const Bytes b = {1, 2, 3};
    // Unknown codes fail with the code in the message; code 1 returns the bytes unchanged.
    CHECK_EQ(decompress_tile(ByteSpan(b), 7, 3).error().message(), std::string("unsupported compression: 7"));
    CHECK_EQ(decompress_tile(ByteSpan(b), 50000, 3).error().message(), std::string("unsupported compression: 50000"));
    auto none = decompress_tile(ByteSpan(b), 1, 3);
    CHECK(none.ok() && none.value() == b);
}

// Arguments are the bytes, samples per row and bytes per sample; each sample gets the previous one
// in its row added, so {10,1,1,1} becomes {10,11,12,13}.
TEST(predictor2_widths) {
    Bytes b8 = {10, 1, 1, 1};
    undo_horizontal_differencing(b8, 4, 1);
    CHECK((b8 == Bytes{10, 11, 12, 13}));
    // 16-bit wraps at 65536; two rows of two samples each.
    Bytes b16 = {0xFF, 0xFF, 0x02, 0x00, 0x05, 0x00, 0x01, 0x00};
    undo_horizontal_differencing(b16, 2, 2);
    CHECK((b16 == Bytes{0xFF, 0xFF, 0x01, 0x00, 0x05, 0x00, 0x06, 0x00}));
    // 32-bit.
    Bytes b32 = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    undo_horizontal_differencing(b32, 2, 4);
    CHECK((b32 == Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
    // 64-bit samples add as 64-bit integers (carry across bytes).
    Bytes b64(16, 0);
    b64[0] = 0xFF;
    b64[8] = 0x01;
    undo_horizontal_differencing(b64, 2, 8);
    CHECK_EQ(int(b64[8]), 0x00);
    CHECK_EQ(int(b64[9]), 0x01);
    // A final partial row is processed as far as it goes.
    Bytes part = {1, 1, 1, 5, 1};
    // Rows of 3: the first gives 1, 2, 3; the partial row 5, 1 gives 5, 6.
    undo_horizontal_differencing(part, 3, 1);
    CHECK((part == Bytes{1, 2, 3, 5, 6}));
    // Degenerate arguments leave the data alone.
    Bytes same = {1, 2, 3};
    undo_horizontal_differencing(same, 0, 1);
    undo_horizontal_differencing(same, 3, 0);
    CHECK((same == Bytes{1, 2, 3}));
}

TEST(predictor3_planes_to_little_endian_floats) {
    Bytes b = {0x3F, 0x40, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Re-difference the planes so that undoing the byte differencing restores them.
    Bytes diff = b;
    // Each byte minus its predecessor in the original, leaving the first byte as is.
    for (std::size_t i = diff.size() - 1; i >= 1; --i) diff[i] = static_cast<std::uint8_t>(b[i] - b[i - 1]);
    undo_floating_point_predictor_multi(diff, 2, 4, 1);
    float f[2];
    std::memcpy(f, diff.data(), 8);
    CHECK_EQ(f[0], 1.0f);
    CHECK_EQ(f[1], 2.0f);
    Bytes one = {1, 2, 3};
    undo_floating_point_predictor_multi(one, 3, 1, 1);
    CHECK((one == Bytes{1, 2, 3}));
    // A trailing partial row is left unchanged.
    Bytes tail = {0x3F, 0x40, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 9, 9};
    // Only the first 8 bytes are differenced; going right to left keeps tail[i-1] undifferenced
    // when tail[i] uses it.
    for (std::size_t i = 7; i >= 1; --i) tail[i] = static_cast<std::uint8_t>(tail[i] - tail[i - 1]);
    undo_floating_point_predictor_multi(tail, 2, 4, 1);
    CHECK_EQ(int(tail[8]), 9);
    CHECK_EQ(int(tail[9]), 9);
}

TEST(predictor3_float64_round_trip) {
    // Encode doubles the way TIFF writers do, then undo.
    const double v[3] = {1.5, -2.25, 1e300};
    Bytes planes(24);
    for (int j = 0; j < 3; ++j) {
        std::uint64_t bits;
        std::memcpy(&bits, &v[j], 8);
        // Plane k holds byte k of every value, most significant first, so value j's byte k lands
        // at k * 3 + j.
        for (int k = 0; k < 8; ++k) planes[k * 3 + j] = static_cast<std::uint8_t>(bits >> (8 * (7 - k)));
    }
    for (std::size_t i = planes.size() - 1; i >= 1; --i) planes[i] = static_cast<std::uint8_t>(planes[i] - planes[i - 1]);
    // (the loop above differences from the original bytes right to left)
    undo_floating_point_predictor_multi(planes, 3, 8, 1);
    // The result is read back as host doubles and compared exactly.
    double out[3];
    std::memcpy(out, planes.data(), 24);
    CHECK_EQ(out[0], 1.5);
    CHECK_EQ(out[1], -2.25);
    CHECK_EQ(out[2], 1e300);
}

TEST(big_endian_samples_are_swapped_before_predictor2) {
    // Two big-endian 16-bit samples 0x0102, delta 0x0001 -> 0x0102, 0x0103.
    TileLayout l;
    l.compression = 1;
    l.predictor = 2;
    l.bits_per_sample = 16;
    l.tile_width = 2;
    l.tile_height = 1;
    l.order = ByteOrder::Big;
    const Bytes raw = {0x01, 0x02, 0x00, 0x01};
    // A 2x1 tile of 16-bit samples, compression 1; the expected result is 0x0102 and 0x0103 in
    // little-endian bytes 02 01 03 01.
    auto r = decode_tile(ByteSpan(raw), l);
    CHECK(r.ok());
    CHECK((r.value() == Bytes{0x02, 0x01, 0x03, 0x01}));
    // Predictor 3 output is little-endian already: no swap.
    l.predictor = 3;
    l.bits_per_sample = 32;
    l.tile_width = 1;
    const Bytes fp = {0x3F, 0x41, 0x80, 0x00};  // differenced planes of 1.0f: 3F 80 00 00
    // Same layout, now one 32-bit float; the bytes come out unswapped even though the order is
    // Big.
    auto f = decode_tile(ByteSpan(fp), l);
    CHECK(f.ok());
    float x;
    std::memcpy(&x, f.value().data(), 4);
    CHECK_EQ(x, 1.0f);
}

// Arguments are bytes, bits per sample and sample format; as the expected values show, 1 reads
// unsigned, 2 signed and 3 floating point, all little-endian.
TEST(sample_conversion_table) {
    const Bytes b = {0xFF, 0x80, 0x01, 0x00};
    CHECK((samples_to_f64(ByteSpan(b), 8, 1).value() == std::vector<double>{255, 128, 1, 0}));
    CHECK((samples_to_f64(ByteSpan(b), 8, 2).value() == std::vector<double>{-1, -128, 1, 0}));
    CHECK((samples_to_f64(ByteSpan(b), 16, 1).value() == std::vector<double>{0x80FF, 1}));
    // 0x80FF is 33023 unsigned, and 33023 - 65536 = -32513 signed.
    CHECK((samples_to_f64(ByteSpan(b), 16, 2).value() == std::vector<double>{-32513, 1}));
    CHECK((samples_to_f64(ByteSpan(b), 32, 1).value() == std::vector<double>{0x000180FF}));
    const Bytes neg = {0xFE, 0xFF, 0xFF, 0xFF};
    CHECK((samples_to_f64(ByteSpan(neg), 32, 2).value() == std::vector<double>{-2}));
    // NaN is checked with isnan since it never equals itself.
    float nanf = std::nanf("");
    Bytes fb(4);
    std::memcpy(fb.data(), &nanf, 4);
    CHECK(std::isnan(samples_to_f64(ByteSpan(fb), 32, 3).value()[0]));
    double d = -0.1;
    Bytes db(8);
    std::memcpy(db.data(), &d, 8);
    // The 64-bit float is read bit for bit, so exact equality with -0.1 holds.
    CHECK_EQ(samples_to_f64(ByteSpan(db), 64, 3).value()[0], -0.1);
}

TEST(sample_conversion_errors) {
    // 7 bytes do not split into 2-byte samples.
    const Bytes seven(7, 0);
    CHECK_EQ(samples_to_f64(ByteSpan(seven), 16, 2).error().message(),
             std::string("decompression failed: raw data length 7 not aligned to element size 2"));
    const Bytes eight(8, 0);
    // 64-bit unsigned, 16-bit float and 12-bit integer samples are refused, while 15-bit unsigned
    // is accepted below.
    CHECK_EQ(samples_to_f64(ByteSpan(eight), 64, 1).error().message(),
             std::string("unsupported data type: bits_per_sample=64, sample_format=1"));
    CHECK_EQ(samples_to_f64(ByteSpan(eight), 16, 3).error().message(),
             std::string("unsupported data type: bits_per_sample=16, sample_format=3"));
    CHECK_EQ(samples_to_f64(ByteSpan(eight), 12, 1).error().message(),
             std::string("unsupported data type: bits_per_sample=12, sample_format=1"));
}

TEST(packed_15_bit_samples) {
    // 16 samples of 15 bits = 240 bits = 30 bytes; pack values i * 1000 + 7.
    std::vector<std::uint32_t> v(16);
    Bytes b(30, 0);
    for (std::size_t i = 0; i < 16; ++i) {
        // The largest value, 15 * 1000 + 7 = 15007, is below 32768, so the mask leaves every value
        // intact.
        v[i] = (i * 1000 + 7) & 0x7FFF;
        for (int k = 0; k < 15; ++k) {
            // Bit k of value i, most significant first, goes to stream bit 15 i + k, filled from
            // the top of each byte; value 1 starts at bit 15, the last bit of byte 1.
            const std::size_t bit = 15 * i + k;
            if ((v[i] >> (14 - k)) & 1) b[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        }
    }
    auto r = samples_to_f64(ByteSpan(b), 15, 1);
    CHECK(r.ok());
    CHECK_EQ(r.value().size(), 16u);
    for (std::size_t i = 0; i < 16 && r.ok(); ++i) CHECK_EQ(r.value()[i], double(v[i]));
    // 31 bytes are 248 bits, not a multiple of 15.
    const Bytes b31(31, 0);
    CHECK_EQ(samples_to_f64(ByteSpan(b31), 15, 1).error().message(),
             std::string("decompression failed: raw data of 31 bytes (248 bits) is not a clean multiple of 15 bits "
                         "per sample; tile is likely truncated or the encoder padded samples in an unsupported way"));
    // 15-bit data is never byte-swapped.
    TileLayout l;
    l.bits_per_sample = 15;
    l.tile_width = 16;
    l.tile_height = 1;
    l.order = ByteOrder::Big;
    auto d = decode_tile(ByteSpan(b), l);
    CHECK(d.ok() && d.value() == b);
}

int main() { return run_tests(); }
