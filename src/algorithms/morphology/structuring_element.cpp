// Structuring elements of grey-level morphology: square, cross, disc and
// custom odd-sized masks, their validation and their offset lists.
// Cost: O(number of offsets) to list them.
#include <string>

#include "algorithms/morphology/morphology.hpp"
#include "core/neighborhood.hpp"

namespace olv::morphology {

// Only the custom mask's shape is checked, not its contents: an all-false mask passes and then
// yields no offsets. Any radius of 1 or more is accepted.
Result<bool> StructuringElement::validate() const {
    if (kind_ != Kind::Custom) {
        if (radius_ == 0)
            return Error::invalid_parameter("radius", "0", "structuring element radius must be at least 1");
        return true;
    }
    const std::size_t n = mask_.size();
    if (n == 0) return Error::invalid_parameter("custom_mask", "empty", "custom mask must not be empty");
    // An even size has no centre cell: with h = 4 / 2 = 2, a 4x4 mask would give offsets from -2
    // to 1.
    if (n % 2 == 0)
        return Error::invalid_parameter("custom_mask", std::to_string(n) + "x" + std::to_string(n),
                                        "custom mask size must be odd");
    // Each row's length is compared with the row count, so a mask with 3 rows needs rows of length
    // 3.
    for (const auto& row : mask_) {
        if (row.size() != n)
            return Error::invalid_parameter("custom_mask", "row length " + std::to_string(row.size()),
                                            "custom mask must be square (expected " + std::to_string(n) + ")");
    }
    return true;
}

std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> StructuringElement::offsets() const {
    switch (kind_) {
        case Kind::Square:
            return Neighborhood::square(radius_).offsets();
        case Kind::Disk:
            return Neighborhood::circle(radius_).offsets();
        // Walks one index across the radius, adding the vertical offset and, except at 0, the
        // horizontal one, so the centre appears once. Radius 1 gives (-1,0), (0,-1), (0,0), (1,0),
        // (0,1), which is 4r+1 offsets.
        case Kind::Cross: {
            std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> out;
            const auto r = static_cast<std::ptrdiff_t>(radius_);
            for (std::ptrdiff_t c = -r; c <= r; ++c) {
                out.emplace_back(c, 0);
                if (c != 0) out.emplace_back(0, c);
            }
            return out;
        }
        case Kind::Custom:
        // Scans the mask row by row and shifts each set cell by the half-size h. In a 3x3 mask h =
        // 1, so cell (0,2) becomes (-1,1). Any Kind value outside the named ones also lands here.
        default: {
            std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> out;
            const auto h = static_cast<std::ptrdiff_t>(mask_.size() / 2);
            for (std::size_t i = 0; i < mask_.size(); ++i)
                for (std::size_t j = 0; j < mask_[i].size(); ++j)
                    if (mask_[i][j])
                        out.emplace_back(static_cast<std::ptrdiff_t>(i) - h, static_cast<std::ptrdiff_t>(j) - h);
            return out;
        }
    }
}

}  // namespace olv::morphology
