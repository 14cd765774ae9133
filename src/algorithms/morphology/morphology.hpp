// Grey-level mathematical morphology.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/grid.hpp"

namespace olv::morphology {

// The shape under which erode and dilate take their minimum or maximum. Instances come only from
// the four factories below. The square, cross and disk ones keep a radius and an empty mask; the
// custom one keeps a mask and radius 0.
class StructuringElement {
public:
    enum class Kind { Square = 0, Cross = 1, Disk = 2, Custom = 3 };

    static StructuringElement square(std::size_t radius) { return {Kind::Square, radius, {}}; }
    static StructuringElement cross(std::size_t radius) { return {Kind::Cross, radius, {}}; }
    static StructuringElement disk(std::size_t radius) { return {Kind::Disk, radius, {}}; }
    // The mask is moved in without checks; validate() is what rejects an empty, even-sized or
    // non-square mask.
    static StructuringElement custom(std::vector<std::vector<bool>> mask) { return {Kind::Custom, 0, std::move(mask)}; }

    Kind kind() const { return kind_; }
    std::size_t radius() const { return radius_; }
    const std::vector<std::vector<bool>>& custom_mask() const { return mask_; }

    // Checks the radius (>= 1) or the custom mask (non-empty, odd, square).
    Result<bool> validate() const;
    // Offsets (dr, dc) in the element's order.
    std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> offsets() const;
    // Half-size w: no computed cell lies closer than w to the border.
    std::size_t half_size() const { return kind_ == Kind::Custom ? mask_.size() / 2 : radius_; }

private:
    StructuringElement(Kind k, std::size_t r, std::vector<std::vector<bool>> m)
        : kind_(k), radius_(r), mask_(std::move(m)) {}
    Kind kind_;
    std::size_t radius_;
    std::vector<std::vector<bool>> mask_;
};

// Both call validate() first and return its error. With half-size w, every cell within w of an
// edge comes out NaN.
Result<RasterF64> erode(const RasterF64& grid, const StructuringElement& se);
Result<RasterF64> dilate(const RasterF64& grid, const StructuringElement& se);
// Each runs two rank filters in turn. The second pass reads the first pass's NaN border, so that
// border widens again.
Result<RasterF64> opening(const RasterF64& grid, const StructuringElement& se);
Result<RasterF64> closing(const RasterF64& grid, const StructuringElement& se);
// gradient, top_hat and black_hat subtract two such results cell by cell, giving NaN where either
// side is NaN.
Result<RasterF64> gradient(const RasterF64& grid, const StructuringElement& se);
Result<RasterF64> top_hat(const RasterF64& grid, const StructuringElement& se);
Result<RasterF64> black_hat(const RasterF64& grid, const StructuringElement& se);

}  // namespace olv::morphology
