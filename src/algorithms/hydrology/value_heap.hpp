// Binary min-heap of (value, cell) entries keyed by value alone, with fixed
// mechanics so that entries of equal value come out in a reproducible order:
// insertion sifts up while the parent is greater; removal moves the last
// entry to the root, sinks the hole to the bottom level along the smaller
// children (the right one on ties), then sifts the entry up from there.
// Used by the priority-flood fill and by the breach path search, whose
// flats and equal-cost paths depend on this order.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace olv::hydrology::detail {

struct HeapEntry {
    double v;
    std::size_t i;
};

class ValueHeap {
public:
    bool empty() const { return a_.empty(); }
    void reserve(std::size_t n) { a_.reserve(n); }
    void clear() { a_.clear(); }

    void push(HeapEntry e) {
        a_.push_back(e);
        sift_up(a_.size() - 1);
    }

    HeapEntry pop() {
        HeapEntry top = a_.back();
        a_.pop_back();
        if (!a_.empty()) {
            std::swap(top, a_[0]);
            sink_to_bottom();
        }
        return top;
    }

private:
    void sift_up(std::size_t pos) {
        const HeapEntry e = a_[pos];
        while (pos > 0) {
            const std::size_t parent = (pos - 1) / 2;
            if (!(a_[parent].v > e.v)) break;
            a_[pos] = a_[parent];
            pos = parent;
        }
        a_[pos] = e;
    }

    // The hole at the root goes down to the bottom level along the smaller
    // children, then the displaced entry sifts up from there.
    void sink_to_bottom() {
        const std::size_t end = a_.size();
        const HeapEntry e = a_[0];
        std::size_t pos = 0, child = 1;
        while (end >= 2 && child <= end - 2) {
            if (a_[child + 1].v <= a_[child].v) ++child;
            a_[pos] = a_[child];
            pos = child;
            child = 2 * pos + 1;
        }
        if (child == end - 1) {
            a_[pos] = a_[child];
            pos = child;
        }
        a_[pos] = e;
        sift_up(pos);
    }

    std::vector<HeapEntry> a_;
};

}  // namespace olv::hydrology::detail
