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
// Cost: O(rows * cols) whatever the radius: window sums of normals computed
// on the fly (the moving-window driver, core/moving_window.hpp, lifting each
// cell from its 3x3 window), no normal grids kept.
// Edges and missing cells: a normal needs the eight neighbours non-NaN (the
// centre is not tested); a border r + 1 cells wide stays NaN. The output
// keeps the transform but not the CRS.
#include <array>
#include <cmath>

#include "algorithms/terrain/position.hpp"
#include "algorithms/terrain/position_window.hpp"
#include "core/window3.hpp"
#include "core/moving_window.hpp"

namespace olv::terrain {
namespace {

constexpr Window3Rule kNormalRule{CellTest::None, CellTest::NaN};

std::array<double, 3> unit_normal(const Window3& w, double d);

// Sum of unit normals and their count; each cell is lifted to its normal
// from its 3x3 window (no normal), see core/moving_window.hpp.
struct NormalSum {
    struct T {
        double x, y, z, n;
    };
    const RasterF64& dem;
    double d;  // 8 L
    T identity() const { return {0.0, 0.0, 0.0, 0.0}; }
    T combine(T a, T b) const { return {a.x + b.x, a.y + b.y, a.z + b.z, a.n + b.n}; }
    T lift_at(std::size_t i, std::size_t j) const {
        if (i == 0 || j == 0 || i + 1 == dem.rows() || j + 1 == dem.cols()) return identity();
        const Window3 w = window_at(dem, i, j);
        if (!window_passes(dem, kNormalRule, w)) return identity();
        const auto n = unit_normal(w, d);
        if (std::isnan(n[0])) return identity();
        return {n[0], n[1], n[2], 1.0};
    }
};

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
    const std::size_t rows = dem.rows();
    const Region inner = radius >= rows ? Region{} : inner_region(dem, radius + 1);
    if (inner.empty()) {
        RasterF64 out = nan_outside(dem, inner);
        out.set_crs(std::nullopt);
        return out;
    }
    RasterF64 out = window_reduce(dem, WindowShape::square(radius), NormalSum{dem, d},
                                  [&](const NormalSum::T& t, std::size_t i, std::size_t j) {
                                      if (!inner.contains(i, j) || t.n == 0.0) return nan;
                                      return 1.0 - std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z) / t.n;
                                  });
    out.set_crs(std::nullopt);
    return out;
}

}  // namespace olv::terrain
