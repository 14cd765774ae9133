// Text pieces of the HTTP client: URL rewriting and checking, reason
// phrases, and the parsers of the reply headers it reads (Content-Length,
// Content-Range, Retry-After).
#include "cloud/transport/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <limits>

namespace olv::cloud {

std::string normalize_url(const std::string& url) {
    static constexpr std::string_view kScheme = "s3://";
    // compare with position 0 and count 5 also works on strings shorter than the prefix: they
    // simply compare unequal and come back unchanged.
    if (url.compare(0, kScheme.size(), kScheme) != 0) return url;
    const auto slash = url.find('/', kScheme.size());
    if (slash == std::string::npos) return url;
    const std::string bucket = url.substr(kScheme.size(), slash - kScheme.size());
    const std::string key = url.substr(slash + 1);
    return "https://" + bucket + "." + kS3Host + "/" + key;
}

// Codes not in the table give an empty string, and status_text then prints the bare number. The
// results are string literals, so they stay valid for the whole run.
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

// Only the first offending byte is reported. C0 controls (below 0x20) and DEL (0x7f) are refused,
// while bytes of 0x80 and above pass. Example: a tab at byte 5 gives "URL contains the control
// character 0x09 at byte 5". Because string_view carries its own length, an embedded NUL is seen
// here instead of ending the text.
std::optional<std::string> url_problem(std::string_view url) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < url.size(); ++i) {
        // The cast to unsigned char keeps bytes above 0x7f from turning negative and matching ch <
        // 0x20.
        const auto ch = static_cast<unsigned char>(url[i]);
        if (ch < 0x20 || ch == 0x7f)
            return std::string("URL contains the control character 0x") + kHex[ch >> 4] + kHex[ch & 15] +
                   " at byte " + std::to_string(i);
    }
    return std::nullopt;
}

// A tab counts as visible. Any other control byte, and any byte of 0x80 or above, makes the text
// fail. An empty string passes.
bool visible_ascii(std::string_view s) {
    for (const unsigned char ch : s)
        if (!(ch == '\t' || (ch >= 0x20 && ch < 0x7f))) return false;
    return true;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    // tolower gets the byte as unsigned char because a negative char argument is undefined
    // behaviour. Non-letters are left as they are.
    for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

// The front is stripped only of spaces and tabs, the back also of CR and LF, so a raw header value
// with its line ending still trims to the bare value.
std::string_view trim_header(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

namespace {

// Digits only, with overflow detection.
std::optional<std::uint64_t> parse_digits(std::string_view v) {
    // Empty text is refused, so "" and a lone "+" never parse as 0.
    if (v.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (const char ch : v) {
        if (ch < '0' || ch > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(ch - '0');
        // The check runs before the multiply: n*10+d fits exactly when n <= (max-d)/10. Example:
        // for 18446744073709551615 the last step has d=5, bound 1844674407370955161, and is
        // accepted. For ...616, d=6 gives bound 1844674407370955160, which is below n, so it is
        // refused.
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view v) {
    // Only one leading '+' is dropped. Spaces or a minus sign still make parse_digits fail.
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    return parse_digits(v);
}


std::optional<ContentRange> parse_content_range(std::string_view v) {
    v = trim_header(v);
    constexpr std::string_view unit = "bytes ";
    // The unit is compared lower-cased, so "Bytes 0-9/10" is read, but "bytes=0-9/10" is not.
    if (v.size() < unit.size() || ascii_lower(v.substr(0, unit.size())) != unit) return std::nullopt;
    v = trim_header(v.substr(unit.size()));
    const auto dash = v.find('-'), slash = v.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    const auto first = parse_digits(v.substr(0, dash));
    const auto last = parse_digits(v.substr(dash + 1, slash - dash - 1));
    // parse_digits refuses spaces, so "100 - 199" fails, and a last below first is an inverted
    // range.
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange r{*first, *last, std::nullopt};
    const std::string_view complete = v.substr(slash + 1);
    if (complete != "*") {
        r.complete = parse_digits(complete);
        // last is zero-based, so the total must be above it: bytes 0-99/100 passes, while 0-99/99
        // is refused.
        if (!r.complete || *r.complete <= *last) return std::nullopt;
    }
    return r;
}

// Worked values: "120" with the default 60 s cap gives 60000 ms, and a date 30 s after now gives
// 30000 ms.
std::optional<std::chrono::milliseconds> parse_retry_after(std::string_view v, std::int64_t now,
                                                           std::chrono::seconds cap) {
    v = trim_header(v);
    // Text with control or non-ASCII bytes is refused before it can reach curl_getdate.
    if (v.empty() || !visible_ascii(v)) return std::nullopt;
    std::int64_t seconds = 0;
    if (const auto n = parse_digits(v)) {
        // The comparison happens in uint64 before narrowing, so a large delay cannot wrap to a
        // negative int64.
        seconds = *n > std::uint64_t(cap.count()) ? cap.count() : static_cast<std::int64_t>(*n);
    } else {
        const std::string text(v);
        // The copy provides the NUL-terminated string that curl_getdate needs. A negative result
        // means the date could not be read.
        const std::int64_t when = curl_getdate(text.c_str(), nullptr);
        if (when < 0) return std::nullopt;
        // The clamp turns a past date into 0 and caps a far one at the limit.
        seconds = std::clamp<std::int64_t>(when - now, 0, cap.count());
    }
    return std::chrono::milliseconds(std::min<std::int64_t>(seconds, cap.count()) * 1000);
}

// Stored names are already lower-case, so lowering the wanted name is enough. For a repeated
// header, the first in arrival order wins.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    const std::string want = ascii_lower(name);
    for (const auto& [k, v] : headers)
        if (k == want) return v;
    return std::nullopt;
}

// Example: 404 with reason "Not Found" gives "404 Not Found", while 599 with an empty reason gives
// "599".
std::string HttpResponse::status_text() const {
    std::string s = std::to_string(status);
    if (!reason.empty()) s += " " + reason;
    return s;
}

}  // namespace olv::cloud
