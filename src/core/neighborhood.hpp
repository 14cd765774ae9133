// Neighbourhood shapes: lists of (dr, dc) offsets in row-major order.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace olv {

class Neighborhood {
public:
    enum class Kind { Moore3x3, VonNeumann, Moore5x5, Square, Circle };

    static Neighborhood moore3x3() { return {Kind::Moore3x3, 1}; }
    static Neighborhood von_neumann() { return {Kind::VonNeumann, 1}; }
    static Neighborhood moore5x5() { return {Kind::Moore5x5, 2}; }
    static Neighborhood square(std::size_t radius) { return {Kind::Square, radius}; }
    static Neighborhood circle(std::size_t radius) { return {Kind::Circle, radius}; }

    Kind kind() const { return kind_; }
    std::size_t extent() const { return extent_; }

    // Offsets with dr from -e to e (outer) and dc from -e to e (inner), each
    // kept when it satisfies the shape's test; the centre stays in place.
    std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> offsets() const;

private:
    Neighborhood(Kind k, std::size_t e) : kind_(k), extent_(e) {}
    Kind kind_;
    std::size_t extent_;
};

}  // namespace olv
