// SAS token cache: container keys, local signing from a cached token.
#include "cloud/stac/sas_token_cache.hpp"

namespace olv::cloud {

std::optional<std::string> SasTokenCache::container_key(std::string_view url) {
    std::string_view rest;
    if (url.substr(0, 8) == "https://")
        rest = url.substr(8);
    else if (url.substr(0, 7) == "http://")
        rest = url.substr(7);
    else
        return std::nullopt;
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    std::string_view container = rest.substr(slash + 1);
    container = container.substr(0, container.find('/'));
    std::string key;
    key.reserve(host.size() + 1 + container.size());
    key.append(host).append("/").append(container);
    return key;
}

// The key is built before taking the lock; under it the token is copied out, so the URL is
// assembled unlocked. An entry whose age has reached kTtl counts as absent.
std::optional<std::string> SasTokenCache::try_sign(std::string_view href) const {
    const auto key = container_key(href);
    if (!key) return std::nullopt;
    std::string token;
    {
        std::lock_guard lock(mutex_);
        if (poisoned_) return std::nullopt;
        const auto it = tokens_.find(*key);
        if (it == tokens_.end() || now_() - it->second.inserted >= kTtl) return std::nullopt;
        token = it->second.token;
    }
    const std::string_view base = href.substr(0, href.find('?'));
    std::string out;
    out.reserve(base.size() + 1 + token.size());
    out.append(base).append("?").append(token);
    return out;
}

// The key comes from `href`, the token is everything after the first '?' of `signed_url`; a signed
// URL without '?' stores nothing, and an insert replaces any older token of that container.
void SasTokenCache::cache_from_signed_url(std::string_view href, std::string_view signed_url) {
    auto key = container_key(href);
    if (!key) return;
    const auto q = signed_url.find('?');
    if (q == std::string_view::npos) return;
    std::lock_guard lock(mutex_);
    if (poisoned_) return;
    try {
        tokens_.insert_or_assign(std::move(*key), Entry{std::string(signed_url.substr(q + 1)), now_()});
    } catch (...) {
        // The map may be half-updated: stop trusting it rather than fail the signing.
        poisoned_ = true;
    }
}

std::size_t SasTokenCache::size() const {
    std::lock_guard lock(mutex_);
    return tokens_.size();
}

}  // namespace olv::cloud
