// Cache of Planetary Computer SAS tokens, one per storage container.
//
// Blob-storage assets are readable with a short-lived SAS token as the URL
// query. A token grants access to a whole container, so once one href of a
// container has been signed by the signing endpoint, every other href of it
// is signed locally by swapping its query for the cached token. Entries are
// kept for 45 minutes (the endpoint hands out tokens valid for longer) and
// leave only by replacement. One mutex guards the map, held only for a
// lookup or an insertion, never across a request; a failure while holding
// it disables the cache for good (every href then goes to the endpoint).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace olv::cloud {

class SasTokenCache {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kTtl{2700};

    // `now` is the monotonic clock; tests pass their own to step time.
    explicit SasTokenCache(std::function<Clock::time_point()> now = &Clock::now) : now_(std::move(now)) {}

    // "host/container" of an http(s) URL ("https://" or "http://" exactly, in
    // lower case); none when the URL has no '/' after the host.
    static std::optional<std::string> container_key(std::string_view url);

    // The href with its query replaced by the cached token of its container,
    // when there is one younger than the age limit.
    std::optional<std::string> try_sign(std::string_view href) const;

    // Keeps the query of `signed_url` as the token of the container of `href`.
    void cache_from_signed_url(std::string_view href, std::string_view signed_url);

    std::size_t size() const;

private:
    struct Entry {
        std::string token;
        Clock::time_point inserted;
    };
    std::function<Clock::time_point()> now_;
    mutable std::mutex mutex_;
    bool poisoned_ = false;  // a holder failed with the lock held
    std::unordered_map<std::string, Entry> tokens_;
};

}  // namespace olv::cloud
