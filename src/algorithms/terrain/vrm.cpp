// Vector ruggedness measure: dispersion of the surface's unit normals in a
// square window.
//
// Sappington, J.M., Longshore, K.M. & Thompson, D.B. (2007) Quantifying
// landscape ruggedness for animal habitat analysis. Journal of Wildlife
// Management 71(5). Each cell's unit normal comes from the Horn slope s and
// orientation a = atan2(-Gy, -Gx): (sin a sin s, cos a sin s, cos s). VRM =
// 1 - |sum of normals| / n over the n cells of the window (centre included)
// that have a normal: 0 where all normals agree, towards 1 when they scatter.
// Cost: one 3x3 pass for the normals, then running window sums (core
// window_sums), O(rows * cols) whatever the radius.
// Edges and missing cells: a normal needs the eight neighbours non-NaN (the
// centre is not tested); a border r + 1 cells wide stays NaN. The output
// keeps the transform but not the CRS.
#include <cmath>

#include "algorithms/terrain/position.hpp"
#include "algorithms/terrain/position_window.hpp"
#include "core/window3.hpp"
#include "core/window_sums.hpp"

namespace olv::terrain {

Result<RasterF64> vrm(const RasterF64& dem, std::size_t radius) {
    if (dem.rows() < 3 || dem.cols() < 3) return Error::algorithm("DEM must be at least 3\u00d73 for VRM");
    const double nan = std::nan("");
    const double d = 8.0 * dem.cell_size();
    const auto normals = window3x3_n<3>(dem, {nan, nan, nan}, Window3Rule{CellTest::None, CellTest::NaN},
                                        [d](const Window3& w) {
                                            const auto g = horn_gradient(w);
                                            const double s = std::atan(std::sqrt(g.gx * g.gx + g.gy * g.gy) / d);
                                            double a = 0.0;
                                            if (!(std::fabs(g.gx) < 1e-15 && std::fabs(g.gy) < 1e-15)) {
                                                a = std::atan2(-g.gy, -g.gx);
                                                if (a < 0.0) a += 6.283185307179586;
                                            }
                                            const double ss = std::sin(s);
                                            return std::array<double, 3>{std::sin(a) * ss, std::cos(a) * ss,
                                                                         std::cos(s)};
                                        });
    const Region inner = radius >= dem.rows() ? Region{} : inner_region(dem, radius + 1);
    RasterF64 out = nan_outside(dem, inner);
    out.set_crs(std::nullopt);
    if (inner.empty()) return out;
    const double* nx = normals[0].data();
    const double* ny = normals[1].data();
    const double* nz = normals[2].data();
    double* dst = out.mutable_data();
    const std::size_t cols = dem.cols();
    window_sums<3>(
        dem.rows(), cols, radius, inner.r0, inner.r1, inner.c0, inner.c1,
        [&](std::size_t i, std::size_t j, double* v) {
            const std::size_t k = i * cols + j;
            if (std::isnan(nx[k])) return WindowCell::Skip;
            v[0] = nx[k];
            v[1] = ny[k];
            v[2] = nz[k];
            return WindowCell::Add;
        },
        [&](std::size_t i, std::size_t j, std::size_t n, std::size_t, const double* s) {
            dst[i * cols + j] =
                n == 0 ? nan : 1.0 - std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) / static_cast<double>(n);
        });
    return out;
}

}  // namespace olv::terrain
