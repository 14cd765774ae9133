// Decompression, predictor reversal and sample widening of COG tiles.
//
// LZW follows TIFF 6.0 section 13 (with the "early change" of the code width
// that TIFF writers use); Deflate is libdeflate, first as a zlib stream
// (RFC 1950) and then as raw Deflate (RFC 1951); predictor 3 follows Adobe
// Photoshop TIFF Technical Note 3.
#include "cloud/geotiff/decompress.hpp"

#include <libdeflate.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>

namespace olv::cloud {

namespace {

// Output larger than this is not a tile of the declared size: a corrupt or
// hostile stream, refused before it can exhaust memory.
std::size_t output_limit(std::size_t expected) {
    // The limit is four times the expected size, but at least 1 MiB. For example, an expected 100
    // 000 bytes allows 1 MiB of output, and an expected 1 MiB allows 4 MiB.
    const std::size_t floor = std::size_t(1) << 20;
    // Above 2^40 bytes the expected size is itself the limit, which keeps expected * 4 from
    // overflowing.
    if (expected > (std::size_t(1) << 40)) return expected;
    return std::max(floor, expected * 4);
}

// Lets a unique_ptr release libdeflate decompressors through the library's own free function.
struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

libdeflate_decompressor* decompressor() {
    // Each thread allocates one decompressor on first use and frees it at thread exit, so
    // concurrent tile decodes never share one. If allocation fails the pointer is null, and
    // inflate reports that as bad data.
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
    return d.get();
}

// Turns the libdeflate result codes that the Deflate error message can carry into readable text.
const char* deflate_text(libdeflate_result r) {
    switch (r) {
        case LIBDEFLATE_BAD_DATA: return "corrupt deflate stream";
        case LIBDEFLATE_SHORT_OUTPUT: return "stream ended early";
        case LIBDEFLATE_INSUFFICIENT_SPACE: return "output exceeds the tile size";
        default: return "deflate error";
    }
}

// One inflate attempt that grows the output until it fits (up to the limit).
libdeflate_result inflate(ByteSpan in, bool zlib, std::size_t expected, Bytes& out) {
    libdeflate_decompressor* d = decompressor();
    if (!d) return LIBDEFLATE_BAD_DATA;
    const std::size_t limit = output_limit(expected);
    // The first attempt uses the expected size, with a floor of 64 bytes. For expected 65 536 the
    // buffer goes 64 KiB, 128 KiB, 256 KiB, 512 KiB, then 1 MiB (the limit), and then it gives up.
    std::size_t cap = std::max<std::size_t>(expected, 64);
    for (;;) {
        out.resize(cap);
        std::size_t in_used = 0, got = 0;
        const libdeflate_result r =
            zlib ? libdeflate_zlib_decompress_ex(d, in.data(), in.size(), out.data(), cap, &in_used, &got)
                 : libdeflate_deflate_decompress_ex(d, in.data(), in.size(), out.data(), cap, &in_used, &got);
        if (r == LIBDEFLATE_SUCCESS) {
            // On success the buffer shrinks to the bytes actually produced, so a short stream
            // yields fewer bytes than expected rather than zero padding.
            out.resize(got);
            return r;
        }
        // Only a too-small buffer is worth retrying. Corrupt data, or a buffer already at the
        // limit, returns the result as it is.
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE || cap >= limit) return r;
        cap = std::min(limit, cap * 2);
    }
}

// In-place running byte sum (mod 256): p[i] += p[i - 1]. The carried chain
// is the predictors' hot loop; with SSE2 it runs 16 bytes per step (prefix
// sum inside the vector by shifted adds, then the previous vector's last byte).
void running_byte_sum(std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    std::uint8_t carry = 0;
#ifdef __SSE2__
    // c holds the previous block's last running sum copied into all 16 lanes. It starts at zero,
    // so the first block adds nothing.
    __m128i c = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // After the shifts by 1, 2, 4 and 8 bytes, each lane holds the sum of itself and every
        // earlier lane of the same vector. Every add wraps per byte, which keeps the mod-256 rule.
        x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi8(x, c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), x);
        // Broadcast byte 15 without a round trip through memory.
        __m128i t = _mm_srli_si128(x, 15);
        // Byte 15 now sits in lane 0. Unpacking doubles it into a 16-bit word, the shufflelo
        // copies that word across the low four words, and the 32-bit shuffle spreads it to all
        // lanes.
        t = _mm_unpacklo_epi8(t, t);
        t = _mm_shufflelo_epi16(t, 0);
        c = _mm_shuffle_epi32(t, 0);
    }
    // The scalar tail below continues from the last byte the vector loop wrote. Without SSE2,
    // carry stays 0 and the scalar loop does the whole range.
    if (i > 0) carry = p[i - 1];
#endif
    for (; i < n; ++i) p[i] = carry = static_cast<std::uint8_t>(carry + p[i]);
}

// Running sum of the unsigned T values of a row (modulo 2^bits), in place;
// a row shorter than two values is left alone.
template <class T>
void add_running(std::uint8_t* row, std::size_t len) {
    // acc starts as the first value, which has no predecessor. Trailing bytes that do not fill a
    // whole T are left untouched.
    if (len < 2 * sizeof(T)) return;
    T acc;
    std::memcpy(&acc, row, sizeof(T));  // the library is built for little-endian hosts
    for (std::size_t i = sizeof(T); i + sizeof(T) <= len; i += sizeof(T)) {
        T v;
        std::memcpy(&v, row + i, sizeof(T));
        acc = static_cast<T>(acc + v);
        std::memcpy(row + i, &acc, sizeof(T));
    }
}

}  // namespace

CloudResult<Bytes> lzw_decode(ByteSpan data, std::size_t expected, std::size_t limit) {
    constexpr std::uint32_t kClear = 256, kEoi = 257, kFirst = 258, kMaxCodes = 4096;
    // Each code: the code it extends, its last byte, its first byte, its length.
    std::vector<std::uint16_t> prefix(kMaxCodes);
    std::vector<std::uint8_t> suffix(kMaxCodes), first(kMaxCodes);
    std::vector<std::uint32_t> length(kMaxCodes);
    // Codes 0 to 255 are the single literal bytes: length 1, and first byte equal to last byte.
    for (std::uint32_t i = 0; i < 256; ++i) {
        prefix[i] = 0;
        suffix[i] = first[i] = static_cast<std::uint8_t>(i);
        length[i] = 1;
    }
    Bytes out;
    // Reserving at most the limit keeps a huge declared size from reserving more than emit could
    // ever fill.
    out.reserve(std::min(expected, limit));
    // The width starts at 9 bits. With the early change below it becomes 10 once next reaches 511,
    // 11 at 1023 and 12 at 2047, and never grows past 12.
    std::uint32_t next = kFirst, width = 9;
    std::int64_t prev = -1;  // previous code, -1 right after a clear
    std::uint64_t bitpos = 0;
    const std::uint64_t total_bits = static_cast<std::uint64_t>(data.size()) * 8;

    // Writes a code's string by walking its prefix chain from the last byte backwards into the
    // slot reserved for it. It refuses, leaving out unchanged, if the string would pass the limit.
    auto emit = [&](std::uint32_t code) -> bool {
        const std::uint32_t n = length[code];
        if (out.size() + n > limit) return false;
        const std::size_t at = out.size();
        out.resize(at + n);
        std::uint32_t c = code;
        for (std::uint32_t k = n; k-- > 0;) {
            out[at + k] = suffix[c];
            c = prefix[c];
        }
        return true;
    };

    // Decoding stops at EOI or when fewer than width bits remain. Trailing padding bits are
    // ignored, and a stream with no EOI ends without error.
    while (bitpos + width <= total_bits) {
        // Read `width` bits MSB-first.
        std::uint32_t code = 0;
        for (std::uint32_t k = 0; k < width;) {
            const std::uint64_t byte = bitpos >> 3;
            const std::uint32_t avail = 8 - static_cast<std::uint32_t>(bitpos & 7);
            const std::uint32_t take = std::min(avail, width - k);
            // Takes the top `take` of the bits still unread in this byte. A code may span two or
            // three bytes, gathered across iterations of this loop.
            const std::uint32_t bits = (data[byte] >> (avail - take)) & ((1u << take) - 1);
            code = (code << take) | bits;
            k += take;
            bitpos += take;
        }
        if (code == kEoi) break;
        if (code == kClear) {
            next = kFirst;
            width = 9;
            prev = -1;
            continue;
        }
        // The first code after a clear, or at the start, must be a literal. It defines no table
        // entry, because there is no previous string to extend.
        if (prev < 0) {
            if (code >= 256) return CloudError::decompression("LZW: invalid code " + std::to_string(code) + " after clear");
            if (!emit(code)) return CloudError::decompression("LZW: output exceeds the tile size");
            prev = code;
            continue;
        }
        std::uint8_t head;
        bool kwkwk = false;
        // A known code adds the entry prev + first byte of code. A code equal to next is the one
        // being defined: its string is prev + first byte of prev, and it can only be emitted after
        // the entry exists.
        if (code < next) {
            head = first[code];
            if (!emit(code)) return CloudError::decompression("LZW: output exceeds the tile size");
        } else if (code == next && next < kMaxCodes) {
            head = first[prev];  // the code being defined right now: prev + its own first byte
            kwkwk = true;
        } else {
            return CloudError::decompression("LZW: invalid code " + std::to_string(code));
        }
        // Once 4096 codes exist the table is frozen until the stream sends a clear. Known codes
        // still decode, but code == next is then refused.
        if (next < kMaxCodes) {
            prefix[next] = static_cast<std::uint16_t>(prev);
            suffix[next] = head;
            first[next] = first[prev];
            length[next] = length[prev] + 1;
            ++next;
        }
        if (kwkwk && !emit(code)) return CloudError::decompression("LZW: output exceeds the tile size");
        prev = code;
        // Early change: the width grows one code before the table needs it.
        if (next + 1 >= (1u << width) && width < 12) ++width;
    }
    return out;
}

// The codes handled are 1 (no compression), 5 (LZW), and 8 and 32946 (both Deflate). Any other
// code fails as unsupported.
CloudResult<Bytes> decompress_tile(ByteSpan data, std::uint16_t compression, std::size_t expected) {
    switch (compression) {
        case 1:
            return Bytes(data.begin(), data.end());
        case 5:
            return lzw_decode(data, expected, output_limit(expected));
        case 8:
        case 32946: {
            Bytes out;
            if (inflate(data, true, expected, out) == LIBDEFLATE_SUCCESS) return out;
            // If both attempts fail, the error reported is the raw Deflate attempt's. out is
            // reused, since inflate resizes it before every try.
            const libdeflate_result r = inflate(data, false, expected, out);
            if (r == LIBDEFLATE_SUCCESS) return out;
            return CloudError::decompression(std::string("DEFLATE: ") + deflate_text(r));
        }
        default:
            return CloudError::unsupported_compression(compression);
    }
}

void undo_horizontal_differencing(Bytes& data, std::size_t row_samples, std::size_t bps) {
    // row_samples is the number of samples per row and bps the bytes per sample, so a row is
    // row_samples * bps bytes. Zero for either leaves the data as it is.
    if (row_samples == 0 || bps == 0) return;
    const std::size_t stride = row_samples * bps;
    for (std::size_t start = 0; start < data.size(); start += stride) {
        std::uint8_t* row = data.data() + start;
        // A final partial row, as in a truncated tile, is still undone over the bytes it has.
        const std::size_t len = std::min(stride, data.size() - start);
        switch (bps) {
            case 1:
                running_byte_sum(row, len);
                break;
            // Wider samples add as whole little-endian integers (64-bit ones too,
            // as TIFF writers difference them).
            case 2: add_running<std::uint16_t>(row, len); break;
            case 4: add_running<std::uint32_t>(row, len); break;
            case 8: add_running<std::uint64_t>(row, len); break;
            default:
                // Other sample widths are undone byte by byte: each byte adds the byte one sample
                // earlier. This carries nothing between byte positions.
                for (std::size_t i = bps; i < len; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bps]);
        }
    }
}

void undo_floating_point_predictor_multi(Bytes& data, std::size_t width, std::size_t bps, std::size_t spp) {
    // The width passed in gives one row of width * spp samples. Samples one byte wide have no byte
    // planes, so nothing is done for them.
    if (spp == 0 || width == 0 || bps <= 1) return;
    const std::size_t n = width * spp;
    const std::size_t len = n * bps;
    Bytes scratch(len, 0);
    // Only whole rows are decoded. Trailing bytes shorter than a row stay as they are. scratch is
    // allocated once and reused for every row.
    for (std::size_t start = 0; start + len <= data.size(); start += len) {
        std::uint8_t* row = data.data() + start;
        if (spp == 1) {
            running_byte_sum(row, len);
        } else {
            // With several samples per pixel, each byte adds the byte spp positions earlier rather
            // than its direct neighbour.
            for (std::size_t i = spp; i < len; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - spp]);
        }
        // Plane k holds byte k of each sample, most significant first.
        if (bps == 4) {
            // Example with n = 3: the row holds three most-significant bytes, then three next
            // bytes, and so on. Sample j is gathered from position j of each plane and stored in
            // host order.
            const std::uint8_t *p0 = row, *p1 = row + n, *p2 = row + 2 * n, *p3 = row + 3 * n;
            for (std::size_t j = 0; j < n; ++j) {
                const std::uint32_t v = (std::uint32_t(p0[j]) << 24) | (std::uint32_t(p1[j]) << 16) |
                                        (std::uint32_t(p2[j]) << 8) | std::uint32_t(p3[j]);
                std::memcpy(scratch.data() + 4 * j, &v, 4);  // little-endian host
            }
        } else if (bps == 8) {
            for (std::size_t j = 0; j < n; ++j) {
                std::uint64_t v = 0;
                for (std::size_t k = 0; k < 8; ++k) v = (v << 8) | row[k * n + j];
                std::memcpy(scratch.data() + 8 * j, &v, 8);
            }
        } else if (bps == 2) {
            for (std::size_t j = 0; j < n; ++j) {
                const std::uint16_t v = static_cast<std::uint16_t>((row[j] << 8) | row[n + j]);
                std::memcpy(scratch.data() + 2 * j, &v, 2);
            }
        } else {
            for (std::size_t j = 0; j < n; ++j)
                for (std::size_t k = 0; k < bps; ++k) scratch[j * bps + k] = row[k * n + j];
        }
        // The reassembled samples replace the planar bytes in place, so the row keeps its length.
        std::memcpy(row, scratch.data(), len);
    }
}

void swap_sample_bytes(Bytes& data, std::size_t bps) {
    // Only 2-, 4- and 8-byte samples are swapped. 1-byte and other widths are left in file order.
    if (bps != 2 && bps != 4 && bps != 8) return;
    for (std::size_t i = 0; i + bps <= data.size(); i += bps) std::reverse(data.begin() + i, data.begin() + i + bps);
}

namespace {

enum class Elem { U8, I8, U15, U16, I16, U32, I32, F32, F64, None };

// Maps bits per sample and the TIFF SampleFormat (1 unsigned, 2 signed, 3 IEEE float) to a storage
// type. Any other pair gives None.
Elem element(std::uint16_t bits, std::uint16_t fmt) {
    if (bits == 8 && fmt == 1) return Elem::U8;
    if (bits == 8 && fmt == 2) return Elem::I8;
    if (bits == 15 && fmt == 1) return Elem::U15;
    if (bits == 16 && fmt == 1) return Elem::U16;
    if (bits == 16 && fmt == 2) return Elem::I16;
    if (bits == 32 && fmt == 1) return Elem::U32;
    if (bits == 32 && fmt == 2) return Elem::I32;
    if (bits == 32 && fmt == 3) return Elem::F32;
    if (bits == 64 && fmt == 3) return Elem::F64;
    return Elem::None;
}

std::size_t elem_size(Elem e) {
    switch (e) {
        case Elem::U8:
        case Elem::I8: return 1;
        case Elem::U16:
        case Elem::I16: return 2;
        case Elem::U32:
        case Elem::I32:
        case Elem::F32: return 4;
        case Elem::F64: return 8;
        // U15 and None fall here. sample_count handles U15 before asking for a size, and returns
        // an error for None.
        default: return 1;
    }
}

// Reads each value with memcpy, so unaligned input is fine. The bytes must already be in host
// order.
template <class T>
void widen(const std::uint8_t* p, std::size_t n, double* out) {
    for (std::size_t i = 0; i < n; ++i) {
        T v;
        std::memcpy(&v, p + i * sizeof(T), sizeof(T));
        out[i] = static_cast<double>(v);
    }
}

}  // namespace

bool sample_type_supported(std::uint16_t bits, std::uint16_t fmt) { return element(bits, fmt) != Elem::None; }

CloudResult<std::size_t> sample_count(std::size_t bytes, std::uint16_t bits, std::uint16_t fmt) {
    const Elem e = element(bits, fmt);
    if (e == Elem::None) return CloudError::unsupported_data_type(bits, fmt);
    // Packed 15-bit samples must fill the data exactly. For example, 15 bytes = 120 bits = 8
    // samples, but 16 bytes = 128 bits is refused.
    if (e == Elem::U15) {
        const std::uint64_t nbits = static_cast<std::uint64_t>(bytes) * 8;
        if (nbits % 15 != 0)
            return CloudError::decompression(
                "raw data of " + std::to_string(bytes) + " bytes (" + std::to_string(nbits) +
                " bits) is not a clean multiple of 15 bits per sample; tile is likely truncated or the encoder "
                "padded samples in an unsupported way");
        return static_cast<std::size_t>(nbits / 15);
    }
    const std::size_t size = elem_size(e);
    // Other types need a whole number of elements. For example, 10 bytes of 32-bit samples is
    // refused.
    if (bytes % size != 0)
        return CloudError::decompression("raw data length " + std::to_string(bytes) + " not aligned to element size " +
                                         std::to_string(size));
    return bytes / size;
}

// out must have room for the count sample_count gives for the same arguments. An unsupported pair
// writes nothing.
void convert_samples(ByteSpan data, std::uint16_t bits, std::uint16_t fmt, double* out) {
    const std::uint8_t* p = data.data();
    const std::size_t len = data.size();
    switch (element(bits, fmt)) {
        case Elem::U8: widen<std::uint8_t>(p, len, out); break;
        case Elem::I8: widen<std::int8_t>(p, len, out); break;
        case Elem::U16: widen<std::uint16_t>(p, len / 2, out); break;
        case Elem::I16: widen<std::int16_t>(p, len / 2, out); break;
        case Elem::U32: widen<std::uint32_t>(p, len / 4, out); break;
        case Elem::I32: widen<std::int32_t>(p, len / 4, out); break;
        case Elem::F32: widen<float>(p, len / 4, out); break;
        case Elem::F64: widen<double>(p, len / 8, out); break;
        case Elem::U15: {
            // Samples are packed MSB-first with no padding. Sample i starts at bit 15 * i, in byte
            // (15 * i) / 8.
            const std::size_t n = len * 8 / 15;
            // Reads past the end give 0, so the last sample can safely use a 24-bit window.
            auto at = [&](std::size_t o) -> std::uint32_t { return o < len ? p[o] : 0u; };
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint64_t b = 15 * static_cast<std::uint64_t>(i);
                const std::size_t o = static_cast<std::size_t>(b / 8);
                const std::uint32_t word = (at(o) << 16) | (at(o + 1) << 8) | at(o + 2);
                // The window covers 24 bits from byte o, and the sample ends 9 - (b % 8) bits
                // above its low end. For i = 1: b = 15, o = 1, and the shift is 9 - 7 = 2.
                out[i] = static_cast<double>((word >> (9 - (b % 8))) & 0x7FFF);
            }
            break;
        }
        case Elem::None: break;
    }
}

CloudResult<std::vector<double>> samples_to_f64(ByteSpan data, std::uint16_t bits, std::uint16_t fmt) {
    auto n = sample_count(data.size(), bits, fmt);
    if (!n.ok()) return n.error();
    // The vector is sized from sample_count, so convert_samples writes exactly n values into it.
    std::vector<double> out(n.value());
    convert_samples(data, bits, fmt, out.data());
    return out;
}

CloudResult<Bytes> decode_tile(ByteSpan raw, const TileLayout& l) {
    auto d = decompress_tile(raw, l.compression, l.expected_size());
    if (!d.ok()) return d.error();
    Bytes bytes = std::move(d).value();
    const std::size_t b = l.bytes_per_sample();
    // Byte swapping comes before predictor 2, because that predictor adds whole sample values.
    // Predictor 3 builds values from MSB-first byte planes regardless of byte order, and 15-bit
    // data is a bit stream, so neither is swapped.
    if (l.order == ByteOrder::Big && l.predictor != 3 && l.bits_per_sample != 15) swap_sample_bytes(bytes, b);
    if (l.predictor == 2) {
        undo_horizontal_differencing(bytes, l.tile_width, b);
    } else if (l.predictor == 3) {
        // The floating-point predictor is undone with one sample per pixel and rows of tile_width
        // samples.
        undo_floating_point_predictor_multi(bytes, l.tile_width, b, 1);
    }
    return bytes;
}

}  // namespace olv::cloud
