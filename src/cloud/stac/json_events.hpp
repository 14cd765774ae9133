// A strict JSON reader that feeds the events of the JSON library's SAX
// interface (start/end of objects and arrays, keys, scalars) to a handler,
// several times faster than the library's own parser on STAC search pages
// (mostly long strings, scanned a byte at a time without per-character
// bookkeeping). It checks RFC 8259 syntax and UTF-8 as it goes and returns
// false as soon as the text is not valid JSON (also for a number out of range
// or a byte-order mark); the caller then lets the JSON library read the text
// again for its error message. Iterative: nesting depth costs heap, not
// stack. Header-only so the handler's calls are direct.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/stac/json_text.hpp"

namespace olv::cloud {

template <class Sax>
class FastJsonEvents {
public:
    FastJsonEvents(std::string_view text, Sax& sax) : p_(text.data()), end_(text.data() + text.size()), sax_(sax) {}

    bool run() {
        skip_ws();
        if (!value()) return false;
        while (!open_.empty()) {
            skip_ws();
            if (p_ == end_) return false;
            const bool in_object = open_.back() == '{';
            if (*p_ == (in_object ? '}' : ']')) {
                ++p_;
                open_.pop_back();
                first_ = false;
                if (!(in_object ? sax_.end_object() : sax_.end_array())) return false;
                continue;
            }
            if (first_) {
                first_ = false;
            } else {
                if (*p_ != ',') return false;
                ++p_;
                skip_ws();
            }
            if (in_object && !member_key()) return false;
            if (!value()) return false;
        }
        skip_ws();
        return p_ == end_;
    }

private:
    void skip_ws() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    // "key" : (leaves p_ at the value)
    bool member_key() {
        if (p_ == end_ || *p_ != '"') return false;
        if (!read_string()) return false;
        if (!sax_.key(buf_)) return false;
        skip_ws();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        skip_ws();
        return true;
    }

    // One value; a container is only opened (pushed on open_).
    bool value() {
        if (p_ == end_) return false;
        switch (*p_) {
            case '{':
            case '[': {
                const bool obj = *p_ == '{';
                ++p_;
                open_.push_back(obj ? '{' : '[');
                first_ = true;
                return obj ? sax_.start_object(static_cast<std::size_t>(-1))
                           : sax_.start_array(static_cast<std::size_t>(-1));
            }
            case '"':
                if (!read_string()) return false;
                return sax_.string(buf_);
            case 't': return literal("true") && sax_.boolean(true);
            case 'f': return literal("false") && sax_.boolean(false);
            case 'n': return literal("null") && sax_.null();
            default: return number();
        }
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    bool number() {
        const char* start = p_;
        bool negative = false, integral = true;
        if (p_ != end_ && *p_ == '-') {
            negative = true;
            ++p_;
        }
        if (p_ == end_) return false;
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        } else {
            return false;
        }
        if (p_ != end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (integral) {
            if (negative) {
                std::int64_t v = 0;
                const auto r = std::from_chars(start, p_, v);
                if (r.ec == std::errc() && r.ptr == p_) return sax_.number_integer(v);
            } else {
                std::uint64_t v = 0;
                const auto r = std::from_chars(start, p_, v);
                if (r.ec == std::errc() && r.ptr == p_) return sax_.number_unsigned(v);
            }
        }
        double d = 0;
        const auto r = std::from_chars(start, p_, d);
        if (r.ec != std::errc() || r.ptr != p_) return false;  // out of range: leave it to the library
        return sax_.number_float(d, empty_);
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    bool hex4(std::uint32_t& out) {
        if (end_ - p_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex(p_[i]);
            if (h < 0) return false;
            out = out * 16 + static_cast<std::uint32_t>(h);
        }
        p_ += 4;
        return true;
    }
    void put_utf8(std::uint32_t cp) {
        if (cp < 0x80) {
            buf_ += static_cast<char>(cp);
        } else if (cp < 0x800) {
            buf_ += static_cast<char>(0xC0 | (cp >> 6));
            buf_ += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            buf_ += static_cast<char>(0xE0 | (cp >> 12));
            buf_ += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            buf_ += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            buf_ += static_cast<char>(0xF0 | (cp >> 18));
            buf_ += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            buf_ += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            buf_ += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Reads the string at p_ (opening quote) into buf_.
    bool read_string() {
        ++p_;
        buf_.clear();
        while (true) {
            const char* run = p_;
            while (p_ != end_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++p_;
            }
            buf_.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                std::size_t bad = 0;
                const std::size_t n = utf8_sequence(p_, end_, bad);
                if (n == 0) return false;
                buf_.append(p_, n);
                p_ += n;
                continue;
            }
            // escape
            if (++p_ == end_) return false;
            const char e = *p_++;
            switch (e) {
                case '"': buf_ += '"'; break;
                case '\\': buf_ += '\\'; break;
                case '/': buf_ += '/'; break;
                case 'b': buf_ += '\b'; break;
                case 'f': buf_ += '\f'; break;
                case 'n': buf_ += '\n'; break;
                case 'r': buf_ += '\r'; break;
                case 't': buf_ += '\t'; break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // lone low surrogate
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        std::uint32_t lo = 0;
                        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                        p_ += 2;
                        if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    put_utf8(cp);
                    break;
                }
                default: return false;
            }
        }
    }

    const char* p_;
    const char* end_;
    Sax& sax_;
    std::vector<char> open_;  // '{' or '[' per open container
    bool first_ = false;       // no member or element read yet in the innermost container
    std::string buf_;
    std::string empty_;
};

}  // namespace olv::cloud
