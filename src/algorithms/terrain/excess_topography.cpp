// Excess topography (Blöthe, Korup & Schwanghart, 2015): how far the terrain
// rises above the highest surface whose slopes nowhere exceed a threshold
// angle.
//
// Blöthe, J.H., Korup, O. & Schwanghart, W. (2015) Large landslides lie low:
// Excess topography in the Himalaya-Karakoram ranges. Geology 43(6).
// The slope-limited surface S is the largest surface below the DEM with
// S(c) <= S(n) + rise(n, c) for every neighbour n (rise l = L tan(threshold)
// orthogonally, sqrt(2) l diagonally). It is reached by fast sweeping: each
// iteration is four in-place raster sweeps (rows forward/backward x columns
// forward/backward) lowering S(c) to min(S(c), S(n) + rise); iterations stop
// once the largest decrease is at most `tolerance`, or after max_iterations.
// Result: max(0, z - S).
// Cost: O(iterations x 4 x 8 n), sequential (updates depend on order).
// Missing cells: NaN, or exactly the grid's nodata; they give NaN and do not
// limit their neighbours.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "algorithms/terrain/landform.hpp"

namespace olv::terrain {

Result<RasterF64> excess_topography(const RasterF64& dem, const ExcessTopographyParams& p) {
    if (!(p.threshold_degrees > 0.0 && p.threshold_degrees < 90.0))
        return Error::other("threshold_degrees must be in the open interval (0, 90)");
    const double L = dem.cell_size();
    if (!(L > 0.0) || !std::isfinite(L)) return Error::other("cell size must be positive");
    const double l = L * std::tan(p.threshold_degrees * 0.017453292519943295);
    const std::ptrdiff_t dr[8] = {-1, 1, 0, 0, -1, -1, 1, 1};
    const std::ptrdiff_t dc[8] = {0, 0, -1, 1, -1, 1, -1, 1};
    const double rise[8] = {l, l, l, l, 1.4142135623730951 * l, 1.4142135623730951 * l, 1.4142135623730951 * l,
                            1.4142135623730951 * l};
    const auto rows = static_cast<std::ptrdiff_t>(dem.rows()), cols = static_cast<std::ptrdiff_t>(dem.cols());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> s(dem.size());
    for (std::size_t i = 0; i < dem.size(); ++i) {
        const double z = dem.at_flat(i);
        s[i] = (std::isnan(z) || (dem.nodata() && z == *dem.nodata())) ? nan : z;
    }
    for (std::size_t it = 0; it < p.max_iterations; ++it) {
        double largest = 0.0;
        for (int sweep = 0; sweep < 4; ++sweep) {
            const bool rf = sweep < 2, cf = sweep % 2 == 0;
            for (std::ptrdiff_t a = 0; a < rows; ++a) {
                const std::ptrdiff_t r = rf ? a : rows - 1 - a;
                for (std::ptrdiff_t b = 0; b < cols; ++b) {
                    const std::ptrdiff_t c = cf ? b : cols - 1 - b;
                    double& v = s[static_cast<std::size_t>(r * cols + c)];
                    if (std::isnan(v)) continue;
                    double best = v;
                    for (int k = 0; k < 8; ++k) {
                        const std::ptrdiff_t nr = r + dr[k], nc = c + dc[k];
                        if (nr < 0 || nc < 0 || nr >= rows || nc >= cols) continue;
                        const double u = s[static_cast<std::size_t>(nr * cols + nc)];
                        if (!std::isnan(u)) best = std::min(best, u + rise[k]);
                    }
                    if (best < v) {
                        largest = std::max(largest, v - best);
                        v = best;
                    }
                }
            }
        }
        if (largest <= p.tolerance) break;
    }
    RasterF64 out = dem.with_same_meta_uninit<double>();
    out.set_nodata(nan);
    double* o = out.mutable_data();
    for (std::size_t i = 0; i < dem.size(); ++i) o[i] = std::isnan(s[i]) ? nan : std::max(0.0, dem.at_flat(i) - s[i]);
    return out;
}

}  // namespace olv::terrain
