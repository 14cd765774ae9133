// HTTP client of the cloud component: a pooled libcurl client with a retry
// policy, plus the byte-range helpers the COG reader is built on.
//
// Generic requests: HttpClient::send (one attempt), execute_with_retry (the
// retry policy below) and execute_all_with_retry (several requests at the same
// time on one libcurl multi handle, each with its own retries). Any method,
// URL, headers and optional body, so JSON GET/POST goes through the same path.
//
// Retry policy: at most max_retries + 1 attempts; before attempt k >= 2 wait
// 100 ms * 2^(k-2) (100, 200, 400 ms). Only timeouts and failures to
// establish the connection are retried; any HTTP status ends the loop.
//
// Replies are bounded: a body longer than the request's `max_body` (the
// range asked for, or kMaxReplyBytes) and reply headers beyond
// kMaxHeaderBytes end the transfer with a TooLarge error, so a server
// cannot grow the process by sending without end. A URL holding a control
// character (NUL included) is refused before anything is sent.
//
// Range helpers: head, fetch_range, fetch_ranges_parallel, fetch_ranges
// (coalescing nearby ranges with coalesce_ranges first). Every URL passes
// through normalize_url (s3://bucket/key -> virtual-hosted HTTPS) and every
// request through the CloudAuth signer.
//
// Transport settings: up to 64 idle connections kept, idle connections closed
// after 60 s, TCP keep-alive every 30 s, TCP no-delay, HTTP/2 over TLS when
// the server offers it (concurrent requests to one host are multiplexed), a
// per-attempt time limit covering connect to end of body. Only http and https
// URLs are accepted (also on redirects), so no other scheme can reach local
// files or other services. Copies of a client share its pool; a client may be
// used from several threads, its calls then run one after another.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/transport/auth.hpp"
#include "cloud/error.hpp"

namespace olv::cloud {

// Largest reply body kept for a request without a smaller bound (a STAC
// page, a signing reply), and largest total of reply headers.
inline constexpr std::uint64_t kMaxReplyBytes = std::uint64_t(64) << 20;
inline constexpr std::uint64_t kMaxHeaderBytes = std::uint64_t(1) << 20;

struct HttpRequest {
    std::string method = "GET";  // "GET", "HEAD", "POST", ...
    std::string url;
    Headers headers;                  // sent in order
    std::optional<std::string> body;  // request body (POST/PUT)
    std::uint64_t max_body = kMaxReplyBytes;  // longer reply bodies fail with TooLarge
};

struct HttpResponse {
    long status = 0;
    std::string reason;  // canonical reason phrase of the status ("Not Found"), else the server's
    Headers headers;     // of the final response; names lower-cased, in arrival order
    std::string body;

    // First header with this name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
    // "404 Not Found": the status code and its reason phrase.
    std::string status_text() const;
    bool is_success() const { return status >= 200 && status < 300; }
};

// A failure below HTTP: no response was received.
struct TransportError {
    // TooLarge: the reply went past its bound; BadUrl: refused before sending.
    enum class Kind { Timeout, Connect, TooLarge, BadUrl, Other };
    Kind kind = Kind::Other;
    std::string message;  // libcurl's text with its detail
    bool retryable() const { return kind == Kind::Timeout || kind == Kind::Connect; }
};

using HttpResult = Result<HttpResponse, TransportError>;

struct HttpClientOptions {
    std::chrono::milliseconds timeout{30000};  // per attempt, connect to end of body
    std::uint32_t max_retries = 3;             // retries after the first attempt
};

// (offset, length) of a byte range.
struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct CoalescedRange {
    struct Part {
        std::uint64_t index;   // position in the input list
        std::uint64_t offset;  // relative to start
        std::uint64_t length;
    };
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::vector<Part> parts;
};

struct HeadInfo {
    bool accepts_ranges = false;
    std::optional<std::uint64_t> content_length;
};

// Host of the public S3 endpoint used by the s3:// rewrite.
inline constexpr const char* kS3Host = "s3.amazonaws.com";

// s3://bucket/key -> https://bucket.<S3 host>/key; everything else unchanged.
std::string normalize_url(const std::string& url);

// Why a URL is refused before any request ("URL contains the control
// character 0x00 at byte 12"), or nothing when it may be sent.
std::optional<std::string> url_problem(std::string_view url);

// Merges ranges whose gap to the running group is at most max_gap bytes.
std::vector<CoalescedRange> coalesce_ranges(const std::vector<ByteRange>& ranges, std::uint64_t max_gap);

// The canonical reason phrase of a status code, or "" when there is none.
const char* canonical_reason(long status);

// Parses a header value as an unsigned decimal with an optional leading '+';
// nothing for any other text or on overflow.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// "bytes first-last/complete" (complete may be "*"); nothing for any other text.
struct ContentRange {
    std::uint64_t first = 0, last = 0;
    std::optional<std::uint64_t> complete;
};
std::optional<ContentRange> parse_content_range(std::string_view value);

// Retry-After as a wait: delay seconds or an HTTP date (`now` is the current
// time in seconds since the epoch), capped at `cap`; nothing when absent or
// unreadable. A date in the past is a wait of 0.
inline constexpr std::chrono::seconds kMaxRetryAfter{60};
std::optional<std::chrono::milliseconds> parse_retry_after(std::string_view value, std::int64_t now,
                                                           std::chrono::seconds cap = kMaxRetryAfter);

// Header text helpers of the client.
bool visible_ascii(std::string_view s);
std::string ascii_lower(std::string_view s);
std::string_view trim_header(std::string_view s);

class HttpClient {
public:
    // Builds the transport; fails with Http when libcurl cannot be set up.
    static CloudResult<HttpClient> create(const HttpClientOptions& options = {});

    const HttpClientOptions& options() const { return options_; }

    // One attempt, no retry.
    HttpResult send(const HttpRequest& request) const;
    // The retry policy.
    HttpResult execute_with_retry(const HttpRequest& request) const;
    // All requests at once, each under the retry policy; results in input order.
    std::vector<HttpResult> execute_all_with_retry(const std::vector<HttpRequest>& requests) const;

    // HEAD probe: accepts-ranges and content length (status not examined).
    CloudResult<HeadInfo> head(const std::string& url, const CloudAuth& auth) const;
    // GET bytes [offset, offset + length) with a Range header; 206 only.
    CloudResult<std::string> fetch_range(const std::string& url, std::uint64_t offset, std::uint64_t length,
                                         const CloudAuth& auth) const;
    // All ranges concurrently; one buffer per range in input order, or the
    // error of the first failing range in input order.
    CloudResult<std::vector<std::string>> fetch_ranges_parallel(const std::string& url,
                                                                const std::vector<ByteRange>& ranges,
                                                                const CloudAuth& auth) const;
    // Coalesces with max_gap, fetches the groups concurrently and slices them
    // back into one buffer per input range (input order).
    CloudResult<std::vector<std::string>> fetch_ranges(const std::string& url, const std::vector<ByteRange>& ranges,
                                                       const CloudAuth& auth, std::uint64_t max_gap = 4096) const;

    // Number of transfer attempts made by this client (and its copies).
    std::uint64_t attempts() const;

    struct Pool;

private:
    HttpClient(std::shared_ptr<Pool> pool, HttpClientOptions options)
        : pool_(std::move(pool)), options_(options) {}
    std::vector<HttpResult> run(const std::vector<HttpRequest>& requests, std::uint32_t max_attempts,
                                bool range_requests) const;
    CloudResult<HttpResponse> range_get(const std::string& url, std::uint64_t offset, std::uint64_t length,
                                        const CloudAuth& auth) const;

    std::shared_ptr<Pool> pool_;
    HttpClientOptions options_;
};

}  // namespace olv::cloud
