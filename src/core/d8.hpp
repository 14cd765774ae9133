// D8 direction codes: the single-direction flow encoding every flow-based
// family reads and writes.
//
// Code of a cell: 0 = no outflow, 1 = east, 2 = north-east, 3 = north,
// 4 = north-west, 5 = west, 6 = south-west, 7 = south, 8 = south-east
// (counter-clockwise from east; north is the row above). Any byte outside
// 1..8 means no outflow wherever codes are read. Odd codes step one cell
// width, even codes sqrt 2 widths.
#pragma once

#include <cstddef>
#include <cstdint>

namespace olv {

inline constexpr double kSqrt2 = 1.4142135623730951;

// Row offset, column offset and distance weight of each D8 code (index 0 unused).
struct D8Step {
    int dr, dc;
    double weight;
};
inline constexpr D8Step kD8[9] = {{0, 0, 0.0},  {0, 1, 1.0},     {-1, 1, kSqrt2}, {-1, 0, 1.0}, {-1, -1, kSqrt2},
                                  {0, -1, 1.0}, {1, -1, kSqrt2}, {1, 0, 1.0},     {1, 1, kSqrt2}};

// True for the codes that name a neighbour.
inline bool d8_flows(std::uint8_t code) { return code >= 1 && code <= 8; }

// Flat index of the cell that `code` at (r, c) drains to, or -1 when the
// code is not 1..8 or its target lies outside a rows x cols grid.
inline std::ptrdiff_t d8_target(std::uint8_t code, std::size_t r, std::size_t c, std::size_t rows,
                                std::size_t cols) {
    if (!d8_flows(code)) return -1;
    const std::ptrdiff_t tr = static_cast<std::ptrdiff_t>(r) + kD8[code].dr;
    const std::ptrdiff_t tc = static_cast<std::ptrdiff_t>(c) + kD8[code].dc;
    if (tr < 0 || tc < 0 || tr >= static_cast<std::ptrdiff_t>(rows) || tc >= static_cast<std::ptrdiff_t>(cols))
        return -1;
    return tr * static_cast<std::ptrdiff_t>(cols) + tc;
}

}  // namespace olv
