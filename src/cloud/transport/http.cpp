// libcurl transport, retry loop and range helpers of the cloud HTTP client.
//
// All transfers of a client go through one libcurl multi handle (its
// connection cache is the pool). A call adds its transfers to the multi
// handle and drives it until every transfer has its final result; a transfer
// that failed with a retryable error is re-added once its back-off delay has
// passed, so the waits of one transfer never hold up the others of a batch.
#include "cloud/transport/http.hpp"

#include "core/interrupt.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

namespace olv::cloud {

// ---- small pure helpers ----------------------------------------------------

std::string normalize_url(const std::string& url) {
    static constexpr std::string_view kScheme = "s3://";
    if (url.compare(0, kScheme.size(), kScheme) != 0) return url;
    const auto slash = url.find('/', kScheme.size());
    if (slash == std::string::npos) return url;
    const std::string bucket = url.substr(kScheme.size(), slash - kScheme.size());
    const std::string key = url.substr(slash + 1);
    return "https://" + bucket + "." + kS3Host + "/" + key;
}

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
                const std::uint64_t r_end = r.length > ~0ull - r.offset ? ~0ull : r.offset + r.length;
                if (r_end > end) g.length = r_end - g.start;
                continue;
            }
        }
        CoalescedRange g;
        g.start = r.offset;
        g.length = r.length;
        g.parts.push_back({i, 0, r.length});
        groups.push_back(std::move(g));
    }
    return groups;
}

const char* canonical_reason(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

namespace {

bool visible_ascii(std::string_view s) {
    for (const unsigned char ch : s)
        if (!(ch == '\t' || (ch >= 0x20 && ch < 0x7f))) return false;
    return true;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view v) {
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (const char ch : v) {
        if (ch < '0' || ch > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(ch - '0');
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    const std::string want = lower(name);
    for (const auto& [k, v] : headers)
        if (k == want) return v;
    return std::nullopt;
}

std::string HttpResponse::status_text() const {
    std::string s = std::to_string(status);
    if (!reason.empty()) s += " " + reason;
    return s;
}

// ---- the pool ----------------------------------------------------------------

struct HttpClient::Pool {
    CURLM* multi = nullptr;
    std::mutex mutex;  // one call drives the multi handle at a time
    std::atomic<std::uint64_t> attempts{0};
    ~Pool() {
        if (multi) curl_multi_cleanup(multi);
    }
};

namespace {

std::once_flag g_curl_init;
CURLcode g_curl_init_code = CURLE_OK;

// One request being carried out, across its attempts.
struct Transfer {
    const HttpRequest* request = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::uint32_t attempt = 0;  // attempts started
    std::chrono::steady_clock::time_point not_before{};
    bool active = false;
    bool done = false;
    bool range_request = false;
    bool aborted_on_status = false;
    HttpResponse response;
    std::optional<HttpResult> result;

    ~Transfer() { release(); }
    void release() {
        if (easy) curl_easy_cleanup(easy);
        easy = nullptr;
        if (headers) curl_slist_free_all(headers);
        headers = nullptr;
    }
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    std::string_view line(data, len);
    if (line.size() >= 5 && line.compare(0, 5, "HTTP/") == 0) {
        // A new status line (redirect, 100-continue or the final response).
        t->response.headers.clear();
        t->response.reason.clear();
        const auto sp1 = line.find(' ');
        if (sp1 != std::string_view::npos) {
            const auto sp2 = line.find(' ', sp1 + 1);
            if (sp2 != std::string_view::npos) t->response.reason = std::string(trim(line.substr(sp2 + 1)));
        }
        return len;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        t->response.headers.emplace_back(lower(trim(line.substr(0, colon))),
                                         std::string(trim(line.substr(colon + 1))));
    }
    return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    if (t->range_request) {
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        // A server that ignores Range would send the whole file: stop reading.
        if (status != 206) {
            t->aborted_on_status = true;
            return 0;
        }
    }
    t->response.body.append(data, len);
    return len;
}

TransportError transport_error(CURLcode code, const char* detail) {
    TransportError e;
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            e.kind = TransportError::Kind::Timeout;
            break;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SSL_CONNECT_ERROR:
            e.kind = TransportError::Kind::Connect;
            break;
        default:
            e.kind = TransportError::Kind::Other;
    }
    e.message = curl_easy_strerror(code);
    if (detail && *detail) e.message += std::string(": ") + detail;
    return e;
}

bool setup_easy(Transfer& t, const HttpClientOptions& opts, CURLcode& err) {
    t.release();
    t.response = HttpResponse{};
    t.errbuf[0] = 0;
    t.aborted_on_status = false;
    t.easy = curl_easy_init();
    if (!t.easy) {
        err = CURLE_OUT_OF_MEMORY;
        return false;
    }
    const HttpRequest& r = *t.request;
    CURL* e = t.easy;
    auto set = [&](CURLoption o, auto v) {
        if (err == CURLE_OK) err = curl_easy_setopt(e, o, v);
    };
    err = CURLE_OK;
    set(CURLOPT_URL, r.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, opts.timeout.count())));
    set(CURLOPT_TCP_NODELAY, 1L);
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, 30L);
    set(CURLOPT_TCP_KEEPINTVL, 30L);
    set(CURLOPT_MAXAGE_CONN, 60L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Over TLS, wait for ALPN to tell whether a connection multiplexes (HTTP/2)
    // before opening more; plain http never multiplexes, so never wait there.
    if (r.url.compare(0, 8, "https://") == 0) set(CURLOPT_PIPEWAIT, 1L);
    set(CURLOPT_ERRORBUFFER, t.errbuf);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    set(CURLOPT_PRIVATE, static_cast<void*>(&t));
    if (r.method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (r.method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else {
        if (r.method != "POST") set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    if (r.body) {
        if (r.method == "GET" || r.method == "HEAD") set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
        set(CURLOPT_POSTFIELDS, r.body->data());
    } else if (r.method == "POST") {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        set(CURLOPT_POSTFIELDS, "");
    }
    for (const auto& [k, v] : r.headers) {
        const std::string line = v.empty() ? k + ";" : k + ": " + v;
        curl_slist* next = curl_slist_append(t.headers, line.c_str());
        if (!next) {
            err = CURLE_OUT_OF_MEMORY;
            return false;
        }
        t.headers = next;
    }
    // libcurl's own additions that an object store or a JSON API does not expect.
    for (const char* line : {"Expect:"}) {
        curl_slist* next = curl_slist_append(t.headers, line);
        if (next) t.headers = next;
    }
    set(CURLOPT_HTTPHEADER, t.headers);
    return err == CURLE_OK;
}

std::chrono::milliseconds backoff_before(std::uint32_t attempt) {
    // attempt k (1-based) waits 100 ms * 2^(k-2) for k >= 2.
    if (attempt < 2) return std::chrono::milliseconds(0);
    const std::uint32_t shift = std::min<std::uint32_t>(attempt - 2, 20);
    return std::chrono::milliseconds(100LL << shift);
}

}  // namespace

CloudResult<HttpClient> HttpClient::create(const HttpClientOptions& options) {
    std::call_once(g_curl_init, [] { g_curl_init_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (g_curl_init_code != CURLE_OK)
        return CloudError::http(std::string("failed to initialise libcurl: ") + curl_easy_strerror(g_curl_init_code));
    auto pool = std::make_shared<Pool>();
    pool->multi = curl_multi_init();
    if (!pool->multi) return CloudError::http("failed to create the libcurl multi handle");
    curl_multi_setopt(pool->multi, CURLMOPT_MAXCONNECTS, 64L);
    curl_multi_setopt(pool->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    return HttpClient(std::move(pool), options);
}

std::uint64_t HttpClient::attempts() const { return pool_->attempts.load(); }

std::vector<HttpResult> HttpClient::run(const std::vector<HttpRequest>& requests, std::uint32_t max_attempts,
                                        bool range_requests) const {
    using clock = std::chrono::steady_clock;
    std::vector<Transfer> transfers(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        transfers[i].request = &requests[i];
        transfers[i].range_request = range_requests;
    }
    std::lock_guard<std::mutex> lock(pool_->mutex);
    CURLM* multi = pool_->multi;
    std::size_t remaining = transfers.size();

    auto finish = [&](Transfer& t, HttpResult r) {
        t.result.emplace(std::move(r));
        t.done = true;
        --remaining;
    };
    auto start = [&](Transfer& t) {
        ++t.attempt;
        pool_->attempts.fetch_add(1);
        CURLcode err = CURLE_OK;
        if (!setup_easy(t, options_, err)) {
            finish(t, transport_error(err, t.errbuf));
            t.release();
            return;
        }
        const CURLMcode m = curl_multi_add_handle(multi, t.easy);
        if (m != CURLM_OK) {
            finish(t, TransportError{TransportError::Kind::Other, curl_multi_strerror(m)});
            t.release();
            return;
        }
        t.active = true;
    };

    for (auto& t : transfers) start(t);
    while (remaining > 0) {
        check_interrupt();  // a stop unwinds: every easy handle is released by its Transfer
        const auto now = clock::now();
        auto next_start = clock::time_point::max();
        for (auto& t : transfers) {
            if (t.done || t.active) continue;
            if (t.not_before <= now) {
                start(t);
            } else {
                next_start = std::min(next_start, t.not_before);
            }
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
            const CURLcode code = msg->data.result;
            curl_multi_remove_handle(multi, msg->easy_handle);
            t->active = false;
            if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t->aborted_on_status)) {
                long status = 0;
                curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
                t->response.status = status;
                const char* canon = canonical_reason(status);
                if (*canon) t->response.reason = canon;
                HttpResponse resp = std::move(t->response);
                finish(*t, std::move(resp));
                t->release();
                continue;
            }
            TransportError e = transport_error(code, t->errbuf);
            t->release();
            if (e.retryable() && t->attempt < max_attempts) {
                t->not_before = clock::now() + backoff_before(t->attempt + 1);
            } else {
                finish(*t, std::move(e));
            }
        }
        if (remaining == 0) break;
        for (const auto& t : transfers)
            if (!t.done && !t.active) next_start = std::min(next_start, t.not_before);
        // Wait for socket activity, libcurl's own timers or the next retry.
        long curl_timeout = -1;
        curl_multi_timeout(multi, &curl_timeout);
        long wait_ms = 100;  // and look for a stop request at least this often
        if (curl_timeout >= 0) wait_ms = std::min(wait_ms, curl_timeout);
        if (next_start != clock::time_point::max()) {
            const auto d =
                std::chrono::duration_cast<std::chrono::milliseconds>(next_start - clock::now()).count() + 1;
            wait_ms = std::min<long>(wait_ms, std::max<long>(0, static_cast<long>(d)));
        }
        if (running == 0 && next_start != clock::time_point::max()) {
            // Nothing in flight: only back-off waits remain.
            std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        } else if (wait_ms > 0) {
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
        }
    }
    std::vector<HttpResult> out;
    out.reserve(transfers.size());
    for (auto& t : transfers) out.push_back(std::move(*t.result));
    return out;
}

HttpResult HttpClient::send(const HttpRequest& request) const {
    return std::move(run({request}, 1, false).front());
}

HttpResult HttpClient::execute_with_retry(const HttpRequest& request) const {
    return std::move(run({request}, options_.max_retries + 1, false).front());
}

std::vector<HttpResult> HttpClient::execute_all_with_retry(const std::vector<HttpRequest>& requests) const {
    return run(requests, options_.max_retries + 1, false);
}

// ---- range helpers -------------------------------------------------------------

namespace {

std::optional<CloudError> signed_request(const CloudAuth& auth, const std::string& url, const char* method,
                                         HttpRequest& out) {
    out.method = method;
    out.url = url;
    Headers extra;
    if (auto e = auth.sign_request(url, method, extra)) return e;
    for (auto& h : extra) out.headers.push_back(std::move(h));
    return std::nullopt;
}

HttpRequest range_request(const std::string& url, std::uint64_t offset, std::uint64_t length) {
    HttpRequest r;
    r.method = "GET";
    r.url = url;
    r.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1));
    return r;
}

// A range whose end does not fit 64 bits (a corrupt directory) is never sent.
std::optional<CloudError> check_range(std::uint64_t offset, std::uint64_t length, const std::string& url) {
    if (length > 0 && length - 1 > std::numeric_limits<std::uint64_t>::max() - offset)
        return CloudError::network("byte range " + std::to_string(offset) + "+" + std::to_string(length) +
                                   " lies beyond any file at " + url);
    return std::nullopt;
}

CloudResult<std::string> range_body(HttpResult&& r, const std::string& url) {
    if (!r.ok()) return CloudError::http(r.error().message);
    HttpResponse resp = std::move(r).value();
    if (resp.status == 206) return std::move(resp.body);
    if (resp.status == 416 || resp.is_success()) return CloudError::range_not_supported(url);
    return CloudError::network("HTTP " + resp.status_text() + " fetching " + url);
}

}  // namespace

CloudResult<HeadInfo> HttpClient::head(const std::string& url, const CloudAuth& auth) const {
    const std::string u = normalize_url(url);
    HttpRequest req;
    if (auto e = signed_request(auth, u, "HEAD", req)) return *e;
    auto r = execute_with_retry(req);
    if (!r.ok()) return CloudError::http(r.error().message);
    HeadInfo info;
    if (auto v = r->header("accept-ranges"); v && visible_ascii(*v))
        info.accepts_ranges = v->find("bytes") != std::string::npos;
    if (auto v = r->header("content-length"); v && visible_ascii(*v)) info.content_length = parse_content_length(*v);
    return info;
}

CloudResult<std::string> HttpClient::fetch_range(const std::string& url, std::uint64_t offset, std::uint64_t length,
                                                 const CloudAuth& auth) const {
    if (length == 0) return std::string();  // never send an empty or inverted Range
    const std::string u = normalize_url(url);
    if (auto e = check_range(offset, length, u)) return *e;
    HttpRequest sig;
    if (auto e = signed_request(auth, u, "GET", sig)) return *e;
    HttpRequest req = range_request(u, offset, length);
    for (auto& h : sig.headers) req.headers.push_back(std::move(h));
    auto r = run({req}, options_.max_retries + 1, true);
    return range_body(std::move(r.front()), u);
}

CloudResult<std::vector<std::string>> HttpClient::fetch_ranges_parallel(const std::string& url,
                                                                        const std::vector<ByteRange>& ranges,
                                                                        const CloudAuth& auth) const {
    const std::string u = normalize_url(url);
    std::vector<HttpRequest> reqs;
    std::vector<std::size_t> which;  // request index -> range index
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (ranges[i].length == 0) continue;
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
    for (std::size_t k = 0; k < results.size(); ++k) {
        auto body = range_body(std::move(results[k]), u);
        if (!body.ok()) return body.error();
        out[which[k]] = std::move(body).value();
    }
    return out;
}

CloudResult<std::vector<std::string>> HttpClient::fetch_ranges(const std::string& url,
                                                               const std::vector<ByteRange>& ranges,
                                                               const CloudAuth& auth, std::uint64_t max_gap) const {
    for (const auto& r : ranges)
        if (auto e = check_range(r.offset, r.length, normalize_url(url))) return *e;
    const auto groups = coalesce_ranges(ranges, max_gap);
    if (groups.size() == ranges.size()) return fetch_ranges_parallel(url, ranges, auth);
    std::vector<ByteRange> merged;
    merged.reserve(groups.size());
    for (const auto& g : groups) merged.push_back({g.start, g.length});
    auto bodies = fetch_ranges_parallel(url, merged, auth);
    if (!bodies.ok()) return bodies.error();
    std::vector<std::string> out(ranges.size());
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        const std::string& body = bodies.value()[gi];
        for (const auto& p : groups[gi].parts) {
            if (p.offset > body.size() || p.length > body.size() - p.offset)
                return CloudError::network("short response: got " + std::to_string(body.size()) +
                                           " bytes for bytes=" + std::to_string(groups[gi].start) + "-" +
                                           std::to_string(groups[gi].start + groups[gi].length - 1) + " of " +
                                           normalize_url(url));
            out[p.index] = body.substr(p.offset, p.length);
        }
    }
    return out;
}

}  // namespace olv::cloud
