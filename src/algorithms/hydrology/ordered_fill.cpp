// Ordered growth of a filled surface from its outlets (Dijkstra 1959 order).
//
// The surface W(c) = max(Z(c), min over neighbours of W(n) + step) is grown
// from the outlets: a cell is settled when no lower offer can reach it any
// more, and a settled cell offers W + step to its neighbours.
// - An offer at or below a cell's own height settles it at once (nothing can
//   go below Z). Such cells are spread from a plain stack straight away, out
//   of height order: that only hands out valid offers earlier. On real
//   terrain this settles whole hillslopes without any ordering.
// - A raised offer (inside a depression or flat) is recorded; once the stack
//   is empty, the cells whose recorded offer still stands go on a min-heap.
//   The cell popped with the lowest value can no longer be lowered (every
//   offer is its maker's height plus a positive step, and every lower cell
//   has been spread), so it is settled and spread in turn.
// With steps that raise every reachable height (checked by
// ordered_fill_applies) the fixed point is unique, so this is the surface
// that the Planchon-Darboux sweeps and the step-by-step priority-flood reach.
// The raised cells wait in Dial's bucket queue (buckets of half the smallest
// step, exact as explained at the class) when the steps are positive,
// otherwise in a radix heap.
// Cost: one visit per cell; queue work for the cells given raised offers.
#include "algorithms/hydrology/fill_engine.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/interrupt.hpp"

namespace olv::hydrology::detail {
namespace {

// Monotone priority queue on doubles (radix heap, Ahuja et al. 1990): keys
// are the order-preserving integer images of the values, and an entry sits
// in the bucket of the highest bit where it differs from the last key taken.
// Every value pushed must be >= the last value taken, which holds here
// (offers exceed the height of the cell making them). Push is O(1); an
// entry moves down at most 64 buckets over its life.
class RadixHeap {
public:
    struct Entry {
        std::uint64_t key;
        std::size_t i;
    };
    static std::uint64_t key_of(double v) {
        const auto b = std::bit_cast<std::uint64_t>(v);
        return (b >> 63) ? ~b : b | (std::uint64_t{1} << 63);
    }
    static double value_of(std::uint64_t k) {
        return std::bit_cast<double>((k >> 63) ? k & ~(std::uint64_t{1} << 63) : ~k);
    }
    bool empty() const { return size_ == 0; }
    void push(double v, std::size_t i) {
        const std::uint64_t k = key_of(v);
        buckets_[bucket(k)].push_back({k, i});
        ++size_;
    }
    Entry pop() {
        if (buckets_[0].empty()) {
            std::size_t b = 1;
            while (buckets_[b].empty()) ++b;
            auto& from = buckets_[b];
            std::uint64_t lo = from[0].key;
            for (const auto& e : from) lo = std::min(lo, e.key);
            last_ = lo;
            for (const auto& e : from) buckets_[bucket(e.key)].push_back(e);
            from.clear();
        }
        const Entry e = buckets_[0].back();
        buckets_[0].pop_back();
        --size_;
        return e;
    }

private:
    std::size_t bucket(std::uint64_t k) const { return k == last_ ? 0 : 64 - std::countl_zero(k ^ last_); }
    std::vector<Entry> buckets_[65];
    std::uint64_t last_ = 0;
    std::size_t size_ = 0;
};

// Dial's bucket queue: values v go to bucket floor((v - base) / width). With
// width at most half the smallest step, an offer made by a cell always lands
// at least two buckets after that cell's, so the cells of one bucket can
// never lower each other and are taken in any order; the result is the one
// Dijkstra order gives. Values beyond the last bucket it is willing to hold
// wait in a radix heap, which takes over once the buckets are used up.
class BucketQueue {
public:
    struct Entry {
        double v;
        std::size_t i;
    };
    BucketQueue(double base, double width, std::size_t max_buckets)
        : base_(base), width_(width), max_buckets_(max_buckets) {}
    bool empty() const { return size_ == 0 && far_.empty(); }
    void push(double v, std::size_t i) {
        const double x = std::floor((v - base_) / width_);
        if (!(x < static_cast<double>(max_buckets_))) {
            far_.push(v, i);
            return;
        }
        const std::size_t b = x > 0.0 ? static_cast<std::size_t>(x) : 0;
        if (b >= buckets_.size()) buckets_.resize(b + 1);
        buckets_[b].push_back({v, i});
        ++size_;
    }
    Entry pop() {
        if (size_ == 0) {
            const auto e = far_.pop();
            return {RadixHeap::value_of(e.key), e.i};
        }
        while (buckets_[cur_].empty()) ++cur_;
        const Entry e = buckets_[cur_].back();
        buckets_[cur_].pop_back();
        --size_;
        return e;
    }

private:
    double base_, width_;
    std::size_t max_buckets_;
    std::vector<std::vector<Entry>> buckets_;
    std::size_t cur_ = 0, size_ = 0;
    RadixHeap far_;
};

inline double value(const RadixHeap::Entry& e) { return RadixHeap::value_of(e.key); }
inline double value(const BucketQueue::Entry& e) { return e.v; }

template <class Queue>
void grow(Queue& heap, double* w, const double* z, std::size_t rows, std::size_t cols, const double step[8]) {
    if (rows == 0 || cols == 0) return;
    std::ptrdiff_t off[8];
    neighbour_offsets(kRowMajorOrder, cols, off);
    std::vector<std::size_t> stack;
    stack.reserve(4096);

    std::vector<std::uint8_t> done(rows * cols, 0);
    std::vector<std::size_t> pending;  // cells given a raised offer since the last flush
    // An offer at or below the cell's own height settles it (nothing can go
    // lower); a raised one is only recorded.
    auto offer = [&](std::size_t n, double h) {
        const double zn = z[n];
        if (zn >= h) {
            if (zn < w[n]) {  // false for NaN (missing) and for settled cells
                w[n] = zn;
                stack.push_back(n);
            }
        } else if (h < w[n]) {
            w[n] = h;
            pending.push_back(n);
        }
    };
    // Every cell but the outlets lies inside the grid edge, so only outlets
    // need the bounds test.
    auto spread = [&](std::size_t i) {
        done[i] = 1;
        const double wi = w[i];
        for (int k = 0; k < 8; ++k) offer(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + off[k]), wi + step[k]);
    };
    // Spreads every cell settled at its own height.
    auto settle_stack = [&] {
        while (!stack.empty()) {
            const std::size_t j = stack.back();
            stack.pop_back();
            spread(j);
        }
    };
    // Queues the raised offers still standing.
    auto flush = [&] {
        for (const std::size_t p : pending)
            if (!done[p] && w[p] > z[p]) heap.push(w[p], p);
        pending.clear();
    };

    std::vector<std::size_t> outlets;
    for (std::size_t i = 0, n = rows * cols; i < n; ++i)
        if (w[i] < kUnresolved) outlets.push_back(i);  // NaN compares false
    for (const std::size_t i : outlets) {
        const std::size_t r = i / cols, c = i % cols;
        if (r > 0 && c > 0 && r + 1 < rows && c + 1 < cols) {
            spread(i);
        } else {
            done[i] = 1;
            for_each_fill_neighbour(r, c, rows, cols, [&](std::size_t m, int k) { offer(m, w[i] + step[k]); });
        }
        settle_stack();
    }
    flush();
    std::uint32_t pops = 0;
    while (!heap.empty()) {
        if ((++pops & 0xFFFF) == 0) check_interrupt();
        const auto e = heap.pop();
        if (done[e.i] || value(e) > w[e.i]) continue;  // settled, or superseded by a lower offer
        spread(e.i);
        settle_stack();
        flush();
    }
}

}  // namespace

void ordered_fill(double* w, const double* z, std::size_t rows, std::size_t cols, const double step[8]) {
    if (rows == 0 || cols == 0) return;
    const std::size_t n = rows * cols;
    double min_step = step[0], lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (int k = 1; k < 8; ++k) min_step = std::min(min_step, step[k]);
    for (std::size_t i = 0; i < n; ++i) {
        if (w[i] < kUnresolved) lo = std::min(lo, w[i]);  // the lowest outlet: nothing settles below it
        if (z[i] == z[i]) hi = std::max(hi, z[i]);
    }
    // Buckets of half the smallest step, when the heights span at most about
    // one bucket per cell (higher values wait in the radix heap).
    const std::size_t max_buckets = n + 65536;
    if (min_step > 0.0 && std::isfinite(lo) && (hi - lo) / (0.5 * min_step) < static_cast<double>(max_buckets)) {
        BucketQueue queue(lo, 0.5 * min_step, max_buckets);
        grow(queue, w, z, rows, cols, step);
    } else {
        RadixHeap queue;
        grow(queue, w, z, rows, cols, step);
    }
}

}  // namespace olv::hydrology::detail
