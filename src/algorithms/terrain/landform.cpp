// Landform classification after Weiss (2001): eleven classes from the
// topographic position index at two scales plus slope.
//
// Weiss, A. (2001) Topographic position and landforms analysis. ESRI User
// Conference, San Diego. Each TPI grid (radii 3 and 10 from Python) is
// standardised by its own mean and population standard deviation over its
// non-NaN cells, z = (TPI - mean) / std (0 when std <= 1e-10); with T the TPI
// threshold, z > T is high, z < -T low, mid otherwise. The pair (small,
// large) picks the class; only mid/high and mid/mid pairs look at the slope
// (degrees, against the slope threshold).
// Cost: two moving-window TPI passes, one 3x3 slope pass, one sequential
// statistics pass per TPI grid and one classification pass, rows in parallel.
// Edges and missing cells: NaN wherever either TPI (a border of the large
// radius) or the slope is NaN.
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "algorithms/terrain/landform.hpp"
#include "algorithms/terrain/position.hpp"
#include "algorithms/terrain/terrain.hpp"
#include "core/parallel.hpp"

namespace olv::terrain {

namespace {

struct Standardise {
    double mean = 0.0, std = 0.0;
    double operator()(double x) const { return std > 1e-10 ? (x - mean) / std : 0.0; }
};

Standardise statistics(const RasterF64& g) {
    double s = 0.0, s2 = 0.0, n = 0.0;
    for (std::size_t i = 0; i < g.size(); ++i) {
        const double x = g.at_flat(i);
        if (std::isnan(x)) continue;
        s += x;
        s2 += x * x;
        n += 1.0;
    }
    if (n == 0.0) return {};
    const double mean = s / n, var = s2 / n - mean * mean;
    return {mean, var > 0.0 ? std::sqrt(var) : 0.0};
}

// 0 low, 1 mid, 2 high.
inline int level(double z, double t) { return z > t ? 2 : (z < -t ? 0 : 1); }

}  // namespace

Result<RasterF64> landform_classification(const RasterF64& dem, const LandformParams& p) {
    OLV_TRY(small, tpi(dem, p.small_radius));
    OLV_TRY(large, tpi(dem, p.large_radius));
    OLV_TRY(slp, slope(dem, SlopeUnits::Degrees, 1.0));
    const Standardise zs = statistics(small), zl = statistics(large);
    const double T = p.tpi_threshold, S = p.slope_threshold;
    // Rows: small-scale low/mid/high; columns: large-scale low/mid/high.
    // 0 marks the two cases decided by slope.
    static constexpr double kClass[3][3] = {{11, 10, 9}, {8, 0, 0}, {3, 2, 1}};
    RasterF64 out = map_cells<RasterF64>(
        std::tie(std::as_const(small), std::as_const(large), std::as_const(slp)), std::numeric_limits<double>::quiet_NaN(), [&](double a, double b, double s) {
            if (std::isnan(a) || std::isnan(b) || std::isnan(s)) return std::numeric_limits<double>::quiet_NaN();
            const int i = level(zs(a), T), j = level(zl(b), T);
            const double c = kClass[i][j];
            if (c != 0.0) return c;
            if (j == 2) return s >= S ? 4.0 : 5.0;
            return s < S ? 6.0 : 7.0;
        });
    out.set_transform(dem.transform());
    out.set_crs(dem.crs());
    return out;
}

}  // namespace olv::terrain
