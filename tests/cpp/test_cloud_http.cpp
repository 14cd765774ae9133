// HTTP helpers that need no server: URL normalisation, coalescing, header
// value parsing, reason phrases, CloudError texts, and a refused connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "check.hpp"
#include "cloud/error.hpp"
#include "cloud/transport/http.hpp"

using namespace olv::cloud;

// Exercises the HTTP transport's pure helpers and the client paths that end without any remote
// server. The URL, range-coalescing, header-parsing and reason-phrase helpers are called directly
// with literal inputs and their exact outputs are checked. The client tests build an HttpClient
// from a timeout and a retry count, then check the result's error kind and message together with
// attempts(), which stays at zero when a request is refused before anything is sent. The last
// three tests run StallServer, a loopback listener that holds its first connections silent, to
// drive timeouts and retries against a live socket.
TEST(s3_urls_become_virtual_hosted_https) {
    CHECK_EQ(normalize_url("s3://my-bucket/path/to/file.tif"),
             std::string("https://my-bucket.s3.amazonaws.com/path/to/file.tif"));
    // A bucket with no object path is left exactly as given rather than rewritten.
    CHECK_EQ(normalize_url("s3://my-bucket"), std::string("s3://my-bucket"));
    // The scheme match is case-sensitive: an upper-case S3 scheme passes through unchanged.
    CHECK_EQ(normalize_url("S3://my-bucket/a.tif"), std::string("S3://my-bucket/a.tif"));
    CHECK_EQ(normalize_url("http://127.0.0.1:8/a.tif"), std::string("http://127.0.0.1:8/a.tif"));
}

TEST(coalescing_merges_within_gap_in_offset_order) {
    // Inputs are {offset, length} pairs and the gap limit is 4096. Sorted by offset they cover
    // 0-100, 100-150 and 3000-3100. The gaps of 0 and 2850 are both within the limit, so one group
    // spans 0 to 3100. Each part keeps its input index, so the order of the parts is 0, 2, 1.
    auto g = coalesce_ranges({{0, 100}, {3000, 100}, {100, 50}}, 4096);
    CHECK_EQ(g.size(), 1u);
    CHECK_EQ(g[0].start, 0u);
    CHECK_EQ(g[0].length, 3100u);
    CHECK_EQ(g[0].parts.size(), 3u);
    CHECK_EQ(g[0].parts[0].index, 0u);
    CHECK_EQ(g[0].parts[1].index, 2u);
    CHECK_EQ(g[0].parts[1].offset, 100u);
    CHECK_EQ(g[0].parts[2].index, 1u);
    CHECK_EQ(g[0].parts[2].offset, 3000u);
}

TEST(coalescing_gap_boundary) {
    // The first range ends at 100, so a start of 4196 leaves a gap of exactly 4096, which still
    // merges: 4196 + 10 = 4206.
    auto a = coalesce_ranges({{0, 100}, {4196, 10}}, 4096);
    CHECK_EQ(a.size(), 1u);
    CHECK_EQ(a[0].length, 4206u);
    // A start of 4197 leaves a gap of 4097, one byte over the limit, so a second group begins
    // there.
    auto b = coalesce_ranges({{0, 100}, {4197, 10}}, 4096);
    CHECK_EQ(b.size(), 2u);
    CHECK_EQ(b[1].start, 4197u);
}

TEST(coalescing_contained_range_keeps_group_length) {
    // A range that lies inside an earlier one (10-30 within 0-1000) adds a part but leaves the
    // group end at the larger range's end.
    auto g = coalesce_ranges({{0, 1000}, {10, 20}}, 4096);
    CHECK_EQ(g.size(), 1u);
    CHECK_EQ(g[0].length, 1000u);
    CHECK_EQ(g[0].parts[1].offset, 10u);
}

TEST(coalescing_equal_offsets_keep_input_order_and_empty_input) {
    // Equal offsets keep their input order, and the group's length is the furthest end, 60 - 50 =
    // 10.
    auto g = coalesce_ranges({{50, 5}, {50, 10}}, 0);
    CHECK_EQ(g.size(), 1u);
    CHECK_EQ(g[0].parts[0].index, 0u);
    CHECK_EQ(g[0].parts[1].index, 1u);
    CHECK_EQ(g[0].length, 10u);
    CHECK(coalesce_ranges({}, 4096).empty());
    // No overflow near the top of the offset range.
    auto h = coalesce_ranges({{0, 1}, {~0ull - 10, 5}}, 4096);
    CHECK_EQ(h.size(), 2u);
}

TEST(content_length_parsing) {
    // Only decimal digits are accepted, with an optional leading plus that must be followed by at
    // least one digit.
    CHECK(parse_content_length("123") == std::optional<std::uint64_t>(123));
    CHECK(parse_content_length("+7") == std::optional<std::uint64_t>(7));
    CHECK(!parse_content_length("+"));
    CHECK(!parse_content_length(""));
    CHECK(!parse_content_length("-1"));
    CHECK(!parse_content_length("12a"));
    // 2^64 - 1 is the largest value accepted; one more overflows and yields nothing.
    CHECK(parse_content_length("18446744073709551615") == std::optional<std::uint64_t>(~0ull));
    CHECK(!parse_content_length("18446744073709551616"));
}

TEST(content_range_and_retry_after_parsing) {
    // The last byte is inclusive, so 0-65535 names 65536 bytes out of a complete length of 120000.
    auto cr = parse_content_range("bytes 0-65535/120000");
    CHECK(cr.has_value());
    if (cr) {
        CHECK_EQ(cr->first, 0u);
        CHECK_EQ(cr->last, 65535u);
        CHECK(cr->complete == std::optional<std::uint64_t>(120000));
    }
    // The unit is matched without regard to case, and a '*' total leaves the complete length
    // empty.
    cr = parse_content_range("Bytes 10-19/*");
    CHECK(cr && cr->first == 10u && cr->last == 19u && !cr->complete);
    // Rejected in turn: empty text, the unsatisfied form, last below first, last not below the
    // total, another unit, no total, and non-numeric fields.
    for (const char* bad : {"", "bytes */100", "bytes 5-4/100", "bytes 0-99/99", "items 0-1/2", "bytes 0-1", "bytes a-b/c"})
        CHECK(!parse_content_range(bad));
    // A fixed current time in Unix seconds makes the HTTP-date cases deterministic.
    const std::int64_t now = 1445412480;  // Wed, 21 Oct 2015 07:28:00 GMT
    CHECK(parse_retry_after("5", now) == std::optional<std::chrono::milliseconds>(5000));
    // 600 seconds would be 600000 ms; the result is capped at 60000 ms.
    CHECK(parse_retry_after("600", now) == std::optional<std::chrono::milliseconds>(60000));
    // A date 30 seconds after now gives 30000 ms.
    CHECK(parse_retry_after("Wed, 21 Oct 2015 07:28:30 GMT", now) == std::optional<std::chrono::milliseconds>(30000));
    // A date already in the past clamps to zero rather than turning negative.
    CHECK(parse_retry_after("Wed, 21 Oct 2015 07:00:00 GMT", now) == std::optional<std::chrono::milliseconds>(0));
    CHECK(!parse_retry_after("soon", now));
    CHECK(!parse_retry_after("-3", now));
}

TEST(urls_with_control_characters_are_refused_unsent) {
    // A space is not a control character, so this URL raises no problem.
    CHECK(!url_problem("https://h/a b"));
    CHECK_EQ(url_problem(std::string("http://h/a\0b", 12)).value_or(""),
             std::string("URL contains the control character 0x00 at byte 10"));
    CHECK_EQ(url_problem("http://h/\x7f").value_or(""), std::string("URL contains the control character 0x7f at byte 9"));
    auto client = HttpClient::create({std::chrono::milliseconds(1000), 0});
    auto r = client->head(std::string("http://127.0.0.1:9/x.tif\0.png", 30), NoAuth{});
    CHECK(!r.ok());
    if (!r.ok())
        CHECK_EQ(r.error().message(), std::string("network error: URL contains the control character 0x00 at byte 24"));
    // Refused before any connection, so no attempt is counted.
    CHECK_EQ(client->attempts(), 0u);
}

TEST(reason_phrases_and_status_text) {
    HttpResponse r;
    r.status = 404;
    // status_text joins the numeric status and the stored reason with one space.
    r.reason = canonical_reason(404);
    CHECK_EQ(r.status_text(), std::string("404 Not Found"));
    CHECK_EQ(std::string(canonical_reason(503)), std::string("Service Unavailable"));
    // A code with no canonical phrase gives an empty string, not a null pointer.
    CHECK_EQ(std::string(canonical_reason(799)), std::string(""));
}

TEST(cloud_error_texts) {
    // Each factory prefixes its own fixed text to the detail it is given.
    CHECK_EQ(CloudError::invalid_tiff("header too short").message(), std::string("invalid TIFF: header too short"));
    CHECK_EQ(CloudError::unsupported_compression(7).message(), std::string("unsupported compression: 7"));
    CHECK_EQ(CloudError::unsupported_data_type(64, 1).message(),
             std::string("unsupported data type: bits_per_sample=64, sample_format=1"));
    CHECK_EQ(CloudError::no_ifd_entries().message(), std::string("no IFD entries found in TIFF"));
    CHECK_EQ(CloudError::bbox_outside_raster().message(), std::string("bbox does not intersect raster extent"));
    CHECK_EQ(CloudError::range_not_supported("http://x/a").message(),
             std::string("server does not support Range requests for http://x/a"));
    CHECK_EQ(CloudError::network("x").message(), std::string("network error: x"));
    CHECK_EQ(CloudError::http("x").message(), std::string("HTTP error: x"));
    CHECK_EQ(CloudError::authentication("x").message(), std::string("authentication error: x"));
    CHECK_EQ(CloudError::decompression("x").message(), std::string("decompression failed: x"));
}

TEST(refused_connection_is_retried_with_backoff) {
    // Port 1 on loopback: nothing listens there, the connection is refused.
    auto client = HttpClient::create({std::chrono::milliseconds(2000), 3});
    CHECK(client.ok());
    const auto t0 = std::chrono::steady_clock::now();
    auto r = client->fetch_range("http://127.0.0.1:1/a.tif", 0, 10, NoAuth{});
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    CHECK(!r.ok());
    // A refused connection is reported under the Http kind, not Network.
    CHECK(r.error().kind() == CloudError::Kind::Http);
    // One first attempt plus three retries.
    CHECK_EQ(client->attempts(), 4u);
    CHECK(ms.count() >= 700);  // waits of 100, 200 and 400 ms between the attempts
}

TEST(only_http_schemes_are_accepted) {
    auto client = HttpClient::create({std::chrono::milliseconds(2000), 3});
    // A file URL is rejected with the Http kind.
    auto r = client->fetch_range("file:///etc/hostname", 0, 10, NoAuth{});
    CHECK(!r.ok());
    CHECK(r.error().kind() == CloudError::Kind::Http);
    // The rejected scheme still counts as one attempt, and it is not retried.
    CHECK_EQ(client->attempts(), 1u);
}

TEST(range_past_the_64_bit_end_is_refused_unsent) {
    auto client = HttpClient::create({});
    // An offset of 2^64 - 6 plus a length of 100 runs past 2^64, so the range is refused as a
    // network error before any connection.
    auto r = client->fetch_ranges("http://127.0.0.1:1/a.tif", {{~0ull - 5, 100}}, NoAuth{});
    CHECK(!r.ok());
    CHECK(r.error().kind() == CloudError::Kind::Network);
    CHECK_EQ(client->attempts(), 0u);
}

TEST(empty_range_sends_nothing) {
    auto client = HttpClient::create({});
    // A length of zero succeeds with empty bytes and sends no request.
    auto r = client->fetch_range("http://127.0.0.1:1/a.tif", 5, 0, NoAuth{});
    CHECK(r.ok());
    CHECK(r->empty());
    CHECK_EQ(client->attempts(), 0u);
}

namespace {

// A loopback server that leaves the first `stalls` connections unanswered
// for `stall_ms`, then answers 206 "hello" (the five bytes asked for). It stops by itself after
// `max_conns` connections or when destroyed.
class StallServer {
public:
    // Binding to port 0 lets the system pick a free loopback port, which getsockname then reads
    // back into port_.
    StallServer(int stalls, int stall_ms, int max_conns) : stalls_(stalls), stall_ms_(stall_ms) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 16);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // The acceptor polls in 50 ms slices so it sees stop_ between waits. Each connection gets
        // its own handler thread, so a stalled one never delays the next accept. The first stalls_
        // connections, counted in arrival order, are the stalled ones.
        thread_ = std::thread([this, max_conns] {
            std::vector<std::thread> handlers;
            for (int n = 0; n < max_conns && !stop_;) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                const int c = accept(fd_, nullptr, nullptr);
                if (c < 0) continue;
                const bool stall = n < stalls_;
                ++n;
                ++connections;
                handlers.emplace_back([this, c, stall] { serve(c, stall); });
            }
            // Joining every handler here makes the destructor's join also wait out any stall still
            // sleeping.
            for (auto& h : handlers) h.join();
        });
    }
    // stop_ is set before the join so the acceptor leaves its loop; the listening socket is closed
    // only after that thread has finished with it.
    ~StallServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/f.tif"; }
    // Atomic because the acceptor thread increments it while the test thread may read it.
    std::atomic<int> connections{0};

private:
    // Reads until the blank line that ends the headers, or until 2 s of silence, a close or an
    // error. Then it either sleeps without answering or sends one 206 response, and closes the
    // connection in both cases.
    void serve(int c, bool stall) {
        char buf[4096];
        std::string req;
        while (req.find("\r\n\r\n") == std::string::npos) {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0) break;
            const ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            req.append(buf, static_cast<std::size_t>(n));
        }
        if (stall) {
            std::this_thread::sleep_for(std::chrono::milliseconds(stall_ms_));
        } else {
            // The five bytes asked for, with the Content-Range that names them.
            const auto at = req.find("bytes=");
            // Takes the first offset from "bytes=N-"; for a request for 100-104 this gives "100"
            // and a range of 100 through 104. With no Range header it answers from 0.
            const std::string first = at == std::string::npos ? "0" : req.substr(at + 6, req.find('-', at) - at - 6);
            const std::string range = first + "-" + std::to_string(std::stoull(first) + 4);
            const std::string resp = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + range +
                                     "/1000000\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
            // MSG_NOSIGNAL keeps a client that has already hung up from raising SIGPIPE in the
            // test process.
            send(c, resp.data(), resp.size(), MSG_NOSIGNAL);
        }
        close(c);
    }
    int fd_ = -1;
    int port_ = 0;
    // Set once in the constructor and only read by the handler threads afterwards.
    int stalls_, stall_ms_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

TEST(stalled_attempt_times_out_and_is_retried) {
    // One stall of 800 ms against a 300 ms timeout: the first attempt times out and the retry gets
    // the answer, so there are two attempts.
    StallServer server(1, 800, 4);
    auto client = HttpClient::create({std::chrono::milliseconds(300), 3});
    auto r = client->fetch_range(server.url(), 0, 5, NoAuth{});
    CHECK(r.ok());
    if (r.ok()) CHECK_EQ(r.value(), std::string("hello"));
    CHECK_EQ(client->attempts(), 2u);
}

TEST(server_that_always_stalls_ends_after_four_timeouts) {
    // With 100 stalls every connection is held silent. Six connections is enough for four attempts
    // and still lets the acceptor finish.
    StallServer server(100, 500, 6);
    auto client = HttpClient::create({std::chrono::milliseconds(200), 3});
    const auto t0 = std::chrono::steady_clock::now();
    auto r = client->fetch_range(server.url(), 0, 5, NoAuth{});
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    CHECK(!r.ok());
    CHECK(r.error().kind() == CloudError::Kind::Http);
    // The timeout error carries "Timeout" in its message text.
    CHECK(r.error().message().find("Timeout") != std::string::npos);
    CHECK_EQ(client->attempts(), 4u);
    // Four 200 ms timeouts plus backoff waits of 100, 200 and 400 ms give at least 1500 ms.
    CHECK(ms.count() >= 4 * 200 + 700);
    CHECK(ms.count() < 10000);  // bounded: four attempts, never a hang
}

TEST(concurrent_ranges_retry_independently) {
    // The first connection stalls; the other ranges of the batch are answered meanwhile.
    StallServer server(1, 800, 8);
    auto client = HttpClient::create({std::chrono::milliseconds(300), 3});
    // Each of the three ranges is fetched on its own. The server always answers "hello", the five
    // bytes each range asks for.
    auto r = client->fetch_ranges_parallel(server.url(), {{0, 5}, {100, 5}, {200, 5}}, NoAuth{});
    CHECK(r.ok());
    if (r.ok()) {
        CHECK_EQ(r.value().size(), 3u);
        for (const auto& b : r.value()) CHECK_EQ(b, std::string("hello"));
    }
    // Three first attempts plus one retry for the connection that stalled.
    CHECK_EQ(client->attempts(), 4u);
}

int main() { return run_tests(); }
