// STAC item search with pagination, and Planetary Computer asset signing.
//
// A search POSTs the params to the catalogue's search endpoint and follows
// the first rel="next" link of every page (POST with the link's body, merged
// over the params when the link says so, or GET of the link's href) until
// `max_items` items are in hand or a page has no next link. POST requests
// are retried on transport failures, 429 and non-4xx statuses with waits of
// 500 ms, 1 s, 2 s, ... (longer when the reply's Retry-After asks for it, up
// to 60 s); any other 4xx ends the search at once; GET pagination is never
// retried. Reply bodies beyond 64 MiB and URLs holding control characters
// fail at once. A followed page that brings no items ends the search, so a
// next link pointing back to an empty page cannot loop forever.
//
// Signing (Planetary Computer only) turns an asset href into a URL with a
// SAS token: locally from the token cache when a token of the href's
// container is at hand, otherwise through the signing endpoint (retried on
// 5xx and 429 after waits of 200 ms, then 2, 4, 8, 16, 32 s, or the reply's
// Retry-After up to 60 s when longer) and cached.
//
// Requests of one client run one after another on the calling thread; the
// waits between attempts sleep it. Every failure is a CloudError: Network
// for the search, Authentication for the signing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/error.hpp"
#include "cloud/transport/http.hpp"
#include "cloud/stac/sas_token_cache.hpp"
#include "cloud/stac/stac_models.hpp"

namespace olv::cloud {

// Base URL of the Planetary Computer signing endpoint (path "/api/sas/v1/sign").
inline constexpr const char* kPlanetaryComputerSignBase = "https://planetarycomputer.microsoft.com";

struct StacClientSettings {
    std::chrono::milliseconds timeout{30000};  // per request attempt
    std::size_t max_items = 100;
    std::uint32_t max_retries = 3;
    std::string sign_base_url = kPlanetaryComputerSignBase;
    // Waits between attempts; null sleeps the calling thread. Tests record
    // the waits instead of sleeping.
    std::function<void(std::chrono::milliseconds)> sleep;
    // The clock of the token cache; null is the monotonic clock.
    std::function<SasTokenCache::Clock::time_point()> now;
};

class StacClient {
public:
    // Fails with Network "failed to build HTTP client: {}".
    static CloudResult<StacClient> create(StacCatalog catalog, StacClientSettings settings = {});

    const StacCatalog& catalog() const { return catalog_; }
    const StacClientSettings& settings() const { return settings_; }

    // All pages, at most max_items items, in result order.
    CloudResult<std::vector<StacItem>> search_all(const StacSearchParams& params) const;
    // The first page.
    CloudResult<StacItemCollection> search(const StacSearchParams& params) const;
    // One POST search with the retry policy; the body is the params' JSON.
    CloudResult<StacItemCollection> post_search(const std::string& url, const StacSearchParams& params) const;
    // The page a next link points to (`params` are those of the first request).
    CloudResult<StacItemCollection> follow_next(const StacLink& link, const StacSearchParams& params) const;

    // The signed URL of an asset href (the href itself off the Planetary Computer).
    CloudResult<std::string> sign_asset_href(const std::string& href) const;
    // One signing call to the endpoint, with its retries; no cache.
    CloudResult<std::string> sign_pc_href(const std::string& href) const;

    const SasTokenCache& token_cache() const { return *cache_; }
    // Transfer attempts made so far (search and signing).
    std::uint64_t attempts() const { return http_.attempts(); }

private:
    StacClient(StacCatalog catalog, StacClientSettings settings, HttpClient http);
    CloudResult<StacItemCollection> post_json(const std::string& url, const std::string& body) const;
    void wait(std::chrono::milliseconds d) const;

    StacCatalog catalog_;
    StacClientSettings settings_;
    std::unique_ptr<SasTokenCache> cache_;  // behind a pointer: the client stays movable
    HttpClient http_;
};

// Blocking face used by the Python functions: one client per call, dropped
// at the end of it, so no connection or token outlives the call.
class StacClientBlocking {
public:
    static CloudResult<StacClientBlocking> create(StacCatalog catalog, StacClientSettings settings = {});
    CloudResult<std::vector<StacItem>> search_all(const StacSearchParams& params) const {
        return client_.search_all(params);
    }
    // `collection` is accepted for the caller's bookkeeping; it does not change the result.
    CloudResult<std::string> sign_asset_href(const std::string& href, const std::string& collection) const {
        return client_.sign_asset_href(href);
    }
    const StacClient& client() const { return client_; }

private:
    explicit StacClientBlocking(StacClient c) : client_(std::move(c)) {}
    StacClient client_;
};

// Percent-encodes every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~),
// for use as a query value.
std::string percent_encode(std::string_view text);

}  // namespace olv::cloud
