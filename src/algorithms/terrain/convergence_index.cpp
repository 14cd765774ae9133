// Convergence index: how the slopes around a cell point at it (-100, a
// hollow) or away from it (+100, a crest).
//
// Kiss, R. (2004) Determination of drainage network in digital elevation
// models, utilities and limitations. Journal of Hungarian Geomathematics 2.
// For each neighbour in the square window of radius r (centre excluded, in
// window order) with a defined Horn aspect A: delta = |A - B| folded into
// [0, 180], B the bearing from the neighbour to the centre;
// CI = (mean delta / 90 - 1) * 100, NaN when no neighbour contributes.
// Cost: one 3x3 pass for the aspects, then O(rows * cols * r^2) with the
// bearings tabulated once; rows in parallel.
// Edges and missing cells: every cell is computed, border included, from the
// part of the window inside the grid; a NaN centre gives NaN (nodata is not
// consulted); a neighbour contributes only when it is interior, its eight
// neighbours are non-NaN (its own value is not tested) and it is not flat.
#include <algorithm>
#include <cmath>
#include <vector>

#include "algorithms/terrain/position.hpp"
#include "core/parallel.hpp"
#include "core/window3.hpp"

namespace olv::terrain {
namespace {

constexpr double kDeg = 57.29577951308232;
constexpr double kEps = 2.220446049250313e-16;

inline double compass(double radians) {
    const double a = radians * kDeg;
    return a < 0.0 ? a + 360.0 : a;
}

}  // namespace

Result<RasterF64> convergence_index(const RasterF64& dem, std::size_t radius) {
    if (radius == 0) return Error::algorithm("Radius must be > 0");
    const double nan = std::nan("");
    // Aspect in compass degrees of every cell that can contribute, NaN elsewhere.
    const RasterF64 aspect = window3x3(dem, nan, Window3Rule{CellTest::None, CellTest::NaN}, [nan](const Window3& w) {
        const auto g = horn_gradient(w);
        const double gx = g.gx / 8.0, gy = g.gy / 8.0;
        if (std::fabs(gx) < kEps && std::fabs(gy) < kEps) return nan;
        return compass(std::atan2(-gx, gy));
    });
    const std::size_t rows = dem.rows(), cols = dem.cols();
    // Offsets beyond the grid never fall inside it.
    const auto rr = static_cast<std::ptrdiff_t>(std::min(radius, rows == 0 ? 0 : rows - 1));
    const auto rc = static_cast<std::ptrdiff_t>(std::min(radius, cols == 0 ? 0 : cols - 1));
    const std::ptrdiff_t width = 2 * rc + 1;
    std::vector<double> bearing(static_cast<std::size_t>((2 * rr + 1) * width));
    for (std::ptrdiff_t dr = -rr; dr <= rr; ++dr)
        for (std::ptrdiff_t dc = -rc; dc <= rc; ++dc)
            bearing[static_cast<std::size_t>((dr + rr) * width + dc + rc)] =
                compass(std::atan2(-static_cast<double>(dc), static_cast<double>(dr)));

    RasterF64 out = dem.with_same_meta_uninit<double>();
    out.set_nodata(nan);
    double* dst = out.mutable_data();
    const auto R = static_cast<std::ptrdiff_t>(rows), C = static_cast<std::ptrdiff_t>(cols);
    parallel_rows(rows, cols * static_cast<std::size_t>((2 * rr + 1) * width), [&](std::size_t a, std::size_t b) {
        for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(a); i < static_cast<std::ptrdiff_t>(b); ++i) {
            for (std::ptrdiff_t j = 0; j < C; ++j) {
                double& o = dst[i * C + j];
                if (std::isnan(dem(static_cast<std::size_t>(i), static_cast<std::size_t>(j)))) {
                    o = nan;
                    continue;
                }
                double sum = 0.0;
                std::size_t n = 0;
                for (std::ptrdiff_t dr = std::max(-rr, -i); dr <= std::min(rr, R - 1 - i); ++dr) {
                    const double* arow = aspect.row(static_cast<std::size_t>(i + dr));
                    const double* brow = &bearing[static_cast<std::size_t>((dr + rr) * width + rc)];
                    for (std::ptrdiff_t dc = std::max(-rc, -j); dc <= std::min(rc, C - 1 - j); ++dc) {
                        if (dr == 0 && dc == 0) continue;
                        const double A = arow[j + dc];
                        if (std::isnan(A)) continue;
                        double delta = std::fabs(A - brow[dc]);
                        if (delta > 180.0) delta = 360.0 - delta;
                        sum += delta;
                        ++n;
                    }
                }
                o = n >= 1 ? (sum / static_cast<double>(n) / 90.0 - 1.0) * 100.0 : nan;
            }
        }
    });
    return out;
}

}  // namespace olv::terrain
