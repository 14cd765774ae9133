// StacClient against loopback servers: retry waits and counts, pagination
// bodies, error texts, and Planetary Computer signing with its token cache.
// The waits between attempts are recorded through the client's sleep hook
// instead of being slept.
#include <cctype>

#include "check.hpp"
#include "cloud/stac/stac_client.hpp"
#include "loopback_http.hpp"

using namespace olv::cloud;
using ms = std::chrono::milliseconds;
using Resp = LoopbackHttp::Response;
using Req = LoopbackHttp::Request;

namespace {

// Test fixture that builds each StacClient with its sleep and clock hooks bound to this object
// through `this`, so the Harness must outlive every client it makes; one Harness may serve several
// clients, and their waits are then appended to the same vector.
struct Harness {
    std::vector<long long> waits;  // recorded back-off waits, ms
    // Fake clock read by the client's now hook; it only moves when a test advances it, e.g. by
    // 2699 s and then 1 s to cross the token lifetime in
    // expired_token_is_replaced_by_a_new_signing.
    SasTokenCache::Clock::time_point now = SasTokenCache::Clock::time_point{} + std::chrono::hours(1);

    // With the default of 3 retries a failing search makes 4 attempts (1 + 3), which is the count
    // the retry tests expect; max_items caps the items gathered over all pages, e.g. 100 cuts
    // three 40-item pages to 100.
    StacClient client(StacCatalog catalog, const std::string& sign_base = {}, std::uint32_t retries = 3,
                      std::size_t max_items = 100) {
        StacClientSettings s;
        s.max_retries = retries;
        s.max_items = max_items;
        s.timeout = ms(5000);
        // An empty sign_base leaves the settings' own signing URL in place; the signing tests pass
        // server.base() so the token requests reach the loopback server.
        if (!sign_base.empty()) s.sign_base_url = sign_base;
        // Records each back-off instead of sleeping, so retry tests finish at once and can compare
        // the exact wait sequence, e.g. {500, 1000, 2000}.
        s.sleep = [this](ms d) { waits.push_back(d.count()); };
        // The client reads time only through this hook, so token expiry follows h.now and not the
        // wall clock.
        s.now = [this] { return now; };
        auto c = StacClient::create(std::move(catalog), std::move(s));
        // value() assumes create succeeds for every catalogue used here; bad URLs are only
        // rejected later, when a search is attempted.
        return std::move(c).value();
    }
};

// Minimal STAC Feature with the fields the parser needs: id, collection, a datetime and one asset
// whose href is built from the id. Dropping `assets` makes parsing fail, as
// malformed_and_wrong_shape_replies_end_the_search shows.
std::string item_json(const std::string& id) {
    return R"({"type":"Feature","id":")" + id + R"(","collection":"c","properties":{"datetime":"2024-01-01T00:00:00Z"},)"
           R"("assets":{"data":{"href":"https://acct.blob.core.windows.net/c/)" + id + R"(.tif"}}})";
}

// next_link_json is spliced raw into the links array, so callers pass one or more complete link
// objects; leaving it empty gives a page with no links, which ends pagination.
std::string page_json(const std::vector<std::string>& ids, const std::string& next_link_json = {}) {
    std::string s = R"({"type":"FeatureCollection","features":[)";
    for (std::size_t i = 0; i < ids.size(); ++i) s += (i ? "," : "") + item_json(ids[i]);
    s += R"(],"links":[)" + next_link_json + "]}";
    return s;
}

// Decodes each %XX pair with base-16 stoi; a '%' without two following characters is copied as is,
// and '+' stays '+', so the decoded query can be compared byte for byte with the original href.
std::string percent_decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Turns a result into "<ok>" or its error message, so CHECK_EQ against expected text shows the
// actual message on a mismatch; the non-template overload is an exact match and is chosen for
// string results.
std::string error_of(const CloudResult<std::string>& r) { return r.ok() ? "<ok>" : r.error().message(); }
template <class T>
std::string error_of(const CloudResult<T>& r) {
    return r.ok() ? "<ok>" : r.error().message();
}

}  // namespace

// ---- search ------------------------------------------------------------------------

TEST(post_search_sends_json_params_and_parses_the_page) {
    // The server answers every request with a two-item page that has no next link, so the search
    // ends after a single POST.
    LoopbackHttp server([](const Req&) { return Resp{200, "OK", page_json({"a", "b"})}; });
    Harness h;
    auto client = h.client(StacCatalog::custom(server.url("/stac/")));
    // The open datetime interval "2024-06-01/.." reaches the server expanded to a full timestamp,
    // as the body checked below shows.
    auto params = StacSearchParams{}.collections({"naip"}).datetime("2024-06-01/..");
    params.limit = 2;
    auto items = client.search_all(params);
    CHECK(items.ok());
    CHECK_EQ(items->size(), std::size_t(2));
    CHECK_EQ((*items)[1].id, std::string("b"));
    const auto reqs = server.requests();
    CHECK_EQ(reqs.size(), std::size_t(1));
    CHECK_EQ(reqs[0].method, std::string("POST"));
    // The trailing slash in "/stac/" is not doubled when "search" is appended.
    CHECK_EQ(reqs[0].target, std::string("/stac/search"));
    CHECK_EQ(reqs[0].body, std::string(R"({"datetime":"2024-06-01T00:00:00Z/..","collections":["naip"],"limit":2})"));
    CHECK(h.waits.empty());
}

TEST(server_errors_are_retried_with_doubling_waits_then_reported) {
    // Every attempt gets 503: 1 try plus 3 retries is 4 requests, with back-offs starting at 500
    // ms and doubling, and no wait after the last failure.
    LoopbackHttp server([](const Req&) { return Resp{503, "Service Unavailable", "busy"}; });
    Harness h;
    auto client = h.client(StacCatalog::custom(server.url("")));
    auto r = client.search_all({});
    CHECK_EQ(error_of(r), std::string("network error: STAC search returned HTTP 503 Service Unavailable: busy"));
    CHECK_EQ(server.count(), std::size_t(4));
    CHECK(h.waits == (std::vector<long long>{500, 1000, 2000}));
}

TEST(server_error_then_success_returns_the_page) {
    int calls = 0;
    LoopbackHttp server([&](const Req&) {
        // Calls 1 and 2 fail and call 3 succeeds, so two waits are recorded: 500 and then 1000.
        return ++calls < 3 ? Resp{502, "Bad Gateway", "<html>"} : Resp{200, "OK", page_json({"x"})};
    });
    Harness h;
    auto client = h.client(StacCatalog::custom(server.url("")));
    auto r = client.search_all({});
    CHECK(r.ok());
    CHECK_EQ(server.count(), std::size_t(3));
    CHECK(h.waits == (std::vector<long long>{500, 1000}));
}

TEST(rate_limits_are_retried_honouring_retry_after) {
    // Retry-After in seconds (above the back-off), then as an HTTP date in the
    // past (the back-off applies), then a huge value (capped at 60 s).
    int calls = 0;
    LoopbackHttp server([&](const Req&) {
        ++calls;
        // Attempt 1: Retry-After 3 s is longer than the 500 ms back-off, so the wait is 3000 ms.
        if (calls == 1) return Resp{429, "Too Many Requests", "slow down", "application/json", "Retry-After: 3\r\n"};
        // Attempt 2: a date in the past gives no extra delay, so the doubled 1000 ms back-off
        // applies.
        if (calls == 2)
            return Resp{429, "Too Many Requests", "", "application/json",
                        "Retry-After: Wed, 21 Oct 2015 07:28:00 GMT\r\n"};
        // Attempt 3: 99999 s is capped at 60000 ms; the fourth call succeeds.
        if (calls == 3) return Resp{503, "Service Unavailable", "", "application/json", "Retry-After: 99999\r\n"};
        return Resp{200, "OK", page_json({"x"})};
    });
    Harness h;
    auto client = h.client(StacCatalog::custom(server.url("")));
    auto r = client.search_all({});
    CHECK(r.ok());
    CHECK_EQ(server.count(), std::size_t(4));
    CHECK(h.waits == (std::vector<long long>{3000, 1000, 60000}));
}

TEST(rate_limit_that_never_lifts_is_reported_after_the_retries) {
    // A 429 that never lifts is treated like a server error: 4 requests, and the last status,
    // reason and body go into the message.
    LoopbackHttp server([](const Req&) { return Resp{429, "Too Many Requests", "later"}; });
    Harness h;
    auto client = h.client(StacCatalog::custom(server.url("")));
    auto r = client.search_all({});
    CHECK_EQ(error_of(r), std::string("network error: STAC search returned HTTP 429 Too Many Requests: later"));
    CHECK_EQ(server.count(), std::size_t(4));
}

TEST(catalogue_path_keeps_its_case) {
    // Only the mixed-case path gets a page; any other target gets 404, so a lower-cased path would
    // make the search fail.
    LoopbackHttp server([](const Req& q) {
        return q.target == "/API/STAC/v1/search" ? Resp{200, "OK", page_json({"x"})} : Resp{404, "Not Found", ""};
    });
    Harness h;
    auto client = h.client(StacCatalog::from_str_or_url(server.url("/API/STAC/v1")));
    auto r = client.search_all({});
    CHECK(r.ok());
    CHECK_EQ(server.requests().at(0).target, std::string("/API/STAC/v1/search"));
}

TEST(urls_with_control_characters_are_refused_unsent) {
    LoopbackHttp server([](const Req&) { return Resp{200, "OK", page_json({"x"})}; });
    Harness h;
    // The NUL sits right after "/stac", so the reported byte offset equals the length of
    // server.url("/stac").
    auto client = h.client(StacCatalog::custom(server.url("/stac") + std::string(1, '\0') + "/evil"));
    CHECK_EQ(error_of(client.search_all({})),
             std::string("network error: STAC search request failed: URL contains the control character 0x00 at byte ") +
                 std::to_string(server.url("/stac").size()));
    auto pc = h.client(StacCatalog::planetary_computer(), server.base());
    CHECK_EQ(error_of(pc.sign_asset_href("https://a.net/c/x.tif\n")),
             std::string("authentication error: href: URL contains the control character 0x0a at byte 21"));
    // Neither refused URL produced a request.
    CHECK_EQ(server.count(), std::size_t(0));
}

TEST(endless_reply_body_is_cut_at_the_cap) {
    // A page of 64 MiB and a bit: refused once the cap is passed, not retried.
    const std::string huge = R"({"type":"FeatureCollection","features":[],"pad":")" + std::string(kMaxReplyBytes, 'p') + "\"}";
    LoopbackHttp server([&](const Req&) { return Resp{200, "OK", huge}; });
    Harness h;
    auto client = h.client(StacCatalog::custom(server.url("")));
    CHECK_EQ(error_of(client.search_all({})),
             std::string("network error: STAC search request failed: reply body larger than 67108864 bytes"));
    // A body over the cap is not retried: one request only.
    CHECK_EQ(server.count(), std::size_t(1));
}

TEST(client_errors_end_the_search_at_once_with_the_body_cut_to_500_chars) {
    // 700 characters of body; the 4xx message keeps only the first 500.
    const std::string body(700, 'e');
    LoopbackHttp server([&](const Req&) { return Resp{400, "Bad Request", body}; });
    Harness h;
    auto client = h.client(StacCatalog::custom(server.url("")));
    auto r = client.search_all({});
    CHECK_EQ(error_of(r), "network error: STAC search returned HTTP 400 Bad Request: " + std::string(500, 'e'));
    CHECK_EQ(server.count(), std::size_t(1));
    // A 4xx ends the search at once, with no back-off.
    CHECK(h.waits.empty());
}

TEST(retry_count_follows_max_retries) {
    LoopbackHttp server([](const Req&) { return Resp{500, "Internal Server Error", ""}; });
    Harness h;
    // retries = 0 gives a single attempt; the empty body leaves the message ending in ": ".
    auto client = h.client(StacCatalog::custom(server.url("")), {}, 0);
    CHECK_EQ(error_of(client.search_all({})),
             std::string("network error: STAC search returned HTTP 500 Internal Server Error: "));
    CHECK_EQ(server.count(), std::size_t(1));
}

TEST(transport_failures_are_retried_and_reported) {
    Harness h;
    // A loopback port nothing listens on, so each attempt fails at connect time.
    const std::string url = "http://127.0.0.1:" + std::to_string(refused_loopback_port());
    auto client = h.client(StacCatalog::custom(url));
    auto r = client.search_all({});
    CHECK(error_of(r).rfind("network error: STAC search request failed: Couldn't connect to server", 0) == 0);
    // attempts() counts connection attempts even though no server sees them: 4, with the same 500,
    // 1000, 2000 back-offs as HTTP 5xx.
    CHECK_EQ(client.attempts(), std::uint64_t(4));
    CHECK(h.waits == (std::vector<long long>{500, 1000, 2000}));
}

TEST(non_http_catalogue_fails_without_a_request) {
    Harness h;
    // A plain word, a file URL and a host:port without a scheme all count as non-http(s) and fail
    // before any attempt.
    for (const char* text : {"not a url", "file:///etc", "localhost:8080/stac"}) {
        auto client = h.client(StacCatalog::from_str_or_url(text));
        auto r = client.search_all({});
        CHECK(error_of(r).rfind("network error: STAC search request failed: not an http(s) URL: ", 0) == 0);
        CHECK_EQ(client.attempts(), std::uint64_t(0));
    }
    CHECK(h.waits.empty());
}

TEST(malformed_and_wrong_shape_replies_end_the_search) {
    // Each case pairs a reply body with the expected prefix of the error; prefixes are used where
    // the parser adds position or token details.
    const std::pair<std::string, std::string> cases[] = {
        {"<html>oops</html>", "network error: parsing STAC response: parse error at line 1, column 1"},
        {R"({"type":"FeatureCollection","features":[{"type":"Feat)", "network error: parsing STAC response: parse error"},
        {R"({"type":"FeatureCollection","features":[{"type":"Feature","id":"a","properties":{}}]})",
         "network error: parsing STAC response: missing field `assets` at features[0]"},
        {R"({"type":"FeatureCollection","features":[],"links":[{"rel":"next","method":"POST"}]})",
         "network error: parsing STAC response: missing field `href` at links[0]"},
        {R"(["not","a","page"])", "network error: parsing STAC response: invalid type: expected an object"},
    };
    for (const auto& [body, err] : cases) {
        LoopbackHttp server([&](const Req&) { return Resp{200, "OK", body}; });
        Harness h;
        auto client = h.client(StacCatalog::custom(server.url("")));
        const std::string e = error_of(client.search_all({}));
        // rfind(err, 0) == 0 is a prefix test; on a mismatch the actual message is printed to help
        // diagnosis.
        CHECK(e.rfind(err, 0) == 0);
        if (e.rfind(err, 0) != 0) std::fprintf(stderr, "  got: %s\n", e.c_str());
        // Parse and shape errors are not retried: exactly one request per case.
        CHECK_EQ(server.count(), std::size_t(1));
    }
}

TEST(invalid_utf8_and_huge_tokens_in_errors_stay_short_valid_text) {
    // An unterminated JSON string of 100000 letters followed by the invalid UTF-8 byte 0xFF.
    const std::string body = "\"" + std::string(100000, 'a') + "\xff";
    LoopbackHttp server([&](const Req&) { return Resp{200, "OK", body}; });
    Harness h;
    auto client = h.client(StacCatalog::custom(server.url("")));
    const std::string e = error_of(client.search_all({}));
    CHECK(e.rfind("network error: parsing STAC response: parse error", 0) == 0);
    // The long token does not end up whole in the message.
    CHECK(e.size() < 2000);
    // utf8_prefix with a count of at least the string's length returns it unchanged only when no
    // replacement was needed, so this checks that the message is valid UTF-8.
    CHECK_EQ(utf8_prefix(e, e.size()), e);
}

// ---- pagination --------------------------------------------------------------------

TEST(forty_item_pages_stop_at_one_hundred_items_after_three_pages) {
    // page and next are captured by reference; next is filled after the server exists because the
    // link needs server.url.
    int page = 0;
    std::string next;
    LoopbackHttp server([&](const Req&) {
        std::vector<std::string> ids;
        // Ids are "p<page>-<i>", so the 100th item (index 99 = 2 * 40 + 19) is "p2-19".
        for (int i = 0; i < 40; ++i) ids.push_back("p" + std::to_string(page) + "-" + std::to_string(i));
        ++page;
        return Resp{200, "OK", page_json(ids, next)};
    });
    next = R"({"rel":"next","href":")" + server.url("/search") + R"(","method":"POST","body":{"token":"t"}})";
    Harness h;
    auto client = h.client(StacCatalog::custom(server.url("")));
    auto items = client.search_all({});
    CHECK(items.ok());
    CHECK_EQ(items->size(), std::size_t(100));
    CHECK_EQ(items->back().id, std::string("p2-19"));
    // The cap is reached on the third page, so no fourth page is requested even though every page
    // has a next link.
    CHECK_EQ(server.count(), std::size_t(3));
}

TEST(post_next_link_sends_its_body_with_all_keys) {
    // Earth Search pages with a "next" key of its own: it must reach the server.
    std::string next;
    LoopbackHttp server([&](const Req& r) {
        // The first request has no "next" key and gets the link; the follow-up, whose body carries
        // the link's "next" key, gets the last page.
        if (r.body.find("\"next\"") == std::string::npos) return Resp{200, "OK", page_json({"a"}, next)};
        return Resp{200, "OK", page_json({"b"})};
    });
    // The lower-case "post" is sent as POST, and merge false sends the link body alone, without
    // the first search params.
    next = R"({"rel":"next","href":")" + server.url("/v1/search") +
           R"(","method":"post","merge":false,"body":{"collections":["c"],"next":"2023-10-08,x,c","limit":1}})";
    Harness h;
    auto client = h.client(StacCatalog::custom(server.url("/v1")));
    auto items = client.search_all(StacSearchParams{}.collections({"c"}));
    CHECK(items.ok());
    CHECK_EQ(items->size(), std::size_t(2));
    const auto reqs = server.requests();
    CHECK_EQ(reqs.size(), std::size_t(2));
    CHECK_EQ(reqs[1].method, std::string("POST"));
    CHECK_EQ(reqs[1].target, std::string("/v1/search"));
    // The body is sent exactly as the link gave it, key order included.
    CHECK_EQ(reqs[1].body, std::string(R"({"collections":["c"],"next":"2023-10-08,x,c","limit":1})"));
}

TEST(merge_writes_the_link_body_over_the_first_params) {
    std::string next;
    LoopbackHttp server([&](const Req& r) {
        // Only the first request lacks "token", so exactly two requests are made.
        return r.body.find("token") == std::string::npos ? Resp{200, "OK", page_json({"a"}, next)}
                                                         : Resp{200, "OK", page_json({"b"})};
    });
    // With merge true the link's keys overwrite or extend the first params: limit 1 becomes 5,
    // token and page are added, and bbox and collections stay.
    next = R"({"rel":"next","href":")" + server.url("/search") +
           R"(","method":"POST","merge":true,"body":{"token":"next:2","limit":5,"page":2}})";
    Harness h;
    auto client = h.client(StacCatalog::custom(server.url("")));
    StacSearchParams p = StacSearchParams{}.collections({"c"});
    p.limit = 1;
    p.bbox = std::array<double, 4>{1, 2, 3, 4};
    auto items = client.search_all(p);
    CHECK(items.ok());
    const auto reqs = server.requests();
    CHECK_EQ(reqs.size(), std::size_t(2));
    CHECK_EQ(reqs[1].body,
             std::string(R"({"bbox":[1.0,2.0,3.0,4.0],"collections":["c"],"limit":5,"token":"next:2","page":2})"));
}

TEST(post_next_link_with_unusable_body_fails_with_serializing_params) {
    // Each case ends the search after the first page: a missing body (null), an array body, a
    // wrongly typed limit, and a merged bbox of 2 numbers instead of 4.
    const std::pair<std::string, std::string> cases[] = {
        {R"("method":"POST")", "network error: serializing params: invalid type: expected an object, found null"},
        {R"("method":"POST","body":[1,2])",
         "network error: serializing params: invalid type: expected an object, found an array"},
        {R"("method":"POST","body":{"limit":"ten"})",
         "network error: serializing params: invalid type for `limit`: expected an unsigned integer, found a string"},
        {R"("method":"POST","merge":true,"body":{"bbox":[1,2]})",
         "network error: serializing params: invalid length 2 for `bbox`: expected 4 numbers"},
    };
    for (const auto& [link, err] : cases) {
        std::string next;
        LoopbackHttp server([&](const Req&) { return Resp{200, "OK", page_json({"a"}, next)}; });
        // The link text is spliced straight after the href member to complete the link object.
        next = R"({"rel":"next","href":")" + server.url("/search") + "\"," + link + "}";
        Harness h;
        auto client = h.client(StacCatalog::custom(server.url("")));
        CHECK_EQ(error_of(client.search_all({})), err);
        // The bad link body fails while the next request is being built, so only the first POST is
        // sent.
        CHECK_EQ(server.count(), std::size_t(1));
    }
}

TEST(get_and_unknown_methods_follow_the_href_once) {
    // No method, GET and an unknown PATCH all lead to one GET of the href.
    for (const char* method : {"", R"("method":"GET",)", R"("method":"PATCH",)"}) {
        std::string next;
        LoopbackHttp server([&](const Req& r) {
            // The first page comes from the POST search; the GET of the next link returns a page
            // without links, which ends the search.
            if (r.method == "POST") return Resp{200, "OK", page_json({"a"}, next)};
            return Resp{200, "OK", page_json({"b"})};
        });
        next = std::string(R"({"rel":"next",)") + method + R"("href":")" + server.url("/items?token=next:1&x=%20") +
               R"("})";
        Harness h;
        auto client = h.client(StacCatalog::custom(server.url("")));
        auto items = client.search_all({});
        CHECK(items.ok());
        CHECK_EQ(items->size(), std::size_t(2));
        const auto reqs = server.requests();
        CHECK_EQ(reqs.size(), std::size_t(2));
        CHECK_EQ(reqs[1].method, std::string("GET"));
        // The href's query goes out as written; %20 is neither decoded nor encoded again.
        CHECK_EQ(reqs[1].target, std::string("/items?token=next:1&x=%20"));
    }
}

TEST(get_pagination_errors_are_not_retried) {
    // A 5xx, a 4xx and a broken body on the GET page each end the search at once.
    const std::pair<Resp, std::string> cases[] = {
        {Resp{503, "Service Unavailable", "down"},
         "network error: STAC pagination returned HTTP 503 Service Unavailable: down"},
        {Resp{404, "Not Found", ""}, "network error: STAC pagination returned HTTP 404 Not Found: "},
        {Resp{200, "OK", "{\"type\":"}, "network error: parsing pagination response: parse error"},
    };
    for (const auto& [second, err] : cases) {
        std::string next;
        LoopbackHttp server([&](const Req& r) { return r.method == "POST" ? Resp{200, "OK", page_json({"a"}, next)} : second; });
        next = R"({"rel":"next","href":")" + server.url("/items?p=2") + R"("})";
        Harness h;
        auto client = h.client(StacCatalog::custom(server.url("")));
        const std::string e = error_of(client.search_all({}));
        CHECK(e.rfind(err, 0) == 0);
        // Two requests (the POST and one GET) and no waits: GET pagination is not retried, even on
        // 503.
        CHECK_EQ(server.count(), std::size_t(2));
        CHECK(h.waits.empty());
    }
    Harness h;
    LoopbackHttp server([&](const Req&) {
        return Resp{200, "OK", page_json({"a"}, R"({"rel":"next","href":"ftp://127.0.0.1/x"})")};
    });
    auto client = h.client(StacCatalog::custom(server.url("")));
    // A non-http(s) next href fails without being requested.
    CHECK_EQ(error_of(client.search_all({})), std::string("network error: GET pagination: not an http(s) URL: ftp://127.0.0.1/x"));
}

TEST(next_link_to_the_same_page_stops_at_the_item_cap) {
    std::string next;
    // Each reply offers the same next link, so only the item cap stops the loop.
    LoopbackHttp server([&](const Req&) { return Resp{200, "OK", page_json({"a", "b", "c"}, next)}; });
    next = R"({"rel":"next","href":")" + server.url("/search") + R"(","method":"POST","body":{}})";
    Harness h;
    auto client = h.client(StacCatalog::custom(server.url("")), {}, 3, 10);
    auto items = client.search_all({});
    CHECK(items.ok());
    CHECK_EQ(items->size(), std::size_t(10));
    // Three items per page: four pages give 12, cut to the cap of 10.
    CHECK_EQ(server.count(), std::size_t(4));
}

TEST(empty_page_with_a_next_link_ends_the_search) {
    std::string next;
    int calls = 0;
    LoopbackHttp server([&](const Req&) {
        // The second page is empty but still has a next link; the empty page stops the search.
        return Resp{200, "OK", ++calls == 1 ? page_json({"a"}, next) : page_json({}, next)};
    });
    next = R"({"rel":"next","href":")" + server.url("/search") + R"(","method":"POST","body":{}})";
    Harness h;
    auto client = h.client(StacCatalog::custom(server.url("")));
    auto items = client.search_all({});
    CHECK(items.ok());
    CHECK_EQ(items->size(), std::size_t(1));
    CHECK_EQ(server.count(), std::size_t(2));
}

TEST(only_rel_next_is_followed) {
    std::string links;
    LoopbackHttp server([&](const Req&) { return Resp{200, "OK", page_json({"a"}, links)}; });
    // Only the exact, case-sensitive rel "next" is followed: "Next" and "prev" are ignored, so one
    // request is made.
    links = R"({"rel":"Next","href":")" + server.url("/x") + R"("},{"rel":"prev","href":")" + server.url("/y") + R"("})";
    Harness h;
    auto client = h.client(StacCatalog::custom(server.url("")));
    auto items = client.search_all({});
    CHECK(items.ok());
    CHECK_EQ(server.count(), std::size_t(1));
}

// ---- signing ----------------------------------------------------------------------

TEST(signing_calls_the_endpoint_once_per_container) {
    LoopbackHttp server([](const Req& r) {
        // Every signing reply returns the same href with a token query.
        return Resp{200, "OK", R"({"href":"https://acct.blob.core.windows.net/naip/a.tif?st=1&sig=S1","msft:expiry":"x"})"};
    });
    Harness h;
    auto client = h.client(StacCatalog::planetary_computer(), server.base());
    auto a = client.sign_asset_href("https://acct.blob.core.windows.net/naip/a.tif");
    CHECK_EQ(a.value(), std::string("https://acct.blob.core.windows.net/naip/a.tif?st=1&sig=S1"));
    // A cache hit for the same container puts the cached token query in place of the href's own
    // query "?x=1".
    auto b = client.sign_asset_href("https://acct.blob.core.windows.net/naip/dir/b.tif?x=1");
    CHECK_EQ(b.value(), std::string("https://acct.blob.core.windows.net/naip/dir/b.tif?st=1&sig=S1"));
    CHECK_EQ(server.count(), std::size_t(1));
    // One 200 ms wait is recorded before the first signing request.
    CHECK(h.waits == (std::vector<long long>{200}));
    // A different container ("other") is not covered by the cached token and triggers a second
    // request.
    client.sign_asset_href("https://acct.blob.core.windows.net/other/c.tif");
    CHECK_EQ(server.count(), std::size_t(2));
    const auto reqs = server.requests();
    CHECK_EQ(reqs[0].method, std::string("GET"));
    CHECK_EQ(reqs[0].target,
             std::string("/api/sas/v1/sign?href=https%3A%2F%2Facct.blob.core.windows.net%2Fnaip%2Fa.tif"));
}

TEST(expired_token_is_replaced_by_a_new_signing) {
    int n = 0;
    LoopbackHttp server([&](const Req&) {
        // The server always returns x.tif with a counter in the token, so the test can tell a
        // fresh signing (endpoint href returned as is) from a cache hit (token spliced onto the
        // requested href).
        return Resp{200, "OK", R"({"href":"https://a.net/c/x.tif?sig=T)" + std::to_string(++n) + "\"}"};
    });
    Harness h;
    auto client = h.client(StacCatalog::planetary_computer(), server.base());
    CHECK_EQ(client.sign_asset_href("https://a.net/c/x.tif").value(), std::string("https://a.net/c/x.tif?sig=T1"));
    // At 2699 s the cached token is still used without a request.
    h.now += std::chrono::seconds(2699);
    CHECK_EQ(client.sign_asset_href("https://a.net/c/y.tif").value(), std::string("https://a.net/c/y.tif?sig=T1"));
    CHECK_EQ(server.count(), std::size_t(1));
    // At 2700 s the token is stale: the next call signs again and returns the endpoint's href
    // verbatim, here x.tif even though y.tif was asked for.
    h.now += std::chrono::seconds(1);
    CHECK_EQ(client.sign_asset_href("https://a.net/c/y.tif").value(), std::string("https://a.net/c/x.tif?sig=T2"));
    CHECK_EQ(server.count(), std::size_t(2));
    // The new token T2 is cached for the container.
    CHECK_EQ(client.sign_asset_href("https://a.net/c/z.tif").value(), std::string("https://a.net/c/z.tif?sig=T2"));
    CHECK_EQ(server.count(), std::size_t(2));
}

TEST(href_is_percent_encoded_in_the_signing_query) {
    // Contains a space, query separators, a fragment, '+' and '%', all of which must be encoded.
    const std::string href = "https://acct.blob.core.windows.net/c/a b.tif?x=1&y=2#frag+%";
    LoopbackHttp server([](const Req&) { return Resp{200, "OK", R"({"href":"https://acct/c/a.tif?sig=1"})"}; });
    Harness h;
    auto client = h.client(StacCatalog::planetary_computer(), server.base());
    CHECK(client.sign_pc_href(href).ok());
    const auto reqs = server.requests();
    CHECK_EQ(reqs.size(), std::size_t(1));
    const std::string query = reqs[0].target.substr(reqs[0].target.find('?') + 1);
    // No raw '&' or '#', so the whole href stays inside one query parameter.
    CHECK_EQ(query.find('&'), std::string::npos);
    CHECK_EQ(query.find('#'), std::string::npos);
    // Decoding the query gives back the href exactly.
    CHECK_EQ(percent_decode(query), "href=" + href);
}

TEST(signing_retries_5xx_and_429_with_growing_waits) {
    // 503 and 429 are retried the same way.
    for (const auto& [status, reason] : {std::pair<int, const char*>{503, "Service Unavailable"}, {429, "Too Many Requests"}}) {
        const std::string body(250, 'z');
        LoopbackHttp server([&](const Req&) { return Resp{status, reason, body}; });
        Harness h;
        auto client = h.client(StacCatalog::planetary_computer(), server.base());
        auto r = client.sign_asset_href("https://a.net/c/x.tif");
        // Retried failures report the attempt count and cut the body to 200 characters.
        CHECK_EQ(error_of(r), "authentication error: PC sign HTTP " + std::to_string(status) + " " + reason +
                                  " (attempt 6/6): " + std::string(200, 'z'));
        // The default of 3 retries is raised for signing: 6 attempts in all.
        CHECK_EQ(server.count(), std::size_t(6));
        // A 200 ms wait precedes the first attempt, then the back-off starts at 2000 ms and
        // doubles after each failure.
        CHECK(h.waits == (std::vector<long long>{200, 2000, 4000, 8000, 16000, 32000}));
        // Failed signings leave the token cache empty.
        CHECK_EQ(client.token_cache().size(), std::size_t(0));
    }
}

TEST(signing_honours_retry_after_when_longer_than_the_back_off) {
    int calls = 0;
    LoopbackHttp server([&](const Req&) {
        if (++calls <= 2) return Resp{429, "Too Many Requests", "", "application/json", "Retry-After: 7\r\n"};
        return Resp{200, "OK", R"({"href":"https://a.net/c/x.tif?sig=1"})"};
    });
    Harness h;
    auto client = h.client(StacCatalog::planetary_computer(), server.base());
    CHECK_EQ(error_of(client.sign_asset_href("https://a.net/c/x.tif")), std::string("<ok>"));
    // After the initial 200 ms, Retry-After 7 s beats the 2000 and 4000 ms back-offs, so both
    // retries wait 7000 ms.
    CHECK(h.waits == (std::vector<long long>{200, 7000, 7000}));
}

TEST(signing_retry_limit_is_at_least_five) {
    LoopbackHttp server([](const Req&) { return Resp{500, "Internal Server Error", ""}; });
    Harness h;
    // retries = 7 is above the floor of 5, so 8 attempts are made.
    auto client = h.client(StacCatalog::planetary_computer(), server.base(), 7);
    auto r = client.sign_asset_href("https://a.net/c/x.tif");
    CHECK_EQ(error_of(r), std::string("authentication error: PC sign HTTP 500 Internal Server Error (attempt 8/8): "));
    CHECK_EQ(server.count(), std::size_t(8));
}

TEST(signing_recovers_after_a_server_error) {
    int n = 0;
    LoopbackHttp server([&](const Req&) {
        // One 502, then success: the waits are the initial 200 ms and a single 2000 ms back-off.
        return ++n == 1 ? Resp{502, "Bad Gateway", ""} : Resp{200, "OK", R"({"href":"https://a.net/c/x.tif?sig=ok"})"};
    });
    Harness h;
    auto client = h.client(StacCatalog::planetary_computer(), server.base());
    CHECK_EQ(client.sign_asset_href("https://a.net/c/x.tif").value(), std::string("https://a.net/c/x.tif?sig=ok"));
    CHECK(h.waits == (std::vector<long long>{200, 2000}));
}

TEST(signing_failures_that_end_at_once) {
    const std::string long_body(400, 'q');
    const std::pair<Resp, std::string> cases[] = {
        {Resp{404, "Not Found", long_body}, "authentication error: PC sign returned HTTP 404 Not Found: " + std::string(300, 'q')},
        {Resp{403, "Forbidden", "no"}, "authentication error: PC sign returned HTTP 403 Forbidden: no"},
        {Resp{200, "OK", R"({"msft:expiry":"2025"})"}, "authentication error: PC sign response missing 'href'"},
        {Resp{200, "OK", R"({"href":42})"}, "authentication error: PC sign response missing 'href'"},
        {Resp{200, "OK", R"(["href"])"}, "authentication error: PC sign response missing 'href'"},
        {Resp{200, "OK", "not json"}, "authentication error: parsing PC sign response: parse error at line 1, column 2"},
    };
    for (const auto& [resp, err] : cases) {
        LoopbackHttp server([&](const Req&) { return resp; });
        Harness h;
        auto client = h.client(StacCatalog::planetary_computer(), server.base());
        const std::string e = error_of(client.sign_asset_href("https://a.net/c/x.tif"));
        CHECK(e.rfind(err, 0) == 0);
        if (e.rfind(err, 0) != 0) std::fprintf(stderr, "  got: %s\n", e.c_str());
        // Exactly one request and nothing cached for each case.
        CHECK_EQ(server.count(), std::size_t(1));
        CHECK_EQ(client.token_cache().size(), std::size_t(0));
    }
}

TEST(signing_transport_failures_are_retried) {
    Harness h;
    auto client = h.client(StacCatalog::planetary_computer(),
                           "http://127.0.0.1:" + std::to_string(refused_loopback_port()));
    auto r = client.sign_asset_href("https://a.net/c/x.tif");
    CHECK(error_of(r).rfind("authentication error: PC sign request failed: Couldn't connect to server", 0) == 0);
    // Transport failures follow the signing retry floor: 6 attempts, with 6 recorded waits (the
    // initial one plus 5 back-offs).
    CHECK_EQ(client.attempts(), std::uint64_t(6));
    CHECK_EQ(h.waits.size(), std::size_t(6));
}

TEST(other_catalogues_return_the_href_unchanged_without_requests) {
    LoopbackHttp server([](const Req&) { return Resp{500, "Internal Server Error", ""}; });
    Harness h;
    // Even with a signing base set, these catalogues never sign: the href comes back unchanged.
    for (auto cat : {StacCatalog::earth_search(), StacCatalog::custom(server.base())}) {
        auto client = h.client(cat, server.base());
        CHECK_EQ(client.sign_asset_href("https://a.net/c/x.tif?q=1").value(), std::string("https://a.net/c/x.tif?q=1"));
    }
    CHECK_EQ(server.count(), std::size_t(0));
    CHECK(h.waits.empty());
}

TEST(percent_encoding_and_utf8_prefix) {
    // Unreserved characters stay; everything else, including space and each UTF-8 byte of é,
    // becomes %XX in upper-case hex.
    CHECK_EQ(percent_encode("aZ09-._~ /?&#%é"), std::string("aZ09-._~%20%2F%3F%26%23%25%C3%A9"));
    // The count is in characters: 2 keeps 'h' and the two-byte é.
    CHECK_EQ(utf8_prefix("h\xC3\xA9llo", 2), std::string("h\xC3\xA9"));
    // The stray 0xFF byte becomes U+FFFD (EF BF BD).
    CHECK_EQ(utf8_prefix("a\xFF" "b", 10), std::string("a\xEF\xBF\xBD" "b"));
    CHECK_EQ(utf8_prefix("a\xE2\x82", 10), std::string("a\xEF\xBF\xBD"));   // truncated sequence
    // Ill-formed sequences are replaced as Python's "replace" decoding does.
    CHECK_EQ(utf8_prefix("\xC0\xAF", 10), std::string("\xEF\xBF\xBD\xEF\xBF\xBD"));  // overlong
    // A UTF-16 surrogate encoded in UTF-8 becomes one replacement per byte.
    CHECK_EQ(utf8_prefix("\xED\xA0\x80", 10), std::string("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"));  // surrogate
    // A count of 1 keeps the whole four-byte character.
    CHECK_EQ(utf8_prefix("\xF0\x9F\x98\x80!", 1), std::string("\xF0\x9F\x98\x80"));
}

// Runs every TEST registered in this file and returns the checker's result as the exit status.
int main() { return run_tests(); }
