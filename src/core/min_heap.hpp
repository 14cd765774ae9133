// A min-heap of (key, index) entries for the grid searches that grow a
// region in order of a cost or a level (cost distance, spill flooding).
//
// Four children per node: half the depth of a binary heap, and the four
// children of a node share a cache line pair, which makes pops (the costly
// side of these searches) cheaper. Entries with equal keys come out in no
// particular order; callers whose results depend on that order must not use
// it.
#pragma once

#include <cstddef>
#include <vector>

namespace olv {

class MinHeap {
public:
    struct Entry {
        double key;
        std::size_t index;
    };

    bool empty() const { return a_.empty(); }
    void reserve(std::size_t n) { a_.reserve(n); }

    void push(double key, std::size_t index) {
        std::size_t pos = a_.size();
        a_.push_back({key, index});
        while (pos > 0) {
            const std::size_t parent = (pos - 1) / 4;
            if (!(a_[parent].key > key)) break;
            a_[pos] = a_[parent];
            pos = parent;
        }
        a_[pos] = {key, index};
    }

    Entry pop() {
        const Entry top = a_.front();
        const Entry last = a_.back();
        a_.pop_back();
        const std::size_t n = a_.size();
        if (n == 0) return top;
        std::size_t pos = 0;
        for (;;) {
            const std::size_t first = 4 * pos + 1;
            if (first >= n) break;
            std::size_t best = first;
            const std::size_t end = first + 4 < n ? first + 4 : n;
            for (std::size_t c = first + 1; c < end; ++c)
                if (a_[c].key < a_[best].key) best = c;
            if (!(a_[best].key < last.key)) break;
            a_[pos] = a_[best];
            pos = best;
        }
        a_[pos] = last;
        return top;
    }

private:
    std::vector<Entry> a_;
};

}  // namespace olv
