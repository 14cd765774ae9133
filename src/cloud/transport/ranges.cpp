// Byte-range helpers of the HTTP client: the HEAD probe, single and
// concurrent range GETs, coalescing of nearby ranges.
//
// A 206 reply is accepted only when its Content-Range names the range asked
// for (or its start, cut at the end of the file), and its body may not
// exceed that range: bytes from another offset are never taken for the ones
// asked.
#include "cloud/transport/http.hpp"

#include <algorithm>
#include <limits>

namespace olv::cloud {

// Indices are sorted rather than ranges, so every part keeps its input position, and stable_sort
// keeps equal offsets in input order. Example with max_gap 4096: input (0,100),(5000,10),(200,50)
// walks 0, 200, 5000. Range 200 lies 100 past end 100, so it joins and the group becomes 0..250.
// Range 5000 lies 4750 past 250, so it opens group {5000,10}.
std::vector<CoalescedRange> coalesce_ranges(const std::vector<ByteRange>& ranges, std::uint64_t max_gap) {
    std::vector<std::uint64_t> order(ranges.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint64_t a, std::uint64_t b) { return ranges[a].offset < ranges[b].offset; });
    std::vector<CoalescedRange> groups;
    for (const std::uint64_t i : order) {
        const auto& r = ranges[i];
        if (!groups.empty()) {
            auto& g = groups.back();
            const std::uint64_t end = g.start + g.length;
            // o > start + length + gap, computed without overflow.
            const bool far = r.offset > end && r.offset - end > max_gap;
            if (!far) {
                g.parts.push_back({i, r.offset - g.start, r.length});
                // The end saturates at 2^64-1 instead of wrapping, so a huge range can never
                // shrink the group.
                const std::uint64_t r_end = r.length > ~0ull - r.offset ? ~0ull : r.offset + r.length;
                // A range that lies inside the group leaves its length unchanged.
                if (r_end > end) g.length = r_end - g.start;
                continue;
            }
        }
        // Reached for the first range and for every far one: a new group starts at that range.
        CoalescedRange g;
        g.start = r.offset;
        g.length = r.length;
        g.parts.push_back({i, 0, r.length});
        groups.push_back(std::move(g));
    }
    return groups;
}

namespace {

// The signer writes into a scratch list, and its headers are appended only when it succeeds. On
// failure the caller gets the error and drops out.
std::optional<CloudError> signed_request(const CloudAuth& auth, const std::string& url, const char* method,
                                         HttpRequest& out) {
    out.method = method;
    out.url = url;
    Headers extra;
    if (auto e = auth.sign_request(url, method, extra)) return e;
    for (auto& h : extra) out.headers.push_back(std::move(h));
    return std::nullopt;
}

// The Range end is inclusive: offset 100, length 50 gives "bytes=100-149". Callers must pass
// length >= 1 and an end that fits 64 bits. max_body = length makes a longer reply fail with
// TooLarge.
HttpRequest range_request(const std::string& url, std::uint64_t offset, std::uint64_t length) {
    HttpRequest r;
    r.method = "GET";
    r.url = url;
    r.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1));
    r.max_body = length;
    return r;
}

// A URL that may not be sent: refused before signing or any request.
std::optional<CloudError> refuse_url(const std::string& url) {
    // A refused URL is reported as a network error carrying url_problem's text.
    if (auto problem = url_problem(url)) return CloudError::network(*problem);
    return std::nullopt;
}

// A range whose end does not fit 64 bits (a corrupt directory) is never sent.
std::optional<CloudError> check_range(std::uint64_t offset, std::uint64_t length, const std::string& url) {
    // The last byte offset+length-1 is tested against the maximum without forming the sum.
    // Example: offset 2^64-10 allows length 10 (last byte 2^64-1) but refuses length 11. Zero
    // length always passes.
    if (length > 0 && length - 1 > std::numeric_limits<std::uint64_t>::max() - offset)
        return CloudError::network("byte range " + std::to_string(offset) + "+" + std::to_string(length) +
                                   " lies beyond any file at " + url);
    return std::nullopt;
}

// The body of a range reply: 206 whose Content-Range names the range asked
// for (its end may fall short only where the file ends), never longer than
// the range.
CloudResult<std::string> range_body(HttpResult&& r, const std::string& url, std::uint64_t offset,
                                    std::uint64_t length) {
    // last is inclusive. The shown callers never pass a zero length here.
    const std::uint64_t last = offset + length - 1;
    const std::string asked = "bytes=" + std::to_string(offset) + "-" + std::to_string(last) + " of " + url;
    if (!r.ok()) {
        // TooLarge can only mean the body went past max_body, which is the length asked for.
        if (r.error().kind == TransportError::Kind::TooLarge)
            return CloudError::network("reply to " + asked + " is longer than the " + std::to_string(length) +
                                       " bytes asked for");
        return CloudError::http(r.error().message);
    }
    HttpResponse resp = std::move(r).value();
    if (resp.status == 206) {
        const auto header = resp.header("content-range");
        const auto cr = header ? parse_content_range(*header) : std::nullopt;
        if (!cr) return CloudError::network("206 reply to " + asked + " has no valid Content-Range");
        // Example: bytes 100-199 are asked of a 150-byte file. The reply "bytes 100-149/150" has
        // last 149 < 199 and complete 150 == 149+1, so it is accepted. An unknown total ("*")
        // never allows a short reply.
        const bool cut_at_end = cr->last < last && cr->complete && *cr->complete == cr->last + 1;
        // The start must match exactly, and the end may differ only in the cut-at-end case.
        if (cr->first != offset || (cr->last != last && !cut_at_end))
            return CloudError::network("reply to " + asked + " holds other bytes (Content-Range: " +
                                       (visible_ascii(*header) ? header->substr(0, 100) : std::string("unreadable")) + ")");
        // A body shorter than the Content-Range passes here. fetch_ranges checks its slices
        // against the body length.
        if (resp.body.size() > cr->last - cr->first + 1)
            return CloudError::network("reply to " + asked + " is longer than its Content-Range");
        return std::move(resp.body);
    }
    // A 2xx other than 206 (for instance, 200 with the whole file) or a 416 means the range was
    // not served. That is reported as range_not_supported; every other status becomes a network
    // error.
    if (resp.status == 416 || resp.is_success()) return CloudError::range_not_supported(url);
    return CloudError::network("HTTP " + resp.status_text() + " fetching " + url);
}

}  // namespace

// A reply with any status, even 404, still yields a HeadInfo read from its headers. Only transport
// failures become errors.
CloudResult<HeadInfo> HttpClient::head(const std::string& url, const CloudAuth& auth) const {
    const std::string u = normalize_url(url);
    if (auto e = refuse_url(u)) return *e;
    HttpRequest req;
    if (auto e = signed_request(auth, u, "HEAD", req)) return *e;
    auto r = execute_with_retry(req);
    if (!r.ok()) return CloudError::http(r.error().message);
    HeadInfo info;
    // A value with control or non-ASCII bytes is ignored and the default is kept. Any value
    // containing "bytes" sets accepts_ranges.
    if (auto v = r->header("accept-ranges"); v && visible_ascii(*v))
        info.accepts_ranges = v->find("bytes") != std::string::npos;
    if (auto v = r->header("content-length"); v && visible_ascii(*v)) info.content_length = parse_content_length(*v);
    return info;
}

CloudResult<std::string> HttpClient::fetch_range(const std::string& url, std::uint64_t offset, std::uint64_t length,
                                                 const CloudAuth& auth) const {
    // This returns before any URL check, because the header for zero length would read
    // "bytes=o-(o-1)".
    if (length == 0) return std::string();  // never send an empty or inverted Range
    const std::string u = normalize_url(url);
    if (auto e = refuse_url(u)) return *e;
    if (auto e = check_range(offset, length, u)) return *e;
    HttpRequest sig;
    // Only the URL and method reach the signer. Its headers are appended after Range on the real
    // request.
    if (auto e = signed_request(auth, u, "GET", sig)) return *e;
    HttpRequest req = range_request(u, offset, length);
    for (auto& h : sig.headers) req.headers.push_back(std::move(h));
    // A single request yields exactly one result, and the range flag goes to run.
    auto r = run({req}, options_.max_retries + 1, true);
    return range_body(std::move(r.front()), u, offset, length);
}

CloudResult<std::vector<std::string>> HttpClient::fetch_ranges_parallel(const std::string& url,
                                                                        const std::vector<ByteRange>& ranges,
                                                                        const CloudAuth& auth) const {
    // The URL is normalised and checked once for the batch, but every request is signed on its
    // own.
    const std::string u = normalize_url(url);
    if (auto e = refuse_url(u)) return *e;
    std::vector<HttpRequest> reqs;
    std::vector<std::size_t> which;  // request index -> range index
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        // No request is sent for a zero-length range, and its slot in out stays an empty string.
        if (ranges[i].length == 0) continue;
        // One unsendable range aborts the whole batch before anything is sent.
        if (auto e = check_range(ranges[i].offset, ranges[i].length, u)) return *e;
        HttpRequest sig;
        if (auto e = signed_request(auth, u, "GET", sig)) return *e;
        HttpRequest req = range_request(u, ranges[i].offset, ranges[i].length);
        for (auto& h : sig.headers) req.headers.push_back(std::move(h));
        reqs.push_back(std::move(req));
        which.push_back(i);
    }
    auto results = run(reqs, options_.max_retries + 1, true);
    std::vector<std::string> out(ranges.size());
    // Results line up with reqs, and which maps them back. Requests were built in input order, so
    // the first error met is the first failing range in input order.
    for (std::size_t k = 0; k < results.size(); ++k) {
        const ByteRange& asked = ranges[which[k]];
        auto body = range_body(std::move(results[k]), u, asked.offset, asked.length);
        if (!body.ok()) return body.error();
        out[which[k]] = std::move(body).value();
    }
    return out;
}

CloudResult<std::vector<std::string>> HttpClient::fetch_ranges(const std::string& url,
                                                               const std::vector<ByteRange>& ranges,
                                                               const CloudAuth& auth, std::uint64_t max_gap) const {
    // Every range is checked before coalescing, because coalescing saturates oversized ends
    // instead of reporting them.
    for (const auto& r : ranges)
        if (auto e = check_range(r.offset, r.length, normalize_url(url))) return *e;
    const auto groups = coalesce_ranges(ranges, max_gap);
    // Every group holds at least one part, so equal counts mean nothing merged. The originals are
    // then fetched directly, with no slicing.
    if (groups.size() == ranges.size()) return fetch_ranges_parallel(url, ranges, auth);
    std::vector<ByteRange> merged;
    merged.reserve(groups.size());
    for (const auto& g : groups) merged.push_back({g.start, g.length});
    // bodies[gi] is the body of groups[gi], because merged was built in group order.
    auto bodies = fetch_ranges_parallel(url, merged, auth);
    if (!bodies.ok()) return bodies.error();
    std::vector<std::string> out(ranges.size());
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        const std::string& body = bodies.value()[gi];
        for (const auto& p : groups[gi].parts) {
            // A group reply cut at the end of the file can be shorter than the group. Example:
            // group 0..250 returns 180 bytes, so the part at offset 200 fails here instead of
            // coming back short.
            if (p.offset > body.size() || p.length > body.size() - p.offset)
                return CloudError::network("short response: got " + std::to_string(body.size()) +
                                           " bytes for bytes=" + std::to_string(groups[gi].start) + "-" +
                                           std::to_string(groups[gi].start + groups[gi].length - 1) + " of " +
                                           normalize_url(url));
            // substr copies each part, so overlapping parts each get their own buffer.
            out[p.index] = body.substr(p.offset, p.length);
        }
    }
    return out;
}

}  // namespace olv::cloud
