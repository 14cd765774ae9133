// TileCache: least-recently-used map from (image level, tile index) to a
// decoded tile (bytes after decompression and predictor reversal).
//
// Hash index plus a doubly linked recency list: lookup and insert are
// constant time; every hit and every insertion makes the entry the most
// recent; a new key in a full cache evicts the least recent entry first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cloud/geotiff/ifd.hpp"

namespace olv::cloud {

struct TileKey {
    std::uint64_t level = 0;
    std::uint64_t index = 0;
    bool operator==(const TileKey&) const = default;
};

struct TileKeyHash {
    std::size_t operator()(const TileKey& k) const noexcept {
        std::uint64_t h = k.level * 0x9E3779B97F4A7C15ull;
        h ^= k.index + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};

class TileCache {
public:
    using Value = std::shared_ptr<const Bytes>;

    explicit TileCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    // The cached bytes (now the most recent entry), or null.
    Value lookup(const TileKey& key);
    void insert(const TileKey& key, Value bytes);

    std::size_t size() const { return map_.size(); }
    std::size_t capacity() const { return capacity_; }
    bool contains(const TileKey& key) const { return map_.count(key) != 0; }

private:
    using Entry = std::pair<TileKey, Value>;
    std::size_t capacity_;
    std::list<Entry> order_;  // front = most recent
    std::unordered_map<TileKey, std::list<Entry>::iterator, TileKeyHash> map_;
};

}  // namespace olv::cloud
