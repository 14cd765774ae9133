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
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

namespace olv::cloud {

// ---- the pool ----------------------------------------------------------------

struct HttpClient::Pool {
    // Owned by the shared pool and freed only here, so every copy of an HttpClient drives the same
    // multi handle and connection cache.
    CURLM* multi = nullptr;
    std::mutex mutex;  // one call drives the multi handle at a time
    // Counts every attempt started by any call on this pool, retries included. It is atomic so
    // attempts() can read it without taking the mutex.
    std::atomic<std::uint64_t> attempts{0};
    ~Pool() {
        if (multi) curl_multi_cleanup(multi);
    }
};

namespace {

// Makes curl_global_init run once per process; its result is kept so every later create() reports
// the same failure.
std::once_flag g_curl_init;
CURLcode g_curl_init_code = CURLE_OK;

// One request being carried out, across its attempts.
struct Transfer {
    const HttpRequest* request = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    // Filled by libcurl with detail text for a failed attempt. It is cleared before each attempt
    // so stale text from an earlier one never shows.
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::uint32_t attempt = 0;  // attempts started
    // Defaults to the clock's epoch, so a transfer that has never failed is always due to start.
    std::chrono::steady_clock::time_point not_before{};
    bool active = false;
    bool done = false;
    bool range_request = false;
    bool aborted_on_status = false;
    bool too_large = false;           // the reply went past its bound
    std::uint64_t header_bytes = 0;   // of this attempt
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

// Returning a count other than len makes libcurl abort the transfer with a write error. run() then
// turns too_large into a TooLarge error.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    t->header_bytes += len;
    if (t->header_bytes > kMaxHeaderBytes) {
        t->too_large = true;
        return 0;  // a server sending headers without end
    }
    std::string_view line(data, len);
    // Each status line clears what came before, so after redirects only the final response's
    // headers and reason remain. For "HTTP/1.1 404 Not Found", the reason is the trimmed text
    // after the second space, "Not Found". A line with one space, such as "HTTP/2 200", leaves the
    // reason empty.
    if (line.size() >= 5 && line.compare(0, 5, "HTTP/") == 0) {
        // A new status line (redirect, 100-continue or the final response).
        t->response.headers.clear();
        t->response.reason.clear();
        const auto sp1 = line.find(' ');
        if (sp1 != std::string_view::npos) {
            const auto sp2 = line.find(' ', sp1 + 1);
            if (sp2 != std::string_view::npos) t->response.reason = std::string(trim_header(line.substr(sp2 + 1)));
        }
        return len;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        t->response.headers.emplace_back(ascii_lower(trim_header(line.substr(0, colon))),
                                         std::string(trim_header(line.substr(colon + 1))));
    }
    return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    // The status is already known when the first body bytes arrive, because headers come first.
    // Any code but 206 stops the transfer; run() still reports it as a normal response with that
    // status.
    if (t->range_request) {
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        // A server that ignores Range would send the whole file: stop reading.
        if (status != 206) {
            t->aborted_on_status = true;
            return 0;
        }
    }
    // Compares against the room left, so the subtraction cannot wrap. Example: max_body 1000, body
    // 900, chunk 200 leaves room 100; 200 > 100, so the chunk is dropped and the transfer is
    // stopped.
    if (len > t->request->max_body - std::min<std::uint64_t>(t->request->max_body, t->response.body.size())) {
        t->too_large = true;  // more than asked for: stop before keeping it
        return 0;
    }
    t->response.body.append(data, len);
    return len;
}

// Only four connection-level codes count as Connect. The message is libcurl's text for the code,
// followed by ": detail" when the error buffer holds something.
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

// Each attempt gets a fresh easy handle and clears every per-attempt field. Nothing from a failed
// attempt, such as partial body, headers or flags, carries into the next one.
bool setup_easy(Transfer& t, const HttpClientOptions& opts, CURLcode& err) {
    t.release();
    t.response = HttpResponse{};
    t.errbuf[0] = 0;
    t.aborted_on_status = false;
    t.too_large = false;
    t.header_bytes = 0;
    t.easy = curl_easy_init();
    if (!t.easy) {
        err = CURLE_OUT_OF_MEMORY;
        return false;
    }
    const HttpRequest& r = *t.request;
    CURL* e = t.easy;
    // Records the first failing setopt and skips the rest. The single check at the end then
    // reports that first error.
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
    // HEAD and GET use libcurl's own modes. Any other method except POST is sent under its own
    // name through CURLOPT_CUSTOMREQUEST.
    if (r.method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (r.method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else {
        if (r.method != "POST") set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    if (r.body) {
        // Setting POSTFIELDS switches libcurl to POST, so a GET or HEAD carrying a body has its
        // method name restored.
        if (r.method == "GET" || r.method == "HEAD") set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
        set(CURLOPT_POSTFIELDS, r.body->data());
    } else if (r.method == "POST") {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        set(CURLOPT_POSTFIELDS, "");
    }
    for (const auto& [k, v] : r.headers) {
        // libcurl sends "Name;" as a header with an empty value, whereas "Name:" with nothing
        // after it would remove the header.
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

// Examples: attempt 2 waits 100 ms, attempt 3 waits 200 ms, attempt 4 waits 400 ms. The shift
// stops at 20, so the longest wait is 100 ms * 2^20.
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
    // Keeps at most 64 idle connections cached and lets HTTP/2 requests share one connection.
    curl_multi_setopt(pool->multi, CURLMOPT_MAXCONNECTS, 64L);
    curl_multi_setopt(pool->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    return HttpClient(std::move(pool), options);
}

std::uint64_t HttpClient::attempts() const { return pool_->attempts.load(); }

std::vector<HttpResult> HttpClient::run(const std::vector<HttpRequest>& requests, std::uint32_t max_attempts,
                                        bool range_requests) const {
    using clock = std::chrono::steady_clock;
    // Sized once and never grown. The Transfer addresses handed to libcurl as callback and private
    // data therefore stay valid for the whole call.
    std::vector<Transfer> transfers(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        transfers[i].request = &requests[i];
        transfers[i].range_request = range_requests;
    }
    // Held until run returns, so calls on clients sharing this pool wait for each other rather
    // than driving the multi handle together.
    std::lock_guard<std::mutex> lock(pool_->mutex);
    CURLM* multi = pool_->multi;
    std::size_t remaining = transfers.size();

    // finish is the only place that lowers remaining, so the loop ends exactly when every transfer
    // has a result.
    auto finish = [&](Transfer& t, HttpResult r) {
        t.result.emplace(std::move(r));
        t.done = true;
        --remaining;
    };
    auto start = [&](Transfer& t) {
        // A rejected URL ends the transfer at once, before counting an attempt or creating a
        // handle.
        if (auto problem = url_problem(t.request->url)) {
            finish(t, TransportError{TransportError::Kind::BadUrl, *problem});
            return;
        }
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
        // A transfer that is neither done nor active is waiting out a back-off. It restarts once
        // its not_before has passed; otherwise its start time bounds the wait.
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
            // Recovers the Transfer set through CURLOPT_PRIVATE in setup_easy.
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
            const CURLcode code = msg->data.result;
            curl_multi_remove_handle(multi, msg->easy_handle);
            t->active = false;
            // A range reply that was cut short because its status was not 206 is returned as a
            // response, with the status and whatever body was kept.
            if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t->aborted_on_status)) {
                long status = 0;
                curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
                t->response.status = status;
                // A known status replaces the parsed reason with the canonical text. This also
                // fills in the reason for HTTP/2, which sends none.
                const char* canon = canonical_reason(status);
                if (*canon) t->response.reason = canon;
                HttpResponse resp = std::move(t->response);
                finish(*t, std::move(resp));
                t->release();
                continue;
            }
            TransportError e = transport_error(code, t->errbuf);
            if (t->too_large) {
                e.kind = TransportError::Kind::TooLarge;
                e.message = t->header_bytes > kMaxHeaderBytes
                                ? "reply headers larger than " + std::to_string(kMaxHeaderBytes) + " bytes"
                                : "reply body larger than " + std::to_string(t->request->max_body) + " bytes";
            }
            t->release();
            // The delay is chosen by the number of the attempt that will come next. After a first
            // failure, backoff_before(2) gives 100 ms. With max_attempts 1, as in send(), a
            // failure is always final.
            if (e.retryable() && t->attempt < max_attempts) {
                t->not_before = clock::now() + backoff_before(t->attempt + 1);
            } else {
                finish(*t, std::move(e));
            }
        }
        // Skips the wait once the last result has come in.
        if (remaining == 0) break;
        for (const auto& t : transfers)
            if (!t.done && !t.active) next_start = std::min(next_start, t.not_before);
        // Wait for socket activity, libcurl's own timers or the next retry.
        long curl_timeout = -1;
        curl_multi_timeout(multi, &curl_timeout);
        long wait_ms = 100;  // and look for a stop request at least this often
        // A libcurl timeout of 0 means work is due now. wait_ms then becomes 0, and the loop goes
        // round again without waiting.
        if (curl_timeout >= 0) wait_ms = std::min(wait_ms, curl_timeout);
        if (next_start != clock::time_point::max()) {
            const auto d =
                std::chrono::duration_cast<std::chrono::milliseconds>(next_start - clock::now()).count() + 1;
            wait_ms = std::min<long>(wait_ms, std::max<long>(0, static_cast<long>(d)));
        }
        // With no transfer in flight, a plain sleep covers the wait until the next back-off ends.
        if (running == 0 && next_start != clock::time_point::max()) {
            // Nothing in flight: only back-off waits remain.
            std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        } else if (wait_ms > 0) {
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
        }
    }
    std::vector<HttpResult> out;
    out.reserve(transfers.size());
    // Results come out in the same order as the requests, whatever order the transfers finished
    // in.
    for (auto& t : transfers) out.push_back(std::move(*t.result));
    return out;
}

HttpResult HttpClient::send(const HttpRequest& request) const {
    return std::move(run({request}, 1, false).front());
}

HttpResult HttpClient::execute_with_retry(const HttpRequest& request) const {
    // Allows one first attempt plus max_retries retries; for example, max_retries 3 gives up to 4
    // attempts.
    return std::move(run({request}, options_.max_retries + 1, false).front());
}

std::vector<HttpResult> HttpClient::execute_all_with_retry(const std::vector<HttpRequest>& requests) const {
    // Runs the whole batch in one pass, so one transfer's back-off does not delay the others.
    return run(requests, options_.max_retries + 1, false);
}

}  // namespace olv::cloud
