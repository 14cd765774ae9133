// Elevation-error propagation: standard errors of slope, aspect and three
// curvatures from a DEM's vertical RMSE.
//
// First-order (Taylor) propagation, after Florinsky, I.V. (1998) Accuracy of
// local topographic variables derived from digital elevation models. Int. J.
// Geographical Information Science 12(1). The nine window elevations carry
// independent errors of standard deviation sigma; for a derivative k of the
// Evans-Young terms p, q, r, s, t the error is sigma * sqrt(sum_i (dk/dz_i)^2)
// with dk/dz_i the chain rule through the Evans-Young weights. Closed forms:
// slope sigma / (sqrt(6) L (1 + g)) (atan(sqrt(2 sigma^2 / (9 L^2))) on a flat
// window, g < 1e-30), aspect sigma / (sqrt(6) L sqrt(g)) (NaN when flat).
// Mean curvature H uses analytic partials; kv and kh analytic ones for r, s,
// t and central differences (step 1e-8) for p and q; both are 0 where
// g < 1e-20.
// Cost: one pass, O(rows * cols), rows in parallel, five outputs at once.
// Edges and missing cells: border NaN; any NaN among the nine window cells
// gives NaN in all five maps (nodata is not consulted).
#include <cmath>

#include "algorithms/terrain/curvature.hpp"
#include "algorithms/terrain/derivatives.hpp"
#include "core/window3.hpp"

namespace olv::terrain {
namespace {

constexpr double kSqrt6 = 2.449489742783178;
constexpr double kFlatSlope2 = 1e-30;
constexpr double kStep = 1e-8;

// Weights of z1..z9 in the Evans-Young numerators of p, q, r, t and s.
constexpr double kWp[9] = {-1, 0, 1, -1, 0, 1, -1, 0, 1};
constexpr double kWq[9] = {1, 1, 1, 0, 0, 0, -1, -1, -1};
constexpr double kWr[9] = {1, -2, 1, 1, -2, 1, 1, -2, 1};
constexpr double kWt[9] = {1, 1, 1, -2, -2, -2, 1, 1, 1};
constexpr double kWs[9] = {-1, 0, 1, 0, 0, 0, 1, 0, -1};

// Partial derivatives of one curvature with respect to p, q, r, s, t.
struct Partials {
    double p, q, r, s, t;
};

// sigma * sqrt(sum_i (dk/dz_i)^2) by the chain rule through the weights.
inline double propagate(const Partials& k, double L, double sigma) {
    const double l6 = 6.0 * L, l3 = 3.0 * L * L, l4 = 4.0 * L * L;
    double sum = 0.0;
    for (int i = 0; i < 9; ++i) {
        const double dz = k.p * (kWp[i] / l6) + k.q * (kWq[i] / l6) + k.r * (kWr[i] / l3) + k.t * (kWt[i] / l3) +
                          k.s * (kWs[i] / l4);
        sum += dz * dz;
    }
    return std::sqrt(sigma * sigma * sum);
}

inline Partials mean_partials(const Derivatives& d) {
    const double w = 1.0 + d.p * d.p + d.q * d.q;
    const double w15 = w * std::sqrt(w);
    const double w25 = w15 * w;
    const double n = (1.0 + d.q * d.q) * d.r - 2.0 * d.p * d.q * d.s + (1.0 + d.p * d.p) * d.t;
    return {-(2.0 * d.p * d.t - 2.0 * d.q * d.s) / (2.0 * w15) + 3.0 * d.p * n / (2.0 * w25),
            -(2.0 * d.q * d.r - 2.0 * d.p * d.s) / (2.0 * w15) + 3.0 * d.q * n / (2.0 * w25),
            -(1.0 + d.q * d.q) / (2.0 * w15), d.p * d.q / w15, -(1.0 + d.p * d.p) / (2.0 * w15)};
}

// dk/dp and dk/dq of a curvature by central differences.
template <class K>
inline void gradient_by_differences(const Derivatives& d, K&& k, Partials& out) {
    Derivatives a = d, b = d;
    a.p += kStep;
    b.p -= kStep;
    out.p = (k(a) - k(b)) / (2.0 * kStep);
    a = d;
    b = d;
    a.q += kStep;
    b.q -= kStep;
    out.q = (k(a) - k(b)) / (2.0 * kStep);
}

inline Partials vertical_partials(const Derivatives& d, double g) {
    const double w = 1.0 + g;
    const double y = g * (w * std::sqrt(w));
    Partials k{0, 0, -d.p * d.p / y, -2.0 * d.p * d.q / y, -d.q * d.q / y};
    gradient_by_differences(d, [](const Derivatives& e) { return vertical_curvature(e, kFlatSlope2); }, k);
    return k;
}

inline Partials horizontal_partials(const Derivatives& d, double g) {
    const double z = g * std::sqrt(1.0 + g);
    Partials k{0, 0, -d.q * d.q / z, 2.0 * d.p * d.q / z, -d.p * d.p / z};
    gradient_by_differences(d, [](const Derivatives& e) { return horizontal_curvature(e, kFlatSlope2); }, k);
    return k;
}

inline double slope_error(double g, double L, double sigma) {
    if (g < kFlatSlope2) return std::atan(std::sqrt(2.0 * sigma * sigma / (9.0 * L * L)));
    return sigma / (kSqrt6 * L * (1.0 + g));
}

constexpr Window3Rule kNineFinite{CellTest::NaN, CellTest::NaN};

}  // namespace

Result<UncertaintyResult> uncertainty(const RasterF64& dem, double dem_rmse) {
    if (dem_rmse <= 0.0) return Error::algorithm("DEM RMSE must be > 0");
    const double L = dem.cell_size(), sigma = dem_rmse;
    const double nan = std::nan("");
    auto maps = window3x3_n<5>(dem, {nan, nan, nan, nan, nan}, kNineFinite, [=](const Window3& w) {
        const Derivatives d = evans_young(w, L);
        const double g = d.p * d.p + d.q * d.q;
        const double aspect = g < kFlatSlope2 ? nan : sigma / (kSqrt6 * L * std::sqrt(g));
        const double h = propagate(mean_partials(d), L, sigma);
        double kv = 0.0, kh = 0.0;
        if (g >= kFlatGradient2) {
            kv = propagate(vertical_partials(d, g), L, sigma);
            kh = propagate(horizontal_partials(d, g), L, sigma);
        }
        return std::array<double, 5>{slope_error(g, L, sigma), aspect, h, kv, kh};
    });
    return UncertaintyResult{std::move(maps[0]), std::move(maps[1]), std::move(maps[2]), std::move(maps[3]),
                             std::move(maps[4])};
}

Result<RasterF64> uncertainty_slope_rmse(const RasterF64& dem, double dem_rmse) {
    if (dem_rmse <= 0.0) return Error::algorithm("DEM RMSE must be > 0");
    const double L = dem.cell_size(), sigma = dem_rmse;
    return window3x3(dem, std::nan(""), kNineFinite, [=](const Window3& w) {
        const Derivatives d = evans_young(w, L);
        return slope_error(d.p * d.p + d.q * d.q, L, sigma);
    });
}

}  // namespace olv::terrain
