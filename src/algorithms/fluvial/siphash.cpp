// SipHash (Aumasson & Bernstein 2012, "SipHash: a fast short-input PRF"),
// with the number of compression and finalisation rounds as parameters:
// SipHash-2-4 is the published reference, SipHash-1-3 (the variant CPython
// uses for str and bytes since 3.11) seeds the concavity bootstrap.
// Message bytes are read little-endian in 8-byte words; the last word
// carries the length in its top byte.
#include <cstring>

#include "algorithms/fluvial/fluvial.hpp"

namespace olv::fluvial {

namespace {

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
    void absorb(std::uint64_t m, int c_rounds) {
        v3 ^= m;
        for (int i = 0; i < c_rounds; ++i) round();
        v0 ^= m;
    }
};

inline std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < n; ++i) m |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return m;
}

}  // namespace

std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, const std::uint8_t* data,
                      std::size_t len) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    const std::size_t full = len / 8 * 8;
    for (std::size_t i = 0; i < full; i += 8) s.absorb(load_le(data + i, 8), c_rounds);
    s.absorb(load_le(data + full, len - full) | (static_cast<std::uint64_t>(len & 0xff) << 56), c_rounds);
    s.v2 ^= 0xff;
    for (int i = 0; i < d_rounds; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t bootstrap_hash(std::uint64_t seed, std::int32_t label, std::uint64_t b, std::uint64_t j) {
    std::uint8_t msg[28];
    const auto put = [&](std::size_t at, std::uint64_t v, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) msg[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(0, seed, 8);
    put(8, static_cast<std::uint32_t>(label), 4);
    put(12, b, 8);
    put(20, j, 8);
    return siphash(1, 3, 0, 0, msg, sizeof msg);
}

}  // namespace olv::fluvial
