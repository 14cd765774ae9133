// Divide migration (after Whipple et al. 2017, "Timescales of landscape
// response to divide migration and drainage capture", JGR-ES 122; Forte &
// Whipple 2018, ESPL 43): every pair of edge-adjacent cells with different
// non-zero labels straddles a divide; per basin pair, the medians of the
// across-divide differences in chi, elevation and 3x3 local relief (side of
// the smaller label minus the other side). A pair of basins is reported when
// its divide is at least `min_divide_length_m` long, the length being a
// nearest-neighbour chain through the pair midpoints (each step to the
// midpoint nearest the last one added), cut short once the minimum is met.
// Cost: one scan of the labels, then O(pairs * chain steps) per basin pair,
// the chain steps bounded by the minimum length over the closest midpoint
// spacing (half a cell diagonal).
#include <algorithm>
#include <cmath>
#include <map>

#include "algorithms/fluvial/fluvial.hpp"

namespace olv::fluvial {

namespace {

struct CellPair {
    std::size_t ra, ca, rb, cb;  // side a (smaller label), side b
};

// Length of the nearest-neighbour chain through `pts`, from the first one,
// stopping once it reaches `enough`.
double chain_length(std::vector<std::pair<double, double>> pts, double enough) {
    double length = 0.0;
    // pts[0, m) is the chain so far, the rest keeps its original order.
    for (std::size_t m = 1; m < pts.size() && length < enough; ++m) {
        const auto& last = pts[m - 1];
        std::size_t best = m;
        double best_d2 = INFINITY;
        for (std::size_t k = m; k < pts.size(); ++k) {
            const double dx = pts[k].first - last.first, dy = pts[k].second - last.second;
            const double d2 = dx * dx + dy * dy;
            if (d2 < best_d2) {
                best_d2 = d2;
                best = k;
            }
        }
        length += std::sqrt(best_d2);
        std::rotate(pts.begin() + static_cast<std::ptrdiff_t>(m), pts.begin() + static_cast<std::ptrdiff_t>(best),
                    pts.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    return length;
}

}  // namespace

double median_of(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
    if (v.empty()) return std::nan("");
    const std::size_t h = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(h), v.end());
    if (v.size() % 2) return v[h];
    const double upper = v[h];
    const double lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(h));
    return (lower + upper) / 2.0;
}

double local_relief(const RasterF64& dem, std::size_t r, std::size_t c) {
    double lo = INFINITY, hi = -INFINITY;
    for (std::size_t i = r > 0 ? r - 1 : 0; i <= std::min(r + 1, dem.rows() - 1); ++i)
        for (std::size_t j = c > 0 ? c - 1 : 0; j <= std::min(c + 1, dem.cols() - 1); ++j) {
            const double v = dem(i, j);
            if (!std::isfinite(v)) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    return lo <= hi ? hi - lo : std::nan("");
}

Result<std::vector<DivideSegment>, DivideError> divide_migration(const RasterI32& basins, const RasterF64& dem,
                                                                 const RasterF64* chi, const RasterF64& acc,
                                                                 double cell_size_m, double min_divide_length_m) {
    using K = DivideErrorKind;
    if (!(cell_size_m > 0.0))
        return DivideError(K::CellSize, must_be_positive("DivideMigrationParams.cell_size_m", cell_size_m));
    if (!(min_divide_length_m >= 0.0))
        return DivideError(K::MinLength, "DivideMigrationParams.min_divide_length_m must be >= 0 (got " +
                                             shortest(min_divide_length_m) + ")");
    std::vector<std::pair<std::size_t, std::size_t>> shapes{{dem.rows(), dem.cols()}, {acc.rows(), acc.cols()}};
    if (chi) shapes.push_back({chi->rows(), chi->cols()});
    for (const auto& [rows, cols] : shapes)
        if (rows != basins.rows() || cols != basins.cols())
            return DivideError(K::RasterShape,
                               "raster shape mismatch: " + shape_text(rows, cols) + " vs " + shape_text(basins));

    const std::size_t rows = basins.rows(), cols = basins.cols();
    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<CellPair>> pairs;
    const auto record = [&](std::size_t r, std::size_t c, std::size_t r2, std::size_t c2) {
        const std::int32_t p = basins(r, c), q = basins(r2, c2);
        if (q == 0 || q == p) return;
        if (p < q)
            pairs[{p, q}].push_back({r, c, r2, c2});
        else
            pairs[{q, p}].push_back({r2, c2, r, c});
    };
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) {
            if (basins(r, c) == 0) continue;
            if (c + 1 < cols) record(r, c, r, c + 1);
            if (r + 1 < rows) record(r, c, r + 1, c);
        }

    const GeoTransform& t = basins.transform();
    std::vector<DivideSegment> out;
    for (const auto& [key, list] : pairs) {
        std::vector<std::pair<double, double>> mids;
        mids.reserve(list.size());
        for (const CellPair& p : list) {
            const double ra = p.ra + 0.5, ca = p.ca + 0.5, rb = p.rb + 0.5, cb = p.cb + 0.5;
            mids.push_back({(t.x(ra, ca) + t.x(rb, cb)) / 2.0, (t.y(ra, ca) + t.y(rb, cb)) / 2.0});
        }
        if (chain_length(std::move(mids), min_divide_length_m) < min_divide_length_m) continue;
        std::vector<double> dchi, dz, drel;
        for (const CellPair& p : list) {
            dz.push_back(dem(p.ra, p.ca) - dem(p.rb, p.cb));
            drel.push_back(local_relief(dem, p.ra, p.ca) - local_relief(dem, p.rb, p.cb));
            dchi.push_back(chi ? (*chi)(p.ra, p.ca) - (*chi)(p.rb, p.cb) : std::nan(""));
        }
        out.push_back({key.first, key.second, median_of(std::move(dchi)), median_of(std::move(dz)),
                       median_of(std::move(drel)), list.size()});
    }
    return out;
}

}  // namespace olv::fluvial
