// STAC catalogue selection, the search request body (written and read
// back) and the next-link lookup of a page. Pages themselves are read by
// page_reader.
#include "cloud/stac/stac_models.hpp"

#include <limits>

namespace olv::cloud {

namespace {

// Lower-cases only the bytes A–Z. Every other byte, including those of multi-byte UTF-8 sequences,
// is copied unchanged, so "PC" becomes "pc" while non-ASCII letters keep their case.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

// Tests the six whitespace characters directly instead of calling std::isspace, so the result
// never depends on the locale or on the sign of char.
bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; }

// Narrows the view in place without copying; a text of only spaces comes back empty.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

// ---- catalogue -------------------------------------------------------------

StacCatalog StacCatalog::from_str_or_url(std::string_view text) {
    // Matching runs on a lowered copy, so "Earth-Search" selects the same catalogue as
    // "earth-search".
    std::string s = ascii_lower(text);
    if (s == "pc" || s == "planetarycomputer" || s == "planetary-computer") return planetary_computer();
    if (s == "es" || s == "earthsearch" || s == "earth-search") return earth_search();
    return custom(std::string(text));  // paths are case-sensitive: the URL as given
}

std::string StacCatalog::search_url() const {
    // Only a custom catalogue falls out of the switch; the two public ones return their fixed
    // endpoints whatever `url` holds.
    switch (kind) {
        case Kind::PlanetaryComputer: return kPlanetaryComputerSearchUrl;
        case Kind::EarthSearch: return kEarthSearchSearchUrl;
        case Kind::Custom: break;
    }
    // Trace: "host/stac//" loses both slashes, becomes "host/stac" and gets "/search";
    // "host/search/" loses its slash and is returned as "host/search". An empty url gives
    // "/search".
    std::string_view u = url;
    while (!u.empty() && u.back() == '/') u.remove_suffix(1);
    constexpr std::string_view suffix = "/search";
    if (u.size() >= suffix.size() && u.substr(u.size() - suffix.size()) == suffix) return std::string(u);
    return std::string(u) + "/search";
}

// ---- request body ----------------------------------------------------------

std::string normalize_datetime(std::string_view text) {
    // Reserving ahead avoids regrowth for the usual interval, where each of two parts gains a
    // ten-character time.
    std::string out;
    out.reserve(text.size() + 24);
    std::size_t start = 0;
    while (true) {
        // Every '/' starts a new part, so "a/b/c" yields three parts; a text without '/' runs the
        // loop once.
        const std::size_t slash = text.find('/', start);
        const std::string_view part =
            trim(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        out += part;
        // An empty part, such as the start of "/2023-12-31", is written empty with no time, and
        // only the separator follows it.
        if (!part.empty() && part != ".." && part.find('T') == std::string_view::npos) out += "T00:00:00Z";
        if (slash == std::string_view::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

// The && qualifier allows these only on a temporary or a moved value, so calls chain, e.g.
// StacSearchParams{}.collections({"x"}).datetime("2023"); each returns the same params moved out.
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
    // The four bbox numbers go out as a JSON array in stored order.
    if (bbox) j["bbox"] = Json::array({(*bbox)[0], (*bbox)[1], (*bbox)[2], (*bbox)[3]});
    if (datetime_range) j["datetime"] = *datetime_range;
    if (collection_ids) j["collections"] = *collection_ids;
    if (limit) j["limit"] = *limit;
    if (token) j["token"] = *token;
    return j;
}

// Checks run in a fixed order (object, bbox, datetime, collections, limit, token) and the first
// failure is returned, so only one reason is ever reported.
Result<StacSearchParams, std::string> StacSearchParams::from_json(const Json& j) {
    auto invalid = [](const char* key, const char* what, const Json& found) {
        return "invalid type for `" + std::string(key) + "`: expected " + what + ", found " + json_type_name(found.type());
    };
    // The member `key`, or null when it is absent or null.
    auto member = [&](const char* key) -> const Json* {
        const auto it = j.find(key);
        // A member given as JSON null counts as absent, so {"limit": null} yields no limit rather
        // than a type error.
        return it == j.end() || it->is_null() ? nullptr : &*it;
    };
    if (!j.is_object()) return std::string("invalid type: expected an object, found ") + json_type_name(j.type());
    StacSearchParams p;
    if (const Json* b = member("bbox")) {
        if (!b->is_array()) return invalid("bbox", "a list of numbers", *b);
        // Element types are checked before the length, so ["a"] reports a type error and [1, 2]
        // the length.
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
        // Only an unsigned JSON integer passes: -1 and 10.0 fail on type, while 5000000000 passes
        // the type check and fails the 4294967295 bound.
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
    // Links are scanned in order and a pointer into `links` is returned; it stays valid only while
    // the collection and its links vector are unchanged.
    for (const auto& l : links)
        if (l.rel == "next") return &l;
    return nullptr;
}

}  // namespace olv::cloud
