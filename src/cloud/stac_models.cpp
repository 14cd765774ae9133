// STAC catalogue selection, request body writing and reply parsing.
//
// Replies are parsed into a JSON tree once (nlohmann/json) and then moved,
// field by field, into the records: no value is copied, so the cost is the
// JSON parse plus one pass over the tree. Field errors carry the path of the
// offending object ("features[3].assets.B02") so a bad page is easy to find.
#include "cloud/stac_models.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace olv::cloud {

namespace {

// Byte-wise ASCII lower-casing: only A–Z change, so UTF-8 sequences pass through untouched.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

// The six C-locale whitespace characters, tested directly so the answer never depends on the
// current locale.
bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; }

// Returns a narrower view of the same characters; an all-space text yields an empty view.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Gives the phrase that follows "found" in type errors. Both integer kinds read "an integer" and
// only floating numbers read "a number". The default covers the library's binary and discarded
// kinds, which JSON text does not produce.
const char* type_name(Json::value_t t) {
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
    // `depth` counts the containers open at the current byte, and `deepest` the most ever open at
    // once; e.g. {"a":[1,{}]} reaches 3.
    std::size_t depth = 0, deepest = 0;
    // Brackets inside strings must not count, so quotes toggle `in_string`. `escaped` makes the
    // byte after a backslash inert, so an escaped quote followed by '[' inside a string stays
    // text.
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
                // Returning as soon as the limit is passed keeps the scan short: with limit 2,
                // "[[[" returns 3 at the third bracket without reading further.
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
    // The lead byte fixes the sequence length n. C2 is the lowest two-byte lead because C0 and C1
    // could only start overlong forms.
    const auto c = static_cast<unsigned char>(*p);
    std::size_t n = 0;
    // The range is narrowed per lead. After E0 the second byte must be at least A0 (no overlong
    // form), after ED at most 9F (no surrogates), after F0 at least 90 (no overlong form), and
    // after F4 at most 8F (nothing above U+10FFFF).
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    // ASCII is a one-byte sequence and leaves `bad` untouched.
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
        // Continuation bytes 80–BF used as leads, C0, C1 and F5–FF are ill-formed on their own, so
        // each stands for one replacement.
        bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i < n; ++i) {
        const bool first = i == 1;
        // The sequence is cut off by the end of the text. `bad` is the lead plus the continuation
        // bytes that were valid, e.g. a lone E2 at the end gives bad = 1.
        if (p + i >= end) {
            bad = i;
            return 0;
        }
        const auto b = static_cast<unsigned char>(p[i]);
        // Only the second byte uses the narrowed range; later ones take 80–BF. E0 80 fails here
        // with bad = 1, so just the lead is replaced and 80 is examined next as a lead of its own.
        if (b < (first ? lo : 0x80) || b > (first ? hi : 0xBF)) {
            bad = i;
            return 0;
        }
    }
    return n;
}

// "[json.exception.parse_error.101] parse error at line 1, ..." -> "parse error at line 1, ..."
std::string json_error_text(const std::exception& e) {
    // Library messages open with an id in brackets, which is cut together with the space after it;
    // a text without the id is returned whole.
    std::string what = e.what();
    if (!what.empty() && what.front() == '[') {
        const auto close = what.find("] ");
        if (close != std::string::npos) what.erase(0, close + 2);
    }
    return what;
}

// A strict JSON reader that feeds the same events as the JSON library's SAX
// parser, several times faster on search pages (they are mostly long strings,
// which are scanned a byte at a time without per-character bookkeeping).
// Returns false as soon as the text is not valid JSON; the caller then lets
// the JSON library parse it again for its error message. Iterative: nesting
// depth costs heap, not stack.
template <class Sax>
class FastJsonEvents {
public:
    // Only pointers into `text` are kept, so the text must outlive the reader and its run().
    FastJsonEvents(std::string_view text, Sax& sax) : p_(text.data()), end_(text.data() + text.size()), sax_(sax) {}

    bool run() {
        // The first value may be a scalar. Then open_ stays empty, the loop is skipped and only
        // trailing whitespace may follow.
        skip_ws();
        if (!value()) return false;
        while (!open_.empty()) {
            skip_ws();
            // Text ending inside an open container is not JSON.
            if (p_ == end_) return false;
            const bool in_object = open_.back() == '{';
            // A closer is accepted only for the innermost container and is tested before the comma
            // rule, so "[]" and "{}" are read. "[1,]" fails because after the comma value() meets
            // ']' and number() rejects it.
            if (*p_ == (in_object ? '}' : ']')) {
                ++p_;
                open_.pop_back();
                // The container just closed is itself a member of its parent, so the parent needs
                // a comma before its next member.
                first_ = false;
                // A false from the handler stops the read, and the text is reported as unreadable.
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
        // Anything but whitespace after the top value, e.g. "{} x", fails the text.
        return p_ == end_;
    }

private:
    // Only JSON's four whitespace bytes are skipped. A byte-order mark or another space character
    // makes run() fail, and the library reads the text instead.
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
        // Containers are only opened here, with an unknown size passed to the handler as
        // (size_t)-1; run() reads their members. Any byte that starts no container, string or
        // literal is tried as a number, which rejects it.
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
        // The length check prevents reading past the end, so a text ending in "tru" fails.
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    // Follows JSON's number grammar. A leading zero takes no more digits, so in "01" the '1' is
    // left for run(), which fails on the missing comma.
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
        // Integers try a 64-bit type first. One too large, such as 18446744073709551616, fails
        // from_chars and is read as a double below.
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
        // Numbers with a fraction or an exponent, and integers that overflowed above, are read
        // here; from_chars must consume exactly the span scanned.
        double d = 0;
        const auto r = std::from_chars(start, p_, d);
        if (r.ec != std::errc() || r.ptr != p_) return false;  // out of range: leave it to the library
        // empty_ is passed as the number's source text, which PageReader ignores.
        return sax_.number_float(d, empty_);
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    bool hex4(std::uint32_t& out) {
        // Fails without moving p_ when fewer than four bytes remain or any of them is not a hex
        // digit.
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
    // Encodes one code point as one to four UTF-8 bytes. Values reaching here are at most FFFF, or
    // a surrogate pair joined to at most 10FFFF; e.g. U+00E9 becomes C3 A9.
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
        // Steps over the opening quote. buf_ is reused, so it holds only the string just read.
        ++p_;
        buf_.clear();
        while (true) {
            // Plain ASCII runs are found byte by byte and appended with one call. Any quote,
            // backslash, control byte or non-ASCII byte ends the run.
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
            // JSON does not allow a raw control byte below 20 hex inside a string.
            if (c < 0x20) return false;
            // Non-ASCII bytes are copied only as a whole well-formed UTF-8 sequence. Anything
            // ill-formed fails the read and leaves the text to the library.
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
            // `e` is the byte after the backslash; p_ already points past it.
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
                    // A low surrogate may only follow a high one.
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
                // Any other escape, e.g. \x, is invalid JSON.
                default: return false;
            }
        }
    }

    const char* p_;
    const char* end_;
    Sax& sax_;
    std::vector<char> open_;  // '{' or '[' per open container
    bool first_ = false;       // no member or element read yet in the innermost container
    // Holds the last string or key read. It is passed to the handler by reference, and the handler
    // may move out of it, hence the clear() at each start.
    std::string buf_;
    // Always empty.
    std::string empty_;
};

// Reads a search page straight from the JSON reader's event stream into the
// records, without building a JSON tree of the page: only the values kept as
// JSON (geometry, extra properties, link bodies, context) are built, and the
// asset members that are not kept are skipped. About four times faster than
// building the tree and converting it, on real pages whose assets carry band
// metadata.
//
// A stack of frames mirrors the open objects and arrays; each value event is
// routed by the innermost frame (and, in objects, the pending key). A field
// of the wrong type records an error and its value is skipped; required
// fields are checked when their object closes. The first field error is
// reported unless the text turns out not to be JSON at all.
class PageReader final : public nlohmann::json_sax<Json> {
public:
    // A syntax error wins over any field error, then the first field error wins over the page.
    // Each is moved out, so call this once.
    Result<StacItemCollection, std::string> finish() {
        if (!syntax_error_.empty()) return std::move(syntax_error_);
        if (!error_.empty()) return std::move(error_);
        return std::move(page_);
    }

    // Each scalar event wraps its value in a Json, so value() and a kept tree can take it alike.
    // Strings come separately by pointer so they can be moved rather than copied.
    bool null() override {
        Json v;
        return value(Kind::null, v, nullptr);
    }
    bool boolean(bool b) override {
        Json v = b;
        return value(Kind::boolean, v, nullptr);
    }
    bool number_integer(number_integer_t n) override {
        Json v = n;
        return value(Kind::number_integer, v, nullptr);
    }
    bool number_unsigned(number_unsigned_t n) override {
        Json v = n;
        return value(Kind::number_unsigned, v, nullptr);
    }
    bool number_float(number_float_t x, const string_t&) override {
        Json v = x;
        return value(Kind::number_float, v, nullptr);
    }
    bool string(string_t& s) override {
        Json v;
        return value(Kind::string, v, &s);
    }
    bool binary(binary_t&) override { return true; }  // not produced by JSON text

    bool start_object(std::size_t) override { return open(Kind::object); }
    bool start_array(std::size_t) override { return open(Kind::array); }
    // In a skipped value keys are dropped. In a kept JSON value the key waits in the innermost
    // tree level for its value. Otherwise it becomes the pending key that route() matches.
    bool key(string_t& k) override {
        Frame& f = stack_.back();
        if (f.role == Role::Skip) return true;
        if (f.role == Role::Any) {
            any_.back().key = std::move(k);
            return true;
        }
        f.key = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    // Only the library reader calls this. Its message, without the id, becomes the syntax error,
    // and returning false stops the parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        syntax_error_ = json_error_text(e);
        return false;
    }

private:
    using Kind = Json::value_t;
    // What an open container is being read into.
    enum class Role { Top, Page, Features, Item, Properties, Assets, Asset, Links, Link, Numbers, Strings, Any, Skip };
    // Where the next value goes.
    enum class Slot {
        // Req and Opt slots take scalars, List and Object slots open containers, and Elem slots
        // take list elements; Ignore drops the value.
        Ignore, ReqString, OptString, OptNumber, OptUnsigned, OptBool, AnyValue, NumberList, StringList,
        PageObject, FeatureList, ItemObject, PropertiesObject, AssetsObject, AssetObject, LinkList, LinkObject,
        NumberElem, StringElem
    };

    struct Frame {
        Role role;
        std::string name;      // key this container was read under (empty for array elements)
        std::size_t index = 0; // element index of this container in its array
        bool element = false;  // read as an array element
        std::string key;       // pending key (objects)
        std::size_t count = 0; // elements seen so far (arrays)
        unsigned seen = 0;     // required fields seen (bit per field)
        const char* field = nullptr;  // list frames: the field they fill
        void* target = nullptr;       // record or list being filled
        int depth = 0;                // Skip: nesting inside the skipped value
    };
    // One level per open container inside a kept JSON value: `node` is the container in the tree
    // and `key` the member name waiting for its value. Only the innermost node is written while it
    // is open, so growing an outer array never moves a node still in use.
    struct AnyLevel {
        Json* node;
        std::string key;
    };
    // The default Dest is Ignore with no field or target; `bit` is the required-field bit the
    // frame records as seen.
    struct Dest {
        Slot slot = Slot::Ignore;
        const char* field = nullptr;
        void* target = nullptr;
        unsigned bit = 0;
    };

    static bool is_number(Kind k) { return k == Kind::number_integer || k == Kind::number_unsigned || k == Kind::number_float; }

    // Path of the container of stack_[i], e.g. "features[3].assets.B02".
    std::string path_of(std::size_t i) const {
        // Starts at 1 to leave out the Top frame and passes over the Page frame, so paths begin at
        // the page's fields. For frames Top, Page, features, item 3, assets and B02 the result is
        // "features[3].assets.B02".
        std::string p;
        for (std::size_t k = 1; k <= i && k < stack_.size(); ++k) {
            const Frame& f = stack_[k];
            if (f.role == Role::Page) continue;
            if (f.element)
                p += "[" + std::to_string(f.index) + "]";
            else
                p += (p.empty() ? "" : ".") + f.name;
        }
        return p;
    }
    // An empty path adds nothing, so errors on the page itself read, for example, "missing field
    // `type`".
    static std::string at(const std::string& path) { return path.empty() ? std::string() : " at " + path; }

    void fail(std::string text) {
        // Only the first error is kept. Reading goes on, so the text can still be checked for
        // syntax.
        if (error_.empty()) error_ = std::move(text);
    }
    // The value for `field` of the innermost object has the wrong type.
    void wrong(const char* what, Kind found, const char* field, std::size_t frame) {
        // `frame` is the object holding the field. List elements pass the frame below the list, so
        // the path names the list's owner and `field` names the list.
        fail("invalid type for `" + std::string(field) + "`" + at(path_of(frame)) + ": expected " + what + ", found " +
             type_name(found));
    }
    // A value that must be an object is not (path names the value itself).
    void not_object(Kind found, const std::string& path) {
        // Used where the value itself is named by its path, e.g. "features[2]".
        fail("invalid type" + at(path) + ": expected an object, found " + type_name(found));
    }
    std::string child_path(const std::string& name) const {
        // Gives the path a value about to be read would get. In Features and Links frames `count`
        // is the index the next element will take, e.g. "features[2]"; elsewhere the name is
        // appended to the frame's own path.
        const Frame& f = stack_.back();
        std::string p = path_of(stack_.size() - 1);
        if (f.role == Role::Features || f.role == Role::Links) return p + "[" + std::to_string(f.count) + "]";
        return p.empty() ? name : p + "." + name;
    }

    Dest route() {
        // Chooses where the next value goes from the innermost frame's role and pending key.
        // Required fields carry the bits 1, 2, 4 and 8 that close() checks. Unknown keys get the
        // default Ignore, except in properties. A known key given twice is read twice, and the
        // later value wins.
        Frame& f = stack_.back();
        const std::string& k = f.key;
        switch (f.role) {
            // The only value at the top must be the page object.
            case Role::Top: return {Slot::PageObject};
            case Role::Page: {
                auto* page = static_cast<StacItemCollection*>(f.target);
                if (k == "type") return {Slot::ReqString, "type", &page->type, 1};
                if (k == "features") return {Slot::FeatureList, "features", &page->features, 2};
                if (k == "links") return {Slot::LinkList, "links", &page->links};
                if (k == "context") return {Slot::AnyValue, "context", &page->context};
                if (k == "numberMatched") return {Slot::OptUnsigned, "numberMatched", &page->number_matched};
                if (k == "numberReturned") return {Slot::OptUnsigned, "numberReturned", &page->number_returned};
                return {};
            }
            case Role::Features: return {Slot::ItemObject};
            case Role::Item: {
                auto* item = static_cast<StacItem*>(f.target);
                if (k == "type") return {Slot::ReqString, "type", &item->type, 1};
                if (k == "id") return {Slot::ReqString, "id", &item->id, 2};
                if (k == "properties") return {Slot::PropertiesObject, "properties", &item->properties, 4};
                if (k == "assets") return {Slot::AssetsObject, "assets", &item->assets, 8};
                if (k == "collection") return {Slot::OptString, "collection", &item->collection};
                if (k == "bbox") return {Slot::NumberList, "bbox", &item->bbox};
                if (k == "geometry") return {Slot::AnyValue, "geometry", &item->geometry};
                if (k == "links") return {Slot::LinkList, "links", &item->links};
                return {};
            }
            case Role::Properties: {
                auto* p = static_cast<StacItemProperties*>(f.target);
                if (k == "datetime") return {Slot::OptString, "datetime", &p->datetime};
                if (k == "eo:cloud_cover") return {Slot::OptNumber, "eo:cloud_cover", &p->cloud_cover};
                if (k == "platform") return {Slot::OptString, "platform", &p->platform};
                if (k == "constellation") return {Slot::OptString, "constellation", &p->constellation};
                if (k == "gsd") return {Slot::OptNumber, "gsd", &p->gsd};
                // Any other property is kept, null included, with a null placeholder that the
                // value events fill. The pointer into `extra` stays valid because the next key,
                // and so the next emplace, comes only after this value is complete. Repeating a
                // key adds a second entry.
                p->extra.emplace_back(k, Json());
                return {Slot::AnyValue, nullptr, &p->extra.back().second};
            }
            case Role::Assets: return {Slot::AssetObject};
            case Role::Asset: {
                auto* a = static_cast<StacAsset*>(f.target);
                if (k == "href") return {Slot::ReqString, "href", &a->href, 1};
                if (k == "title") return {Slot::OptString, "title", &a->title};
                if (k == "type") return {Slot::OptString, "type", &a->type};
                if (k == "roles") return {Slot::StringList, "roles", &a->roles};
                return {};
            }
            case Role::Links: return {Slot::LinkObject};
            case Role::Link: {
                auto* l = static_cast<StacLink*>(f.target);
                if (k == "href") return {Slot::ReqString, "href", &l->href, 1};
                if (k == "rel") return {Slot::ReqString, "rel", &l->rel, 2};
                if (k == "type") return {Slot::OptString, "type", &l->type};
                if (k == "method") return {Slot::OptString, "method", &l->method};
                if (k == "body") return {Slot::AnyValue, "body", &l->body};
                if (k == "merge") return {Slot::OptBool, "merge", &l->merge};
                return {};
            }
            // List frames send each element to the list they fill, named by their field.
            case Role::Numbers: return {Slot::NumberElem, f.field, f.target};
            case Role::Strings: return {Slot::StringElem, f.field, f.target};
            default: return {};
        }
    }

    // A scalar value (s is set for strings).
    bool value(Kind kind, Json& v, string_t* s) {
        Frame& f = stack_.back();
        // Scalars inside a skipped value are dropped.
        if (f.role == Role::Skip) return true;
        if (f.role == Role::Any) {
            // Inside a kept value, a scalar joins the tree at the innermost level.
            put_any(s ? Json(std::move(*s)) : std::move(v));
            return true;
        }
        // Counting here keeps the element indexes of these lists in step with the container
        // elements that push() counts.
        if (f.role == Role::Numbers || f.role == Role::Strings) ++f.count;
        const Dest d = route();
        // Index of the frame that holds the field, used to name its path in errors.
        const std::size_t here = stack_.size() - 1;
        // The bit is set even when the type is wrong. A field of the wrong type therefore reports
        // only its type error, never also "missing".
        f.seen |= d.bit;
        switch (d.slot) {
            case Slot::Ignore: return true;
            // A required string given null is an error that reads "found null".
            case Slot::ReqString:
                if (kind == Kind::string)
                    *static_cast<std::string*>(d.target) = std::move(*s);
                else
                    wrong("a string", kind, d.field, here);
                return true;
            case Slot::OptString:
                if (kind == Kind::string)
                    *static_cast<std::optional<std::string>*>(d.target) = std::move(*s);
                else if (kind != Kind::null)
                    wrong("a string", kind, d.field, here);
                return true;
            case Slot::OptNumber:
                // Any numeric kind is accepted and converted, so an integer gsd of 10 is stored as
                // 10.0.
                if (is_number(kind))
                    *static_cast<std::optional<double>*>(d.target) = v.get<double>();
                else if (kind != Kind::null)
                    wrong("a number", kind, d.field, here);
                return true;
            case Slot::OptUnsigned:
                // Only an unsigned integer counts: -5 and 5.0 are type errors.
                if (kind == Kind::number_unsigned)
                    *static_cast<std::optional<std::uint64_t>*>(d.target) = v.get<std::uint64_t>();
                else if (kind != Kind::null)
                    wrong("an unsigned integer", kind, d.field, here);
                return true;
            case Slot::OptBool:
                if (kind == Kind::boolean)
                    *static_cast<std::optional<bool>*>(d.target) = v.get<bool>();
                else if (kind != Kind::null)
                    wrong("a boolean", kind, d.field, here);
                return true;
            case Slot::AnyValue:
                // Named optional values treat null as absent. Unnamed ones, the extra properties,
                // store the null as it is.
                if (d.field) {  // optional JSON field: null is absent
                    if (kind != Kind::null)
                        *static_cast<std::optional<Json>*>(d.target) = s ? Json(std::move(*s)) : std::move(v);
                } else {
                    *static_cast<Json*>(d.target) = s ? Json(std::move(*s)) : std::move(v);
                }
                return true;
            case Slot::NumberList:
            case Slot::StringList:
            case Slot::LinkList:
                // A scalar where a list belongs: null leaves the list absent, and any other kind
                // is an error.
                if (kind != Kind::null)
                    wrong(d.slot == Slot::NumberList   ? "a list of numbers"
                          : d.slot == Slot::StringList ? "a list of strings"
                                                       : "a list of links",
                          kind, d.field, here);
                return true;
            // Features are required, so even null is a type error here.
            case Slot::FeatureList: wrong("a list of items", kind, "features", here); return true;
            case Slot::NumberElem:
                if (is_number(kind))
                    (*static_cast<std::optional<std::vector<double>>*>(d.target))->push_back(v.get<double>());
                else
                    wrong("a list of numbers", kind, d.field, here - 1);
                return true;
            case Slot::StringElem:
                if (kind == Kind::string)
                    (*static_cast<std::optional<std::vector<std::string>>*>(d.target))->push_back(std::move(*s));
                else
                    wrong("a list of strings", kind, d.field, here - 1);
                return true;
            // A page text of "5", for example, reports "invalid type: expected an object, found an
            // integer".
            case Slot::PageObject: not_object(kind, {}); return true;
            case Slot::ItemObject:
            case Slot::LinkObject:
                not_object(kind, child_path({}));
                // The path used the index before the count moved. Advancing it keeps the next
                // element's index right: after a scalar at features[1], the next object is
                // features[2].
                ++f.count;
                return true;
            case Slot::PropertiesObject:
            case Slot::AssetsObject: not_object(kind, child_path(d.field)); return true;
            // The asset's key names it, e.g. "features[0].assets.B02".
            case Slot::AssetObject: not_object(kind, child_path(f.key)); return true;
        }
        return true;
    }

    void put_any(Json&& v) {
        // Arrays take the value at the end. Objects set it under the pending key, so a repeated
        // key keeps the last value.
        AnyLevel& top = any_.back();
        if (top.node->is_array())
            top.node->push_back(std::move(v));
        else
            (*top.node)[top.key] = std::move(v);
    }

    void push(Role role, void* target, const char* field = nullptr) {
        // A new frame is named from its parent. Elements of features, links and number or string
        // lists take the parent's running count as index and advance it; any other container takes
        // the parent's pending key.
        Frame& parent = stack_.back();
        Frame f;
        f.role = role;
        f.target = target;
        f.field = field;
        if (parent.role == Role::Features || parent.role == Role::Links || parent.role == Role::Numbers ||
            parent.role == Role::Strings) {
            f.element = true;
            f.index = parent.count++;
        } else {
            f.name = parent.key;
        }
        // The parent reference is used only before this push_back, which may reallocate stack_ and
        // move the parent.
        stack_.push_back(std::move(f));
    }

    bool open(Kind kind) {
        Frame& f = stack_.back();
        // Nested containers in a skipped value only deepen the count, so the matching close is
        // found.
        if (f.role == Role::Skip) {
            ++f.depth;
            return true;
        }
        if (f.role == Role::Any) {
            // A container inside a kept value is added to the tree and becomes the innermost
            // level. `depth` counts these levels, so the Any frame is popped with its outermost
            // container.
            Json child = kind == Kind::object ? Json::object() : Json::array();
            AnyLevel& top = any_.back();
            Json* node;
            if (top.node->is_array()) {
                top.node->push_back(std::move(child));
                node = &top.node->back();
            } else {
                node = &((*top.node)[top.key] = std::move(child));
            }
            any_.push_back({node, {}});
            ++f.depth;
            return true;
        }
        const Dest d = route();
        const std::size_t here = stack_.size() - 1;
        f.seen |= d.bit;
        const bool obj = kind == Kind::object;
        // Skipping pushes a frame at depth 1 for the container just opened and returns true, so
        // type errors are collected and the read goes on.
        auto skip = [&] {
            push(Role::Skip, nullptr);
            stack_.back().depth = 1;
            return true;
        };
        switch (d.slot) {
            // Containers under unknown keys, such as band metadata in assets, are passed over
            // without building anything.
            case Slot::Ignore: return skip();
            // The target is reset to an empty container of the right kind; then an Any frame and
            // its root level receive the contents.
            case Slot::AnyValue: {
                Json* node;
                if (d.field) {
                    auto& opt = *static_cast<std::optional<Json>*>(d.target);
                    opt = obj ? Json::object() : Json::array();
                    node = &*opt;
                } else {
                    node = static_cast<Json*>(d.target);
                    *node = obj ? Json::object() : Json::array();
                }
                push(Role::Any, nullptr);
                stack_.back().depth = 1;
                any_.push_back({node, {}});
                return true;
            }
            case Slot::PageObject:
                // The comma expression records the error, then skips the value.
                if (!obj) return not_object(kind, {}), skip();
                push(Role::Page, &page_);
                return true;
            case Slot::FeatureList:
                if (obj) return wrong("a list of items", kind, "features", here), skip();
                push(Role::Features, d.target);
                return true;
            case Slot::ItemObject:
                if (!obj) return not_object(kind, child_path({})), skip();
                // The item exists before its fields arrive, and they are written through the
                // pointer in the Item frame. Growing `features` here cannot move an item still
                // being read, since the previous one has closed.
                page_.features.emplace_back();
                push(Role::Item, &page_.features.back());
                return true;
            case Slot::PropertiesObject:
                if (!obj) return not_object(kind, child_path(d.field)), skip();
                push(Role::Properties, d.target);
                return true;
            case Slot::AssetsObject:
                if (!obj) return not_object(kind, child_path(d.field)), skip();
                push(Role::Assets, d.target);
                return true;
            case Slot::AssetObject: {
                if (!obj) return not_object(kind, child_path(f.key)), skip();
                auto* assets = static_cast<std::vector<std::pair<std::string, StacAsset>>*>(f.target);
                // The key is copied into the record before push(), which also takes it as the
                // frame's name; assets keep document order.
                assets->emplace_back(f.key, StacAsset{});
                push(Role::Asset, &assets->back().second);
                return true;
            }
            case Slot::LinkList:
                if (obj) return wrong("a list of links", kind, d.field, here), skip();
                push(Role::Links, d.target);
                return true;
            case Slot::LinkObject: {
                if (!obj) return not_object(kind, child_path({})), skip();
                auto* links = static_cast<std::vector<StacLink>*>(f.target);
                links->emplace_back();
                push(Role::Link, &links->back());
                return true;
            }
            case Slot::NumberList:
                if (obj) return wrong("a list of numbers", kind, d.field, here), skip();
                // An empty list is created up front, so [] yields a present empty list, unlike a
                // missing or null field.
                static_cast<std::optional<std::vector<double>>*>(d.target)->emplace();
                push(Role::Numbers, d.target, d.field);
                return true;
            case Slot::StringList:
                if (obj) return wrong("a list of strings", kind, d.field, here), skip();
                static_cast<std::optional<std::vector<std::string>>*>(d.target)->emplace();
                push(Role::Strings, d.target, d.field);
                return true;
            case Slot::NumberElem:
                // A container inside a number or string list is an error and is skipped.
                wrong("a list of numbers", kind, d.field, here - 1);
                return skip();
            case Slot::StringElem:
                wrong("a list of strings", kind, d.field, here - 1);
                return skip();
            // Scalar slots given an object or array; each reports the type it expected.
            default:  // a scalar field given a container
                if (d.slot == Slot::ReqString || d.slot == Slot::OptString)
                    wrong("a string", kind, d.field, here);
                else if (d.slot == Slot::OptNumber)
                    wrong("a number", kind, d.field, here);
                else if (d.slot == Slot::OptUnsigned)
                    wrong("an unsigned integer", kind, d.field, here);
                else if (d.slot == Slot::OptBool)
                    wrong("a boolean", kind, d.field, here);
                return skip();
        }
    }

    bool close() {
        Frame& f = stack_.back();
        // Only the close matching the skipped container pops the frame.
        if (f.role == Role::Skip) {
            if (--f.depth == 0) stack_.pop_back();
            return true;
        }
        if (f.role == Role::Any) {
            // Every close inside a kept value ends one tree level; the frame itself goes with the
            // outermost.
            any_.pop_back();
            if (--f.depth == 0) stack_.pop_back();
            return true;
        }
        const std::size_t here = stack_.size() - 1;
        // Required fields are checked as their object closes, against the bits route() set. An
        // item at index 2 without an id, for example, gives "missing field `id` at features[2]".
        auto require = [&](unsigned bit, const char* field) {
            if (!(f.seen & bit)) fail("missing field `" + std::string(field) + "`" + at(path_of(here)));
        };
        switch (f.role) {
            case Role::Page:
                require(1, "type");
                require(2, "features");
                break;
            case Role::Item:
                require(1, "type");
                require(2, "id");
                require(4, "properties");
                require(8, "assets");
                break;
            case Role::Asset: require(1, "href"); break;
            case Role::Link:
                require(1, "href");
                require(2, "rel");
                break;
            default: break;
        }
        stack_.pop_back();
        return true;
    }

    // The Top frame is never popped, because close() is reached only for the page and the frames
    // below it, so stack_.back() always has a frame.
    std::vector<Frame> stack_{Frame{Role::Top}};
    // Empty except while a kept JSON value is open.
    std::vector<AnyLevel> any_;
    StacItemCollection page_;
    std::string error_;
    std::string syntax_error_;
};

}  // namespace

// ---- text ------------------------------------------------------------------

std::string utf8_prefix(std::string_view s, std::size_t max_chars) {
    // The UTF-8 replacement character.
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    // Valid characters take at most four bytes each, but each ill-formed run becomes three bytes,
    // so the output can outgrow the input; the reserve is only a first guess.
    out.reserve(std::min(s.size(), max_chars * 4));
    const char* p = s.data();
    const char* end = p + s.size();
    // Counts characters, not bytes: each well-formed sequence and each ill-formed run counts as
    // one. With max_chars 2, "a" followed by a lone C3 becomes "a" plus one replacement character.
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

// ---- catalogue -------------------------------------------------------------

StacCatalog StacCatalog::from_str_or_url(std::string_view text) {
    // Names are compared on an ASCII-lowered copy, so "PC" and "Earth-Search" select their
    // catalogues.
    std::string s = ascii_lower(text);
    if (s == "pc" || s == "planetarycomputer" || s == "planetary-computer") return planetary_computer();
    if (s == "es" || s == "earthsearch" || s == "earth-search") return earth_search();
    return custom(std::move(s));
}

std::string StacCatalog::search_url() const {
    // Only the custom kind leaves the switch; the public kinds ignore `url`.
    switch (kind) {
        case Kind::PlanetaryComputer: return kPlanetaryComputerSearchUrl;
        case Kind::EarthSearch: return kEarthSearchSearchUrl;
        case Kind::Custom: break;
    }
    // Trailing slashes are trimmed before the suffix test. "host/api/" becomes "host/api/search",
    // and "host/api/search//" stays "host/api/search".
    std::string_view u = url;
    while (!u.empty() && u.back() == '/') u.remove_suffix(1);
    constexpr std::string_view suffix = "/search";
    if (u.size() >= suffix.size() && u.substr(u.size() - suffix.size()) == suffix) return std::string(u);
    return std::string(u) + "/search";
}

// ---- request body ----------------------------------------------------------

std::string normalize_datetime(std::string_view text) {
    // Each '/' starts a new part. A text without one runs the loop once, e.g. "2023-05-01" becomes
    // "2023-05-01T00:00:00Z".
    std::string out;
    out.reserve(text.size() + 24);
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = text.find('/', start);
        const std::string_view part =
            trim(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        out += part;
        // An empty part, such as the start of "/2023-12-31", is written empty with no time.
        if (!part.empty() && part != ".." && part.find('T') == std::string_view::npos) out += "T00:00:00Z";
        if (slash == std::string_view::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

// The && qualifier allows these only on a temporary or a moved value, so calls chain, e.g.
// StacSearchParams{}.collections({"x"}).datetime("2023"); each returns the params moved out.
StacSearchParams StacSearchParams::collections(std::vector<std::string> ids) && {
    collection_ids = std::move(ids);
    return std::move(*this);
}

StacSearchParams StacSearchParams::datetime(std::string_view text) && {
    datetime_range = normalize_datetime(text);
    return std::move(*this);
}

Json StacSearchParams::to_json() const {
    Json j = Json::object();
    // The four bbox numbers go out in stored order as a JSON array.
    if (bbox) j["bbox"] = Json::array({(*bbox)[0], (*bbox)[1], (*bbox)[2], (*bbox)[3]});
    if (datetime_range) j["datetime"] = *datetime_range;
    if (collection_ids) j["collections"] = *collection_ids;
    if (limit) j["limit"] = *limit;
    if (token) j["token"] = *token;
    return j;
}

// Checks run in a fixed order, and the first failure is the result; keys other than the five are
// never looked at.
Result<StacSearchParams, std::string> StacSearchParams::from_json(const Json& j) {
    auto invalid = [](const char* key, const char* what, const Json& found) {
        return "invalid type for `" + std::string(key) + "`: expected " + what + ", found " + type_name(found.type());
    };
    // The member `key`, or null when it is absent or null.
    auto member = [&](const char* key) -> const Json* {
        const auto it = j.find(key);
        // A JSON null counts as absent, so {"token": null} leaves the token empty without an
        // error.
        return it == j.end() || it->is_null() ? nullptr : &*it;
    };
    if (!j.is_object()) return std::string("invalid type: expected an object, found ") + type_name(j.type());
    StacSearchParams p;
    if (const Json* b = member("bbox")) {
        if (!b->is_array()) return invalid("bbox", "a list of numbers", *b);
        // Element types are checked before the length: ["a"] is a type error, [1, 2] a length
        // error.
        for (const auto& v : *b)
            if (!v.is_number()) return invalid("bbox", "a list of numbers", v);
        if (b->size() != 4) return "invalid length " + std::to_string(b->size()) + " for `bbox`: expected 4 numbers";
        p.bbox = std::array<double, 4>{(*b)[0].get<double>(), (*b)[1].get<double>(), (*b)[2].get<double>(),
                                       (*b)[3].get<double>()};
    }
    if (const Json* d = member("datetime")) {
        if (!d->is_string()) return invalid("datetime", "a string", *d);
        p.datetime_range = d->get<std::string>();
    }
    if (const Json* c = member("collections")) {
        if (!c->is_array()) return invalid("collections", "a list of strings", *c);
        std::vector<std::string> ids;
        for (const auto& v : *c) {
            if (!v.is_string()) return invalid("collections", "a list of strings", v);
            ids.push_back(v.get<std::string>());
        }
        p.collection_ids = std::move(ids);
    }
    if (const Json* l = member("limit")) {
        // -1 and 2.0 fail on type; 5000000000 passes the type check and fails the 4294967295
        // bound.
        if (!l->is_number_unsigned()) return invalid("limit", "an unsigned integer", *l);
        const auto v = l->get<std::uint64_t>();
        if (v > std::numeric_limits<std::uint32_t>::max())
            return "invalid value " + std::to_string(v) + " for `limit`: expected a 32-bit unsigned integer";
        p.limit = static_cast<std::uint32_t>(v);
    }
    if (const Json* t = member("token")) {
        if (!t->is_string()) return invalid("token", "a string", *t);
        p.token = t->get<std::string>();
    }
    return p;
}

// ---- response models -------------------------------------------------------

const StacLink* StacItemCollection::next_link() const {
    // Returns the first match in document order. The pointer is into `links` and lives as long as
    // that vector is unchanged.
    for (const auto& l : links)
        if (l.rel == "next") return &l;
    return nullptr;
}

Result<Json, std::string> parse_json_text(std::string_view text) {
    // The byte scan rejects texts nested past kMaxJsonDepth before the library sees them.
    if (nesting_depth(text, kMaxJsonDepth) > kMaxJsonDepth)
        return "JSON nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        // The library's exception text, without its bracketed id, is the error.
        return json_error_text(e);
    }
}

namespace detail {

std::optional<Result<StacItemCollection, std::string>> parse_page_fast(std::string_view text) {
    PageReader reader;
    // nullopt means the fast reader found the text unreadable. PageReader's value and container
    // callbacks always return true, so a field error never causes it.
    if (!FastJsonEvents<PageReader>(text, reader).run()) return std::nullopt;
    return reader.finish();
}

Result<StacItemCollection, std::string> parse_page_library(std::string_view text) {
    PageReader reader;
    // The return value of sax_parse is not needed: on a syntax error parse_error() has recorded
    // the message, and finish() puts it first.
    Json::sax_parse(text.data(), text.data() + text.size(), &reader);
    return reader.finish();
}

}  // namespace detail

Result<StacItemCollection, std::string> parse_item_collection(std::string_view text) {
    // Checked before either reader runs, so neither meets nesting deeper than the limit.
    if (nesting_depth(text, kMaxJsonDepth) > kMaxJsonDepth)
        return "JSON nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    // A result from the fast reader, page or field error, is final, since the text was valid JSON
    // to it.
    if (auto page = detail::parse_page_fast(text)) return std::move(*page);
    // Not valid JSON to the fast reader (or a number out of range, or a
    // byte-order mark): the JSON library reads it again and names the fault.
    return detail::parse_page_library(text);
}

}  // namespace olv::cloud
