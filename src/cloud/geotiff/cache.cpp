// LRU tile cache (hash map into a recency list).
#include "cloud/geotiff/cache.hpp"

namespace olv::cloud {

TileCache::Value TileCache::lookup(const TileKey& key) {
    const auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    // splice moves the node to the front without copying it, so the iterator kept in map_ still
    // points at the same entry and the map needs no update.
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
}

void TileCache::insert(const TileKey& key, Value bytes) {
    if (const auto it = map_.find(key); it != map_.end()) {
        it->second->second = std::move(bytes);
        order_.splice(order_.begin(), order_, it->second);
        return;
    }
    if (map_.size() >= capacity_) {
        // Eviction happens before the new node is added, reading the victim's key from the back
        // node before pop_back destroys it, so size never exceeds capacity_.
        map_.erase(order_.back().first);
        order_.pop_back();
    }
    order_.emplace_front(key, std::move(bytes));
    map_.emplace(key, order_.begin());
}

}  // namespace olv::cloud
