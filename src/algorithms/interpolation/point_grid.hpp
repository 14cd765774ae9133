// Pieces the three interpolators share: the size check of the grid they
// build, cell centres, the row driver, and a k-d tree over the sample points
// that answers nearest-point queries exactly as a scan of the point list in
// order would (ties go to the earlier point).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "algorithms/interpolation/interpolation.hpp"
#include "core/parallel.hpp"

namespace olv::interpolation {

// Fails with the dimension error when rows x cols cells of 64-bit floats
// cannot be represented, before any work is done.
Result<bool> check_grid_size(std::size_t rows, std::size_t cols);

// The centre of cell (row, col) under transform t.
struct Centre {
    double x, y;
};
inline Centre cell_centre(const GeoTransform& t, std::size_t row, std::size_t col) {
    const double r = static_cast<double>(row) + 0.5, c = static_cast<double>(col) + 0.5;
    return {t.origin_x + c * t.pixel_width + r * t.row_rotation, t.origin_y + c * t.col_rotation + r * t.pixel_height};
}

// Squared distance, summed in this order: (x - qx)^2 + (y - qy)^2.
inline double dist2(double x, double y, double qx, double qy) {
    const double dx = x - qx, dy = y - qy;
    return dx * dx + dy * dy;
}

// A rows x cols result (transform t, nodata NaN) whose rows are written by
// body(row, out_row) in parallel; `cost_per_cell` sizes the bands.
template <class Body>
RasterF64 interpolate_rows(std::size_t rows, std::size_t cols, const GeoTransform& t, std::size_t cost_per_cell,
                           Body&& body) {
    RasterF64 out = RasterF64::uninitialised(rows, cols);
    out.set_transform(t);
    out.set_nodata(std::numeric_limits<double>::quiet_NaN());
    if (rows == 0 || cols == 0) return out;  // no cell: no row to visit, however many
    double* dst = out.mutable_data();
    parallel_rows(rows, cols * cost_per_cell, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) body(r, dst + r * cols);
    });
    return out;
}

// A point found by a query: its squared distance and list index.
struct Hit {
    double d2;
    std::uint32_t index;
    bool operator<(const Hit& o) const { return d2 < o.d2 || (d2 == o.d2 && index < o.index); }
};

// k-d tree over the points with finite coordinates. Subtrees are pruned only
// when every point in them is strictly farther than the current bound: the
// bound (s - q)^2 of a split at s never exceeds the squared distance computed
// for a point beyond it, because rounding is monotonic. Ties are therefore
// always examined and resolved by list index.
class PointTree {
public:
    explicit PointTree(const std::vector<SamplePoint>& points);

    std::size_t size() const { return x_.size(); }
    // The nearest point with a finite squared distance, ties to the lower
    // index; `hint` (a list index or -1) seeds the search. index -1 when none.
    Hit nearest(double qx, double qy, std::int64_t hint) const;
    // The k smallest (d2, index) pairs in ascending order into `out`.
    void k_nearest(double qx, double qy, std::size_t k, std::vector<Hit>& out) const;

private:
    struct Node {
        std::uint32_t lo, hi;  // points [lo, hi)
        std::uint32_t left = 0, right = 0;  // children, 0 for a leaf
        std::uint8_t axis = 0;
        double split = 0.0;
    };
    std::uint32_t build(std::uint32_t lo, std::uint32_t hi);
    void search1(std::uint32_t node, double qx, double qy, Hit& best) const;
    void searchk(std::uint32_t node, double qx, double qy, std::size_t k, std::vector<Hit>& heap) const;

    std::vector<double> x_, y_;
    std::vector<std::uint32_t> index_;  // list index of tree slot i
    std::vector<std::uint32_t> slot_;   // tree slot of list index (or -1)
    std::vector<Node> nodes_;
};

}  // namespace olv::interpolation
