// JSON text helpers: UTF-8 checks, the nesting guard, library errors.
#include "cloud/stac/json_text.hpp"

#include <algorithm>

namespace olv::cloud {

const char* json_type_name(Json::value_t t) {
    switch (t) {
        case Json::value_t::null: return "null";
        case Json::value_t::object: return "an object";
        case Json::value_t::array: return "an array";
        case Json::value_t::string: return "a string";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "an integer";
        case Json::value_t::number_float: return "a number";
        default: return "an unsupported value";
    }
}

// Deepest nesting of arrays and objects in a JSON text, counted without
// parsing (strings skipped), stopping early once `limit` is exceeded.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char ch : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (ch == '\\')
                escaped = true;
            else if (ch == '"')
                in_string = false;
            continue;
        }
        if (ch == '"') {
            in_string = true;
        } else if (ch == '[' || ch == '{') {
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit) return deepest;
            }
        } else if ((ch == ']' || ch == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// Length of the well-formed UTF-8 sequence (RFC 3629) at p, or 0 when there
// is none; then `bad` is the length of its maximal ill-formed prefix (at
// least 1), the bytes one replacement character stands for.
std::size_t utf8_sequence(const char* p, const char* end, std::size_t& bad) {
    const auto c = static_cast<unsigned char>(*p);
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i < n; ++i) {
        const bool first = i == 1;
        if (p + i >= end) {
            bad = i;
            return 0;
        }
        const auto b = static_cast<unsigned char>(p[i]);
        if (b < (first ? lo : 0x80) || b > (first ? hi : 0xBF)) {
            bad = i;
            return 0;
        }
    }
    return n;
}

// "[json.exception.parse_error.101] parse error at line 1, ..." -> "parse error at line 1, ..."
std::string json_error_text(const std::exception& e) {
    std::string what = e.what();
    if (!what.empty() && what.front() == '[') {
        const auto close = what.find("] ");
        if (close != std::string::npos) what.erase(0, close + 2);
    }
    return what;
}

std::string utf8_prefix(std::string_view s, std::size_t max_chars) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(std::min(s.size(), max_chars * 4));
    const char* p = s.data();
    const char* end = p + s.size();
    for (std::size_t chars = 0; p != end && chars < max_chars; ++chars) {
        std::size_t bad = 0;
        const std::size_t n = utf8_sequence(p, end, bad);
        if (n) {
            out.append(p, n);
            p += n;
        } else {
            out.append(kReplacement);
            p += bad;
        }
    }
    return out;
}

Result<Json, std::string> parse_json_text(std::string_view text) {
    if (nesting_depth(text, kMaxJsonDepth) > kMaxJsonDepth)
        return "JSON nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        return json_error_text(e);
    }
}

}  // namespace olv::cloud
