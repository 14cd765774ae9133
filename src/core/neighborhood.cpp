/*
 * Builds a shape's offsets by scanning the square from -extent to extent, row by row. Von Neumann
 * keeps only the cross through the centre, circle keeps Euclidean distance at most extent, and
 * every other kind keeps the whole square.
 */
#include "core/neighborhood.hpp"

#include <cmath>
#include <cstdlib>

namespace olv {

std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> Neighborhood::offsets() const {
    const auto e = static_cast<std::ptrdiff_t>(extent_);
    std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> out;
    for (std::ptrdiff_t dr = -e; dr <= e; ++dr) {
        for (std::ptrdiff_t dc = -e; dc <= e; ++dc) {
            bool keep = true;
            if (kind_ == Kind::VonNeumann) {
                keep = dr == 0 || dc == 0;
            } else if (kind_ == Kind::Circle) {
                // With extent 1, (1, 1) lies at 1.414 and is dropped, leaving 5 offsets.
                const double d = std::sqrt(static_cast<double>(dr * dr + dc * dc));
                keep = d <= static_cast<double>(extent_);
            }
            if (keep) out.emplace_back(dr, dc);
        }
    }
    return out;
}

}  // namespace olv
