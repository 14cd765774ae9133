// Geomorphons (Jasiewicz & Stepinski, 2013): the landform of a cell from the
// pattern of higher, lower and level terrain along the eight compass
// directions.
//
// Jasiewicz, J. & Stepinski, T.F. (2013) Geomorphons - a pattern recognition
// approach to classification and mapping of landforms. Geomorphology 182.
// Per direction (N, NE, E, SE, S, SW, W, NW) the walk visits
// (r + j dr, c + j dc), j = 1..radius (core/ray_walk.hpp walk_segment, which
// lands on these integer cells exactly), to the grid edge or the first NaN;
// the angle of a sample is atan((z - z0) / (j L f)), f = sqrt(2) on diagonals.
// U is the largest positive angle, D the largest depression angle; the
// direction is +1 when U > t and U >= D, -1 when D > U and D > t, else 0
// (t the flatness in radians). Only the largest tangent of each kind is
// turned into an angle: atan is monotone. The code comes from the counts of
// +1 and -1 and the number of their runs around the ring (geomorphon_code);
// these rules differ from GRASS r.geomorphon's lookup table for some spur,
// ridge, hollow and valley patterns.
// Cost: rows x cols x 8 x radius samples, rows in parallel.
// Edges and missing cells: walks end at the edge; NaN cells get code 0.
#include <cmath>
#include <cstdint>
#include <string>

#include "algorithms/terrain/landform.hpp"
#include "core/parallel.hpp"
#include "core/ray_walk.hpp"

namespace olv::terrain {

namespace {
constexpr std::int64_t kDr[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr std::int64_t kDc[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr std::uint8_t kPlus = 1, kMinus = 255;
}  // namespace

std::size_t count_segments(const std::uint8_t (&pattern)[8], std::uint8_t value) {
    std::size_t runs = 0, hits = 0;
    for (int i = 0; i < 8; ++i) {
        if (pattern[i] != value) continue;
        ++hits;
        if (pattern[(i + 7) % 8] != value) ++runs;  // a run starts here
    }
    return hits == 8 ? 1 : runs;
}

std::uint8_t geomorphon_code(const std::uint8_t (&pattern)[8]) {
    std::size_t p = 0, m = 0;
    for (std::uint8_t v : pattern) {
        p += v == kPlus;
        m += v == kMinus;
    }
    auto rule7 = [&]() -> std::uint8_t {
        if (m >= 3 && m > p) return 5;
        if (p >= 3 && p > m) return 7;
        return 6;
    };
    if (p == 0 && m == 0) return 1;
    if (p == 0) {
        if (m == 8) return 2;
        if (m >= 6) return 3;
        if (m >= 4) return 4;
        return rule7();
    }
    if (p == 8) return 10;
    if (m == 0) {
        if (p >= 6) return 9;
        if (p >= 4) return 8;
        return rule7();
    }
    const std::size_t P = count_segments(pattern, kPlus), M = count_segments(pattern, kMinus);
    if (m > p && P <= 1 && m >= 5) return 5;
    if (m < p && M <= 1 && p >= 5) return 7;
    if (M == 1 && m >= 5) return 3;
    if (P == 1 && p >= 5) return 9;
    return rule7();
}

Result<RasterU8> geomorphons(const RasterF64& dem, std::size_t radius, double flatness) {
    if (radius == 0) return Error::algorithm("Radius must be > 0");
    if (!std::isfinite(flatness))
        return Error::invalid_parameter("flatness", std::to_string(flatness), "must be finite");
    const double t = flatness * 0.017453292519943295;
    const std::size_t rows = dem.rows(), cols = dem.cols();
    // Walks longer than the grid only leave it.
    const auto steps = static_cast<std::int64_t>(std::min(radius, std::max(rows, cols)));
    const double L = dem.cell_size();
    RasterU8 out = dem.with_same_meta_uninit<std::uint8_t>();
    out.set_nodata(0);
    std::uint8_t* dst = out.mutable_data();
    parallel_rows(rows, cols * 8 * static_cast<std::size_t>(steps), [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
            for (std::size_t c = 0; c < cols; ++c) {
                const double z0 = dem(r, c);
                if (std::isnan(z0)) {
                    dst[r * cols + c] = 0;
                    continue;
                }
                std::uint8_t pattern[8];
                for (int d = 0; d < 8; ++d) {
                    const double f = (kDr[d] != 0 && kDc[d] != 0) ? 1.4142135623730951 : 1.0;
                    double up = 0.0, down = 0.0;  // largest tangents above / below, 0: none
                    ray::walk_segment(dem, static_cast<std::int64_t>(r), static_cast<std::int64_t>(c),
                                      steps * kDr[d], steps * kDc[d],
                                      [&](std::size_t, std::int64_t j, std::int64_t, double z) {
                                          const double tan = (z - z0) / (static_cast<double>(j) * L * f);
                                          if (tan > up) up = tan;
                                          if (-tan > down) down = -tan;
                                          return true;
                                      });
                    const double ninf = -HUGE_VAL;
                    const double U = up > 0.0 ? std::atan(up) : ninf, D = down > 0.0 ? std::atan(down) : ninf;
                    pattern[d] = (U > t && U >= D) ? kPlus : ((D > U && D > t) ? kMinus : 0);
                }
                dst[r * cols + c] = geomorphon_code(pattern);
            }
        }
    });
    return out;
}

}  // namespace olv::terrain
