// STAC search requests, pagination and Planetary Computer signing.
#include "cloud/stac/stac_client.hpp"

#include <algorithm>
#include <ctime>
#include <thread>

#include "cloud/stac/page_reader.hpp"

namespace olv::cloud {

namespace {

// Bounds on how many characters of an error reply's body are quoted: in search errors, in retried
// sign replies, and in a final sign error.
constexpr std::size_t kSearchBodyChars = 500;  // of an error reply, in search errors
constexpr std::size_t kSignRetryBodyChars = 200;
constexpr std::size_t kSignErrorBodyChars = 300;

bool is_http_url(std::string_view u) {
    auto starts = [&](std::string_view p) {
        if (u.size() < p.size()) return false;
        for (std::size_t i = 0; i < p.size(); ++i) {
            char ch = u[i];
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            if (ch != p[i]) return false;
        }
        return true;
    };
    return starts("http://") || starts("https://");
}

// ASCII-only upper-casing, so a link method of "post" or "Post" still selects the POST path.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& ch : out)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return out;
}

// Error texts may quote reply bytes (the JSON reader's "last read" snippet,
// which can be a whole unterminated string): kept valid and short.
constexpr std::size_t kErrorDetailChars = 1000;
std::string clean(std::string_view text) { return utf8_prefix(text, kErrorDetailChars); }

// The wait a reply asks for in its Retry-After header (capped), or 0.
std::chrono::milliseconds retry_after(const HttpResponse& resp) {
    // The header value is read against the current time in seconds since the epoch; a missing or
    // unreadable value means no requested wait.
    const auto v = resp.header("retry-after");
    if (!v) return std::chrono::milliseconds(0);
    return parse_retry_after(*v, static_cast<std::int64_t>(std::time(nullptr))).value_or(std::chrono::milliseconds(0));
}

// Failures that another attempt cannot mend: a reply past its size bound, a
// URL that may not be sent.
bool final_transport_error(const TransportError& e) {
    // Every other transport failure kind is retried by the loops.
    return e.kind == TransportError::Kind::TooLarge || e.kind == TransportError::Kind::BadUrl;
}

}  // namespace

// ---- text helpers --------------------------------------------------------------

std::string percent_encode(std::string_view text) {
    // Only the unreserved characters letters, digits, '-', '.', '_' and '~' are kept; each other
    // byte, including each byte of a multi-byte UTF-8 character, becomes %XX in upper-case hex: '
    // ' gives "%20", '/' gives "%2F". The reserve covers the worst case of three characters per
    // byte.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const unsigned char ch : text) {
        const bool unreserved = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                                ch == '-' || ch == '.' || ch == '_' || ch == '~';
        if (unreserved) {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += kHex[ch >> 4];
            out += kHex[ch & 15];
        }
    }
    return out;
}

// ---- client ----------------------------------------------------------------------

StacClient::StacClient(StacCatalog catalog, StacClientSettings settings, HttpClient http)
    : catalog_(std::move(catalog)),
      settings_(std::move(settings)),
      cache_(settings_.now ? std::make_unique<SasTokenCache>(settings_.now) : std::make_unique<SasTokenCache>()),
      http_(std::move(http)) {}

// Retries are turned off in the HTTP client because post_json and sign_pc_href run their own retry
// loops; a client that cannot be built becomes a network error.
CloudResult<StacClient> StacClient::create(StacCatalog catalog, StacClientSettings settings) {
    HttpClientOptions opts;
    opts.timeout = settings.timeout;
    opts.max_retries = 0;  // the retry policies of this component are its own
    auto http = HttpClient::create(opts);
    if (!http.ok()) return CloudError::network("failed to build HTTP client: " + http.error().detail());
    return StacClient(std::move(catalog), std::move(settings), std::move(http).value());
}

// An injected sleep lets tests run the backoff without real waiting.
void StacClient::wait(std::chrono::milliseconds d) const {
    if (settings_.sleep)
        settings_.sleep(d);
    else
        std::this_thread::sleep_for(d);
}

CloudResult<StacItemCollection> StacClient::post_search(const std::string& url, const StacSearchParams& params) const {
    // The body is dumped compactly, and invalid UTF-8 in its strings is replaced instead of making
    // the dump throw.
    return post_json(url, params.to_json().dump(-1, ' ', false, Json::error_handler_t::replace));
}

CloudResult<StacItemCollection> StacClient::post_json(const std::string& url, const std::string& body) const {
    // Only http(s) URLs are sent; anything else would fail in the transport
    // on every attempt, so say so at once.
    if (!is_http_url(url)) return CloudError::network("STAC search request failed: not an http(s) URL: " + clean(url));
    if (auto problem = url_problem(url)) return CloudError::network("STAC search request failed: " + *problem);
    HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = body;
    std::string last;
    std::chrono::milliseconds asked{0};  // Retry-After of the last reply
    // With max_retries 3 there are 4 attempts; the first runs without waiting.
    const std::uint32_t attempts = settings_.max_retries + 1;
    for (std::uint32_t k = 1; k <= attempts; ++k) {
        // The backoff doubles from 500 ms (attempt 2: 500, 3: 1000, 4: 2000), the shift capped at
        // 20, and is raised to the Retry-After of the previous reply if that asked for longer.
        if (k >= 2) wait(std::max(std::chrono::milliseconds(500LL << std::min<std::uint32_t>(k - 2, 20)), asked));
        // Reset so a transport failure on this attempt does not carry an older reply's Retry-After
        // into the next wait.
        asked = std::chrono::milliseconds(0);
        auto r = http_.send(req);
        if (!r.ok()) {
            last = "STAC search request failed: " + clean(r.error().message);
            if (final_transport_error(r.error())) return CloudError::network(last);
            continue;
        }
        HttpResponse& resp = r.value();
        if (resp.is_success()) {
            // A success ends the loop either way: a page that fails to parse is not retried.
            auto page = parse_item_collection(resp.body);
            if (!page.ok()) return CloudError::network("parsing STAC response: " + clean(page.error()));
            return std::move(page).value();
        }
        last = "STAC search returned HTTP " + resp.status_text() + ": " + utf8_prefix(resp.body, kSearchBodyChars);
        // A rate limit (429) is retried like a server error; other 4xx end the search.
        if (resp.status >= 400 && resp.status < 500 && resp.status != 429) return CloudError::network(last);
        asked = retry_after(resp);
    }
    // `last` is empty only when no attempt ran.
    return CloudError::network(last.empty() ? std::string("STAC search failed") : last);
}

CloudResult<StacItemCollection> StacClient::search(const StacSearchParams& params) const {
    return post_search(catalog_.search_url(), params);
}

CloudResult<StacItemCollection> StacClient::follow_next(const StacLink& link, const StacSearchParams& params) const {
    // A link without a method is fetched with GET.
    const std::string method = link.method ? upper(*link.method) : std::string("GET");
    if (method == "POST") {
        Json body;
        // With merge, the original params form the base and each key of an object body overwrites
        // it: params {"limit":10} and body {"token":"x"} give {"limit":10,"token":"x"}; without
        // merge the link body is sent alone.
        if (link.merge.value_or(false)) {
            body = params.to_json();
            if (link.body && link.body->is_object())
                for (auto it = link.body->begin(); it != link.body->end(); ++it) body[it.key()] = it.value();
        } else {
            body = link.body ? *link.body : Json();
        }
        // The body must read as search params; it is sent with all its keys,
        // since catalogues page with keys of their own ("next", "page").
        auto check = StacSearchParams::from_json(body);
        // A body that does not read as search params ends pagination before any request is sent.
        if (!check.ok()) return CloudError::network("serializing params: " + check.error());
        return post_json(link.href, body.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    // The GET path makes a single attempt: unlike post_json, neither transport failures nor error
    // statuses are retried.
    if (!is_http_url(link.href)) return CloudError::network("GET pagination: not an http(s) URL: " + clean(link.href));
    if (auto problem = url_problem(link.href)) return CloudError::network("GET pagination: " + *problem);
    HttpRequest req;
    req.method = "GET";
    req.url = link.href;
    auto r = http_.send(req);
    if (!r.ok()) return CloudError::network("GET pagination: " + clean(r.error().message));
    const HttpResponse& resp = r.value();
    if (!resp.is_success())
        return CloudError::network("STAC pagination returned HTTP " + resp.status_text() + ": " +
                                   utf8_prefix(resp.body, kSearchBodyChars));
    auto page = parse_item_collection(resp.body);
    if (!page.ok()) return CloudError::network("parsing pagination response: " + clean(page.error()));
    return std::move(page).value();
}

// The first page is posted to the catalogue's search URL; next links are then followed until
// max_items is reached, a page has no next link, or a page comes back empty. Any failing page
// discards the items gathered so far.
CloudResult<std::vector<StacItem>> StacClient::search_all(const StacSearchParams& params) const {
    auto first = post_search(catalog_.search_url(), params);
    if (!first.ok()) return first.error();
    StacItemCollection page = std::move(first).value();
    std::vector<StacItem> items;
    // Only the features are moved out, so `page` keeps its links for next_link.
    auto take = [&](StacItemCollection& p) {
        items.insert(items.end(), std::make_move_iterator(p.features.begin()),
                     std::make_move_iterator(p.features.end()));
        p.features.clear();
    };
    take(page);
    while (items.size() < settings_.max_items) {
        const StacLink* next = page.next_link();
        if (!next) break;
        auto more = follow_next(*next, params);
        if (!more.ok()) return more.error();
        page = std::move(more).value();
        if (page.features.empty()) break;  // no progress: an empty page ends the search
        take(page);
    }
    // Pages can overshoot the limit: with max_items 100 and pages of 40 the loop collects 120, cut
    // here to 100. A max_items of 0 skips the loop and returns no items.
    if (items.size() > settings_.max_items) items.resize(settings_.max_items);
    return items;
}

// ---- signing ---------------------------------------------------------------------

CloudResult<std::string> StacClient::sign_asset_href(const std::string& href) const {
    // Hrefs of other catalogues are returned unchanged, without the URL check.
    if (!catalog_.is_planetary_computer()) return href;
    if (auto problem = url_problem(href)) return CloudError::authentication("href: " + *problem);
    // A cached container token avoids the request; on a miss the endpoint signs the href and its
    // token is cached under the href's container for the next ones.
    if (auto hit = cache_->try_sign(href)) return std::move(*hit);
    auto signed_url = sign_pc_href(href);
    if (!signed_url.ok()) return signed_url.error();
    cache_->cache_from_signed_url(href, signed_url.value());
    return std::move(signed_url).value();
}

CloudResult<std::string> StacClient::sign_pc_href(const std::string& href) const {
    std::string base = settings_.sign_base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    HttpRequest req;
    req.method = "GET";
    // The href is a query value: encoded, so its own '&', '#' and '?' stay inside it.
    req.url = base + "/api/sas/v1/sign?href=" + percent_encode(href);
    // At least 5 retries are made whatever the settings: max_retries 2 still gives 6 attempts.
    const std::uint32_t m = std::max<std::uint32_t>(settings_.max_retries, 5);
    const std::uint32_t attempts = m + 1;
    if (auto problem = url_problem(req.url)) return CloudError::authentication("PC sign request failed: " + *problem);
    std::string last;
    std::chrono::milliseconds asked{0};  // Retry-After of the last reply
    for (std::uint32_t k = 1; k <= attempts; ++k) {
        // Every attempt waits, the first 200 ms; later ones back off from 2000 ms (attempt 2:
        // 2000, 3: 4000), the shift capped at 20, and never below the previous reply's
        // Retry-After.
        wait(k == 1 ? std::chrono::milliseconds(200)
                    : std::max(std::chrono::milliseconds(2000LL << std::min<std::uint32_t>(k - 2, 20)), asked));
        asked = std::chrono::milliseconds(0);
        auto r = http_.send(req);
        if (!r.ok()) {
            last = "PC sign request failed: " + clean(r.error().message);
            if (final_transport_error(r.error())) return CloudError::authentication(last);
            continue;
        }
        const HttpResponse& resp = r.value();
        // Server errors and 429 are retried, keeping their Retry-After; any other non-success
        // status ends signing at once.
        if ((resp.status >= 500 && resp.status <= 599) || resp.status == 429) {
            last = "PC sign HTTP " + resp.status_text() + " (attempt " + std::to_string(k) + "/" +
                   std::to_string(attempts) + "): " + utf8_prefix(resp.body, kSignRetryBodyChars);
            asked = retry_after(resp);
            continue;
        }
        if (!resp.is_success())
            return CloudError::authentication("PC sign returned HTTP " + resp.status_text() + ": " +
                                              utf8_prefix(resp.body, kSignErrorBodyChars));
        // The reply must be a JSON object with a string "href"; that string is the signed URL
        // returned to the caller.
        auto j = parse_json_text(resp.body);
        if (!j.ok()) return CloudError::authentication("parsing PC sign response: " + clean(j.error()));
        const Json& doc = j.value();
        if (!doc.is_object()) return CloudError::authentication("PC sign response missing 'href'");
        const auto it = doc.find("href");
        if (it == doc.end() || !it->is_string()) return CloudError::authentication("PC sign response missing 'href'");
        return it->get<std::string>();
    }
    return CloudError::authentication(last.empty() ? std::string("PC sign: all retries exhausted") : last);
}

// ---- blocking face -----------------------------------------------------------------

CloudResult<StacClientBlocking> StacClientBlocking::create(StacCatalog catalog, StacClientSettings settings) {
    // The blocking face is built over an ordinary client, and any failure creating it is passed
    // on.
    auto c = StacClient::create(std::move(catalog), std::move(settings));
    if (!c.ok()) return c.error();
    return StacClientBlocking(std::move(c).value());
}

}  // namespace olv::cloud
