// Vector ruggedness measure: dispersion of the surface's unit normals in a
// square window.
//
// Sappington, J.M., Longshore, K.M. & Thompson, D.B. (2007) Quantifying
// landscape ruggedness for animal habitat analysis. Journal of Wildlife
// Management 71(5). Each cell's unit normal comes from the Horn slope
// s = atan(G / 8L) (G = |(Gx, Gy)|) and orientation a = atan2(-Gy, -Gx):
// (sin a sin s, cos a sin s, cos s). VRM = 1 - |sum of normals| / n over the
// n cells of the window (centre included) that have a normal: 0 where all
// normals agree, towards 1 when they scatter.
// The normal is evaluated without trigonometry: with h = sqrt((8L)^2 + G^2),
// sin a sin s = -Gy/h, cos a sin s = -Gx/h and cos s = 8L/h (on a flat
// window, where a = 0: 0, G/h, 8L/h); the same numbers up to rounding.
// Cost: O(rows * cols) whatever the radius: running window sums (core
// window_sums) of normals computed on the fly, no normal grids kept.
// Edges and missing cells: a normal needs the eight neighbours non-NaN (the
// centre is not tested); a border r + 1 cells wide stays NaN. The output
// keeps the transform but not the CRS.
#include <array>
#include <cmath>

#include "algorithms/terrain/position.hpp"
#include "algorithms/terrain/position_window.hpp"
#include "core/window3.hpp"
#include "core/window_sums.hpp"

namespace olv::terrain {
namespace {

constexpr Window3Rule kNormalRule{CellTest::None, CellTest::NaN};

std::array<double, 3> unit_normal(const Window3& w, double d) {
    const auto g = horn_gradient(w);
    const bool flat = std::fabs(g.gx) < 1e-15 && std::fabs(g.gy) < 1e-15;
    const double h = std::sqrt(d * d + (g.gx * g.gx + g.gy * g.gy));
    if (std::isfinite(h) && h > 0.0) {
        if (flat) return {0.0, std::sqrt(g.gx * g.gx + g.gy * g.gy) / h, d / h};
        return {-g.gy / h, -g.gx / h, d / h};
    }
    // Infinite gradients (or a zero cell size on a flat window): the angles themselves.
    const double s = std::atan(std::sqrt(g.gx * g.gx + g.gy * g.gy) / d);
    double a = 0.0;
    if (!flat) {
        a = std::atan2(-g.gy, -g.gx);
        if (a < 0.0) a += 6.283185307179586;
    }
    return {std::sin(a) * std::sin(s), std::cos(a) * std::sin(s), std::cos(s)};
}

}  // namespace

Result<RasterF64> vrm(const RasterF64& dem, std::size_t radius) {
    if (dem.rows() < 3 || dem.cols() < 3) return Error::algorithm("DEM must be at least 3\u00d73 for VRM");
    const double nan = std::nan("");
    const double d = 8.0 * dem.cell_size();
    const std::size_t rows = dem.rows(), cols = dem.cols();
    const Region inner = radius >= rows ? Region{} : inner_region(dem, radius + 1);
    RasterF64 out = nan_outside(dem, inner);
    out.set_crs(std::nullopt);
    if (inner.empty()) return out;
    double* dst = out.mutable_data();
    window_sums<3>(
        rows, cols, radius, inner.r0, inner.r1, inner.c0, inner.c1,
        [&](std::size_t i, std::size_t j, double* v) {
            if (i == 0 || j == 0 || i + 1 == rows || j + 1 == cols) return WindowCell::Skip;
            const Window3 w = window_at(dem, i, j);
            if (!window_passes(dem, kNormalRule, w)) return WindowCell::Skip;
            const auto n = unit_normal(w, d);
            if (std::isnan(n[0])) return WindowCell::Skip;
            v[0] = n[0];
            v[1] = n[1];
            v[2] = n[2];
            return WindowCell::Add;
        },
        [&](std::size_t i, std::size_t j, std::size_t n, std::size_t, const double* s) {
            dst[i * cols + j] =
                n == 0 ? nan : 1.0 - std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) / static_cast<double>(n);
        });
    return out;
}

}  // namespace olv::terrain
