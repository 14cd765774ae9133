// Surface area ratio: true surface area over planimetric area of a cell's
// 3x3 neighbourhood.
//
// Jenness, J.S. (2004) Calculating landscape surface area from digital
// elevation models. Wildlife Society Bulletin 32(3). The eight neighbours,
// taken as a ring (E, SE, S, SW, W, NW, N, NE), form eight triangles with the
// centre; the ratio is (sum of their 3-D areas) / (sum of their planar
// areas), with column spacing |pixel_width| and row spacing |pixel_height|.
// 1 on any plane seen from above at right angles, larger when rough.
// Cost: one pass, O(rows * cols), rows in parallel (3x3 window driver).
// Edges and missing cells: border NaN; a missing centre or any missing
// neighbour (NaN or nodata) gives NaN; NaN when the planar area is below
// 1e-20.
#include <cmath>

#include "algorithms/terrain/position.hpp"
#include "core/window3.hpp"

namespace olv::terrain {

Result<RasterF64> surface_area_ratio(const RasterF64& dem, std::size_t radius) {
    if (radius == 0) return Error::other("SAR radius must be >= 1");
    if (radius > 1) return Error::other("Currently only radius=1 (3x3 window) is supported for SAR");
    const double wx = std::fabs(dem.transform().pixel_width);
    const double wy = std::fabs(dem.transform().pixel_height);
    const double nan = std::nan("");
    // Ring offsets (dr, dc): E, SE, S, SW, W, NW, N, NE.
    static constexpr int kDr[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    static constexpr int kDc[8] = {1, 1, 0, -1, -1, -1, 0, 1};
    return window3x3(dem, nan, Window3Rule{CellTest::Missing, CellTest::Missing}, [=](const Window3& w) {
        const double ring[8] = {w.z6, w.z9, w.z8, w.z7, w.z4, w.z1, w.z2, w.z3};
        double surface = 0.0, planar = 0.0;
        for (int k = 0; k < 8; ++k) {
            const int l = (k + 1) % 8;
            const double ux = kDc[k] * wx, uy = -kDr[k] * wy, uz = ring[k] - w.z5;
            const double vx = kDc[l] * wx, vy = -kDr[l] * wy, vz = ring[l] - w.z5;
            const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
            surface += 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
            planar += 0.5 * std::fabs(cz);
        }
        return planar > 1e-20 ? surface / planar : nan;
    });
}

}  // namespace olv::terrain
