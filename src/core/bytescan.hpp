// Scans of byte rows for the cells flagged 1, sixteen or eight bytes at a time.
//
// A row of one byte per cell (a stream raster, a row's segment starts) is
// turned into 64-bit masks, bit i for byte i. With SSE2 (every x86-64
// processor) sixteen bytes are compared at once and their high bits
// gathered by one movemask. Elsewhere a 64-bit word is read: the bytes
// equal to 1 get their high bit set by a carry-free byte test, and one
// multiplication gathers those eight bits into the low byte, byte i of the
// word (in memory order) on bit i. The set bits of a mask are then walked
// lowest first (count trailing zeros, clear the lowest bit): long stretches
// without a flag cost a few operations per sixteen cells and no branch per cell.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace olv {

// Bit i set iff p[i] == 1, for i < 8.
inline std::uint64_t ones_mask8(const std::uint8_t* p) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    const std::uint64_t x = word ^ kOnes;                             // zero bytes where the cell is 1
    const std::uint64_t high = ~(((x & kLow7) + kLow7) | x | kLow7);  // 0x80 in each such byte
    // Byte k of the integer holds bit 8k; multiplied by a constant whose
    // byte j is 2^(7 - j) (2^j on big-endian machines, where memory byte i
    // is integer byte 7 - i), each flag reaches the top byte exactly once,
    // on bit 56 + i, and the partial sums below it never carry into it.
    constexpr std::uint64_t kGather =
        std::endian::native == std::endian::little ? 0x0102040810204080ULL : 0x8040201008040201ULL;
    return ((high >> 7) * kGather) >> 56;
}

// Bit i set iff p[i] == 1, for i < 16.
inline std::uint64_t ones_mask16(const std::uint8_t* p) {
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(1))));
#else
    return ones_mask8(p) | ones_mask8(p + 8) << 8;
#endif
}

// Bit i set iff p[i] == 1, for i < n <= 64; reads p[0 .. n) only.
inline std::uint64_t ones_mask(const std::uint8_t* p, std::size_t n) {
    std::uint64_t mask = 0;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) mask |= ones_mask16(p + i) << i;
    for (; i + 8 <= n; i += 8) mask |= ones_mask8(p + i) << i;
    for (; i < n; ++i) mask |= std::uint64_t{p[i] == 1} << i;
    return mask;
}

// Calls visit(i) for every i < n with row[i] == 1, in increasing order.
template <class Visit>
void for_each_one(const std::uint8_t* row, std::size_t n, Visit&& visit) {
    for (std::size_t base = 0; base < n; base += 64) {
        std::uint64_t mask = ones_mask(row + base, n - base < 64 ? n - base : 64);
        for (; mask != 0; mask &= mask - 1) visit(base + static_cast<std::size_t>(std::countr_zero(mask)));
    }
}

// Writes base + i for every set bit i of mask, lowest first, to out and
// returns how many. The first eight slots are written whatever the count (a
// branch-free loop; slots past the count hold junk), so out must have room
// for at least eight.
inline std::size_t set_bit_positions(std::uint64_t mask, std::uint32_t base, std::uint32_t* out) {
    const auto count = static_cast<std::size_t>(std::popcount(mask));
    for (std::size_t k = 0; k < 8; ++k, mask &= mask - 1)
        out[k] = base + static_cast<std::uint32_t>(std::countr_zero(mask));
    for (std::size_t k = 8; k < count; ++k, mask &= mask - 1)
        out[k] = base + static_cast<std::uint32_t>(std::countr_zero(mask));
    return count;
}

}  // namespace olv
