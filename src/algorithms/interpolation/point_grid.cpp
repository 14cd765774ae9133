// Grid size check and the k-d tree of the interpolators.
//
// The tree splits at the median of the wider coordinate spread until at most
// eight points remain. Build O(N log N); a query visits O(log N) nodes on
// evenly spread points.
#include "algorithms/interpolation/point_grid.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace olv::interpolation {

// Returns true, or an invalid-dimensions error when rows * cols cells of doubles would not fit a
// ptrdiff_t; a zero side passes.
Result<bool> check_grid_size(std::size_t rows, std::size_t cols) {
    // An array's size in bytes, and so each of its sides, must fit a signed pointer difference.
    constexpr std::size_t kMaxCells = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(double);
    // Testing rows against kMaxCells / cols bounds the product without forming it, so a wrapped
    // multiplication cannot slip through.
    if (rows > kMaxCells || cols > kMaxCells || (cols != 0 && rows > kMaxCells / cols))
        return Error::invalid_dimensions(cols, rows);
    return true;
}

namespace {
// A range of at most this many slots stays a leaf and is scanned linearly.
constexpr std::uint32_t kLeaf = 8;
// Marks an input point left out of the tree in slot_, and a Hit that found nothing.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
}  // namespace

PointTree::PointTree(const std::vector<SamplePoint>& points) {
    // slot_ maps an input index to its position in x_, y_ and index_ after the build reorders
    // them.
    slot_.assign(points.size(), kNone);
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Points with a NaN or infinite coordinate never enter the tree; index_ keeps each kept
        // point's input index.
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) continue;
        x_.push_back(points[i].x);
        y_.push_back(points[i].y);
        index_.push_back(static_cast<std::uint32_t>(i));
    }
    // With no finite points nodes_ stays empty, so nearest and k_nearest check x_.empty() before
    // reading it.
    if (x_.empty()) return;
    nodes_.reserve(2 * (x_.size() / kLeaf + 1));
    // build permutes the three arrays, so slot_ can only be filled once it returns.
    build(0, static_cast<std::uint32_t>(x_.size()));
    for (std::size_t s = 0; s < index_.size(); ++s) slot_[index_[s]] = static_cast<std::uint32_t>(s);
}

std::uint32_t PointTree::build(std::uint32_t lo, std::uint32_t hi) {
    // Children are pushed after their parent and so get larger ids; the root, id 0, is never a
    // child, which is why left == 0 marks a leaf.
    const auto id = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(Node{lo, hi});
    if (hi - lo <= kLeaf) return id;
    double x0 = x_[lo], x1 = x0, y0 = y_[lo], y1 = y0;
    for (std::uint32_t i = lo + 1; i < hi; ++i) {
        x0 = std::min(x0, x_[i]);
        x1 = std::max(x1, x_[i]);
        y0 = std::min(y0, y_[i]);
        y1 = std::max(y1, y_[i]);
    }
    // Splits across the wider spread; equal spreads split on x.
    const std::uint8_t axis = (y1 - y0) > (x1 - x0) ? 1 : 0;
    const std::vector<double>& key = axis ? y_ : x_;
    // Order the slots by the key around the median, carrying all three arrays.
    std::vector<std::uint32_t> order(hi - lo);
    std::iota(order.begin(), order.end(), lo);
    // For lo = 0, hi = 17: mid = 8, giving eight slots on the left and nine on the right.
    const std::uint32_t mid = lo + (hi - lo) / 2;
    std::nth_element(order.begin(), order.begin() + (mid - lo), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return key[a] < key[b]; });
    std::vector<double> xs(hi - lo), ys(hi - lo);
    std::vector<std::uint32_t> is(hi - lo);
    for (std::uint32_t k = 0; k < hi - lo; ++k) {
        xs[k] = x_[order[k]];
        ys[k] = y_[order[k]];
        is[k] = index_[order[k]];
    }
    std::copy(xs.begin(), xs.end(), x_.begin() + lo);
    std::copy(ys.begin(), ys.end(), y_.begin() + lo);
    std::copy(is.begin(), is.end(), index_.begin() + lo);
    nodes_[id].axis = axis;
    // The split is the key at mid, the first slot of the right subtree; equal keys may lie on both
    // sides.
    nodes_[id].split = (axis ? y_ : x_)[mid];
    const std::uint32_t l = build(lo, mid);
    const std::uint32_t r = build(mid, hi);
    nodes_[id].left = l;
    nodes_[id].right = r;
    return id;
}

// Left subtree: keys <= split; right subtree: keys >= split.
void PointTree::search1(std::uint32_t id, double qx, double qy, Hit& best) const {
    const Node& n = nodes_[id];
    if (n.left == 0) {
        for (std::uint32_t i = n.lo; i < n.hi; ++i) {
            const Hit h{dist2(x_[i], y_[i], qx, qy), index_[i]};
            // A NaN or infinite distance fails this test, so such a point never becomes the
            // answer.
            if (h.d2 < std::numeric_limits<double>::infinity() && h < best) best = h;
        }
        return;
    }
    const double q = n.axis ? qy : qx;
    const double gap = n.split - q;
    const bool go_left = q <= n.split;
    search1(go_left ? n.left : n.right, qx, qy, best);
    // The far side is skipped only when the squared gap strictly exceeds the best distance, so an
    // equally near point there can still win a tie.
    if (!(gap * gap > best.d2)) search1(go_left ? n.right : n.left, qx, qy, best);
}

Hit PointTree::nearest(double qx, double qy, std::int64_t hint) const {
    Hit best{std::numeric_limits<double>::infinity(), kNone};
    if (x_.empty() || std::isnan(qx) || std::isnan(qy)) return best;
    // Seeding with the hint (the previous cell's winner) tightens pruning from the start;
    // out-of-range or excluded hints are ignored.
    if (hint >= 0 && static_cast<std::size_t>(hint) < slot_.size() && slot_[hint] != kNone) {
        const std::uint32_t s = slot_[hint];
        const Hit h{dist2(x_[s], y_[s], qx, qy), index_[s]};
        if (h.d2 < std::numeric_limits<double>::infinity()) best = h;
    }
    search1(0, qx, qy, best);
    return best;
}

void PointTree::searchk(std::uint32_t id, double qx, double qy, std::size_t k, std::vector<Hit>& heap) const {
    const Node& n = nodes_[id];
    if (n.left == 0) {
        for (std::uint32_t i = n.lo; i < n.hi; ++i) {
            const Hit h{dist2(x_[i], y_[i], qx, qy), index_[i]};
            // Unlike search1, infinite distances are kept here; only NaN ones are dropped.
            if (std::isnan(h.d2)) continue;
            // heap is a max-heap under Hit's operator<, so front() is the worst of the k kept.
            if (heap.size() < k) {
                heap.push_back(h);
                std::push_heap(heap.begin(), heap.end());
            } else if (h < heap.front()) {
                std::pop_heap(heap.begin(), heap.end());
                heap.back() = h;
                std::push_heap(heap.begin(), heap.end());
            }
        }
        return;
    }
    const double q = n.axis ? qy : qx;
    const double gap = n.split - q;
    const bool go_left = q <= n.split;
    searchk(go_left ? n.left : n.right, qx, qy, k, heap);
    // Until k hits are held, the far side is always searched.
    if (heap.size() < k || !(gap * gap > heap.front().d2)) searchk(go_left ? n.right : n.left, qx, qy, k, heap);
}

void PointTree::k_nearest(double qx, double qy, std::size_t k, std::vector<Hit>& out) const {
    out.clear();
    if (x_.empty() || k == 0) return;
    searchk(0, qx, qy, k, out);
    // sort_heap leaves out ascending: out[0] is the nearest and out.back() the k-th.
    std::sort_heap(out.begin(), out.end());
}

}  // namespace olv::interpolation
