// A tiny HTTP/1.1 server on 127.0.0.1 for the C++ tests of the cloud client.
//
//   LoopbackHttp server([](const LoopbackHttp::Request& r) { return LoopbackHttp::Response{200, "OK", "{}"}; });
//   server.url("/path")  ->  "http://127.0.0.1:<port>/path"
//
// One thread accepts connections and serves them one at a time with
// keep-alive; every request is logged (method, target, body) before the
// handler runs. Content-Length bodies only; no chunked encoding, no TLS.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackHttp {
public:
    // One parsed request as logged; at is taken once the header block has fully arrived.
    struct Request {
        std::string method;
        std::string target;  // path and query as sent
        std::string body;
        std::chrono::steady_clock::time_point at;
    };
    struct Response {
        int status = 200;
        std::string reason = "OK";
        std::string body;
        std::string content_type = "application/json";
        // Inserted verbatim between the Content-Type and Content-Length lines.
        std::string headers;  // further header lines, each ended by "\r\n"
    };
    using Handler = std::function<Response(const Request&)>;

    // Port 0 lets the kernel pick a free port, read back by getsockname; the thread starts last so
    // it already sees listen_fd_ and port_ set.
    explicit LoopbackHttp(Handler h) : handler_(std::move(h)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Setting stop_ makes every wait_readable loop return false at its next 50 ms check, which
    // ends both serve and an idle keep-alive connection, so join can return; the socket is closed
    // only after the thread has stopped using it.
    ~LoopbackHttp() {
        stop_ = true;
        thread_.join();
        ::close(listen_fd_);
    }
    // Not copyable: the server thread holds this.
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return base() + path; }

    // Returns a copy taken under the lock, so callers can read it while the server thread keeps
    // appending.
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return log_.size();
    }

private:
    // Polls in 50 ms slices so stop_ is rechecked; true once data or a pending connection is
    // ready, false on stop or a poll error.
    bool wait_readable(int fd) const {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, 50);
            if (r > 0) return true;
            if (r < 0) return false;
        }
        return false;
    }

    // Connections are served one after another: a second client waits in the listen backlog until
    // the current one closes.
    void serve() {
        while (wait_readable(listen_fd_)) {
            const int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) continue;
            connection(fd);
            ::close(fd);
        }
    }

    // Loops for keep-alive; buf can already hold the start of the next request, which is why
    // leftover bytes are kept rather than dropped.
    void connection(int fd) {
        std::string buf;
        while (true) {
            std::size_t head_end;
            while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
                if (!read_more(fd, buf)) return;
            }
            Request req;
            req.at = std::chrono::steady_clock::now();
            const std::string head = buf.substr(0, head_end);
            // Example: the request line "GET /a?b HTTP/1.1" gives method "GET" and target "/a?b".
            const auto sp1 = head.find(' ');
            const auto sp2 = head.find(' ', sp1 + 1);
            req.method = head.substr(0, sp1);
            req.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
            std::size_t length = 0;
            // Starting at the first CRLF skips the request line; each pass takes the text between
            // one CRLF and the next, and the last header runs to the end of the head.
            for (std::size_t pos = head.find("\r\n"); pos != std::string::npos; pos = head.find("\r\n", pos + 2)) {
                std::string line = head.substr(pos + 2, head.find("\r\n", pos + 2) - pos - 2);
                // Lower-cases only the header name up to the colon, so Content-Length matches in
                // any letter case while the value stays as sent.
                for (std::size_t i = 0; i < line.size() && line[i] != ':'; ++i) line[i] = static_cast<char>(std::tolower(line[i]));
                // stoul skips the space after the colon; without this header length stays 0 and
                // the body is empty.
                if (line.rfind("content-length:", 0) == 0) length = std::stoul(line.substr(15));
            }
            buf.erase(0, head_end + 4);
            // Waits until the whole body is buffered; a closed or stopped connection abandons the
            // request before it is logged.
            while (buf.size() < length)
                if (!read_more(fd, buf)) return;
            req.body = buf.substr(0, length);
            buf.erase(0, length);
            {
                std::lock_guard lock(mutex_);
                log_.push_back(req);
            }
            // The handler runs outside the lock, so it may itself call count or requests.
            const Response resp = handler_(req);
            std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + resp.reason + "\r\n" +
                              "Content-Type: " + resp.content_type + "\r\n" + resp.headers +
                              "Content-Length: " + std::to_string(resp.body.size()) + "\r\n\r\n" + resp.body;
            std::size_t sent = 0;
            while (sent < out.size()) {
                // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE; any failed send
                // drops the connection.
                const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) return;
                sent += static_cast<std::size_t>(n);
            }
        }
    }

    // Appends whatever one recv returns, up to 64 KiB; false on stop, poll error, end of stream or
    // recv error, each of which ends the connection.
    bool read_more(int fd, std::string& buf) const {
        if (!wait_readable(fd)) return false;
        char tmp[65536];
        const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<std::size_t>(n));
        return true;
    }

    Handler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    // Atomic because the destructor writes it while the server thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards log_; mutable so the const accessors can lock it.
    mutable std::mutex mutex_;
    std::vector<Request> log_;
};

// A loopback port with nothing listening on it (connections are refused).
inline int refused_loopback_port() {
    // Binds to get a kernel-chosen loopback port, then closes the socket without listening, so
    // connecting to that port is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}
