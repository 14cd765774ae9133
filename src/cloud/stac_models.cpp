// STAC catalogue selection, request body writing and reply parsing.
//
// Replies are parsed into a JSON tree once (nlohmann/json) and then moved,
// field by field, into the records: no value is copied, so the cost is the
// JSON parse plus one pass over the tree. Field errors carry the path of the
// offending object ("features[3].assets.B02") so a bad page is easy to find.
#include "cloud/stac_models.hpp"

#include <cmath>
#include <limits>

namespace olv::cloud {

namespace {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

const char* type_name(const Json& j) {
    switch (j.type()) {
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

// Moves fields out of JSON objects into records. The first failure is kept
// and every later read is a no-op, so a record is built with straight-line
// code and checked once at the end.
class Reader {
public:
    bool failed() const { return !error_.empty(); }
    std::string take_error() { return std::move(error_); }

    void fail(std::string text) {
        if (!failed()) error_ = std::move(text);
    }
    void missing(const char* key, const std::string& path) {
        fail("missing field `" + std::string(key) + "`" + at(path));
    }
    void wrong(const char* what, const Json& found, const char* key, const std::string& path) {
        fail("invalid type for `" + std::string(key) + "`" + at(path) + ": expected " + what + ", found " +
             type_name(found));
    }
    bool expect_object(const Json& j, const std::string& path) {
        if (failed()) return false;
        if (j.is_object()) return true;
        fail("invalid type" + at(path) + ": expected an object, found " + type_name(j));
        return false;
    }

    // The member `key` of `obj`, or null when the key is absent.
    static Json* member(Json& obj, const char* key) {
        auto it = obj.find(key);
        return it == obj.end() ? nullptr : &it.value();
    }

    std::string req_string(Json& obj, const char* key, const std::string& path) {
        Json* v = member(obj, key);
        if (failed()) return {};
        if (!v) {
            missing(key, path);
            return {};
        }
        if (!v->is_string()) {
            wrong("a string", *v, key, path);
            return {};
        }
        return std::move(v->get_ref<std::string&>());
    }
    std::optional<std::string> opt_string(Json& obj, const char* key, const std::string& path) {
        Json* v = member(obj, key);
        if (failed() || !v || v->is_null()) return std::nullopt;
        if (!v->is_string()) {
            wrong("a string", *v, key, path);
            return std::nullopt;
        }
        return std::move(v->get_ref<std::string&>());
    }
    std::optional<double> opt_number(Json& obj, const char* key, const std::string& path) {
        Json* v = member(obj, key);
        if (failed() || !v || v->is_null()) return std::nullopt;
        if (!v->is_number()) {
            wrong("a number", *v, key, path);
            return std::nullopt;
        }
        return v->get<double>();
    }
    std::optional<std::uint64_t> opt_unsigned(Json& obj, const char* key, const std::string& path) {
        Json* v = member(obj, key);
        if (failed() || !v || v->is_null()) return std::nullopt;
        if (!v->is_number_unsigned()) {
            wrong("an unsigned integer", *v, key, path);
            return std::nullopt;
        }
        return v->get<std::uint64_t>();
    }
    std::optional<bool> opt_bool(Json& obj, const char* key, const std::string& path) {
        Json* v = member(obj, key);
        if (failed() || !v || v->is_null()) return std::nullopt;
        if (!v->is_boolean()) {
            wrong("a boolean", *v, key, path);
            return std::nullopt;
        }
        return v->get<bool>();
    }
    std::optional<Json> opt_value(Json& obj, const char* key) {
        Json* v = member(obj, key);
        if (failed() || !v || v->is_null()) return std::nullopt;
        return std::move(*v);
    }
    std::optional<std::vector<std::string>> opt_strings(Json& obj, const char* key, const std::string& path) {
        Json* v = member(obj, key);
        if (failed() || !v || v->is_null()) return std::nullopt;
        std::vector<std::string> out;
        if (!v->is_array()) {
            wrong("a list of strings", *v, key, path);
            return std::nullopt;
        }
        out.reserve(v->size());
        for (auto& e : *v) {
            if (!e.is_string()) {
                wrong("a list of strings", e, key, path);
                return std::nullopt;
            }
            out.push_back(std::move(e.get_ref<std::string&>()));
        }
        return out;
    }
    std::optional<std::vector<double>> opt_numbers(Json& obj, const char* key, const std::string& path) {
        Json* v = member(obj, key);
        if (failed() || !v || v->is_null()) return std::nullopt;
        if (!v->is_array()) {
            wrong("a list of numbers", *v, key, path);
            return std::nullopt;
        }
        std::vector<double> out;
        out.reserve(v->size());
        for (auto& e : *v) {
            if (!e.is_number()) {
                wrong("a list of numbers", e, key, path);
                return std::nullopt;
            }
            out.push_back(e.get<double>());
        }
        return out;
    }

    std::vector<StacLink> links(Json& obj, const std::string& path) {
        std::vector<StacLink> out;
        Json* v = member(obj, "links");
        if (failed() || !v || v->is_null()) return out;
        if (!v->is_array()) {
            wrong("a list of links", *v, "links", path);
            return out;
        }
        out.reserve(v->size());
        std::size_t i = 0;
        for (auto& l : *v) {
            const std::string p = join(path, "links[" + std::to_string(i++) + "]");
            if (!expect_object(l, p)) return out;
            StacLink link;
            link.href = req_string(l, "href", p);
            link.rel = req_string(l, "rel", p);
            link.type = opt_string(l, "type", p);
            link.method = opt_string(l, "method", p);
            link.body = opt_value(l, "body");
            link.merge = opt_bool(l, "merge", p);
            if (failed()) return out;
            out.push_back(std::move(link));
        }
        return out;
    }

    static std::string join(const std::string& path, const std::string& leaf) {
        return path.empty() ? leaf : path + (leaf.front() == '[' ? "" : ".") + leaf;
    }

private:
    static std::string at(const std::string& path) { return path.empty() ? std::string() : " at " + path; }
    std::string error_;
};

StacAsset read_asset(Reader& r, Json& j, const std::string& path) {
    StacAsset a;
    if (!r.expect_object(j, path)) return a;
    a.href = r.req_string(j, "href", path);
    a.title = r.opt_string(j, "title", path);
    a.type = r.opt_string(j, "type", path);
    a.roles = r.opt_strings(j, "roles", path);
    return a;
}

StacItemProperties read_properties(Reader& r, Json& j, const std::string& path) {
    StacItemProperties p;
    if (!r.expect_object(j, path)) return p;
    for (auto it = j.begin(); it != j.end() && !r.failed(); ++it) {
        const std::string& key = it.key();
        Json& v = it.value();
        if (key == "datetime") {
            p.datetime = r.opt_string(j, "datetime", path);
        } else if (key == "eo:cloud_cover") {
            p.cloud_cover = r.opt_number(j, "eo:cloud_cover", path);
        } else if (key == "platform") {
            p.platform = r.opt_string(j, "platform", path);
        } else if (key == "constellation") {
            p.constellation = r.opt_string(j, "constellation", path);
        } else if (key == "gsd") {
            p.gsd = r.opt_number(j, "gsd", path);
        } else {
            p.extra.emplace_back(key, std::move(v));
        }
    }
    return p;
}

StacItem read_item(Reader& r, Json& j, const std::string& path) {
    StacItem item;
    if (!r.expect_object(j, path)) return item;
    item.type = r.req_string(j, "type", path);
    item.id = r.req_string(j, "id", path);
    if (Json* props = Reader::member(j, "properties"); !r.failed()) {
        if (!props)
            r.missing("properties", path);
        else
            item.properties = read_properties(r, *props, Reader::join(path, "properties"));
    }
    if (Json* assets = Reader::member(j, "assets"); !r.failed()) {
        const std::string p = Reader::join(path, "assets");
        if (!assets) {
            r.missing("assets", path);
        } else if (r.expect_object(*assets, p)) {
            item.assets.reserve(assets->size());
            for (auto it = assets->begin(); it != assets->end() && !r.failed(); ++it)
                item.assets.emplace_back(it.key(), read_asset(r, it.value(), Reader::join(p, it.key())));
        }
    }
    item.collection = r.opt_string(j, "collection", path);
    item.bbox = r.opt_numbers(j, "bbox", path);
    item.geometry = r.opt_value(j, "geometry");
    item.links = r.links(j, path);
    return item;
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

}  // namespace

// ---- catalogue -------------------------------------------------------------

StacCatalog StacCatalog::from_str_or_url(std::string_view text) {
    std::string s = ascii_lower(text);
    if (s == "pc" || s == "planetarycomputer" || s == "planetary-computer") return planetary_computer();
    if (s == "es" || s == "earthsearch" || s == "earth-search") return earth_search();
    return custom(std::move(s));
}

std::string StacCatalog::search_url() const {
    switch (kind) {
        case Kind::PlanetaryComputer: return kPlanetaryComputerSearchUrl;
        case Kind::EarthSearch: return kEarthSearchSearchUrl;
        case Kind::Custom: break;
    }
    std::string_view u = url;
    while (!u.empty() && u.back() == '/') u.remove_suffix(1);
    constexpr std::string_view suffix = "/search";
    if (u.size() >= suffix.size() && u.substr(u.size() - suffix.size()) == suffix) return std::string(u);
    return std::string(u) + "/search";
}

// ---- request body ----------------------------------------------------------

std::string normalize_datetime(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 24);
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = text.find('/', start);
        const std::string_view part =
            trim(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        out += part;
        if (!part.empty() && part != ".." && part.find('T') == std::string_view::npos) out += "T00:00:00Z";
        if (slash == std::string_view::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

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
    if (bbox) j["bbox"] = Json::array({(*bbox)[0], (*bbox)[1], (*bbox)[2], (*bbox)[3]});
    if (datetime_range) j["datetime"] = *datetime_range;
    if (collection_ids) j["collections"] = *collection_ids;
    if (limit) j["limit"] = *limit;
    if (token) j["token"] = *token;
    return j;
}

Result<StacSearchParams, std::string> StacSearchParams::from_json(const Json& j) {
    if (!j.is_object()) return std::string("invalid type: expected an object, found ") + type_name(j);
    Json copy = Json::object();  // only the five keys, so the Reader can move out of it
    for (const char* key : {"bbox", "datetime", "collections", "limit", "token"})
        if (auto it = j.find(key); it != j.end()) copy[key] = *it;
    Reader r;
    StacSearchParams p;
    if (auto b = r.opt_numbers(copy, "bbox", {})) {
        if (b->size() != 4) return "invalid length " + std::to_string(b->size()) + " for `bbox`: expected 4 numbers";
        p.bbox = std::array<double, 4>{(*b)[0], (*b)[1], (*b)[2], (*b)[3]};
    }
    p.datetime_range = r.opt_string(copy, "datetime", {});
    p.collection_ids = r.opt_strings(copy, "collections", {});
    if (auto l = r.opt_unsigned(copy, "limit", {})) {
        if (*l > std::numeric_limits<std::uint32_t>::max())
            return "invalid value " + std::to_string(*l) + " for `limit`: expected a 32-bit unsigned integer";
        p.limit = static_cast<std::uint32_t>(*l);
    }
    p.token = r.opt_string(copy, "token", {});
    if (r.failed()) return r.take_error();
    return p;
}

// ---- response models -------------------------------------------------------

const StacLink* StacItemCollection::next_link() const {
    for (const auto& l : links)
        if (l.rel == "next") return &l;
    return nullptr;
}

Result<Json, std::string> parse_json_text(std::string_view text) {
    if (nesting_depth(text, kMaxJsonDepth) > kMaxJsonDepth)
        return "JSON nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 1, ..." -> "parse error at line 1, ..."
        std::string what = e.what();
        if (!what.empty() && what.front() == '[') {
            const auto close = what.find("] ");
            if (close != std::string::npos) what.erase(0, close + 2);
        }
        return what;
    }
}

Result<StacItemCollection, std::string> item_collection_from_json(Json&& j) {
    Reader r;
    StacItemCollection page;
    if (!r.expect_object(j, {})) return r.take_error();
    page.type = r.req_string(j, "type", {});
    if (Json* features = Reader::member(j, "features"); !r.failed()) {
        if (!features) {
            r.missing("features", {});
        } else if (!features->is_array()) {
            r.wrong("a list of items", *features, "features", {});
        } else {
            page.features.reserve(features->size());
            std::size_t i = 0;
            for (auto& f : *features) {
                page.features.push_back(read_item(r, f, "features[" + std::to_string(i++) + "]"));
                if (r.failed()) break;
            }
        }
    }
    page.links = r.links(j, {});
    page.context = r.opt_value(j, "context");
    page.number_matched = r.opt_unsigned(j, "numberMatched", {});
    page.number_returned = r.opt_unsigned(j, "numberReturned", {});
    if (r.failed()) return r.take_error();
    return page;
}

Result<StacItemCollection, std::string> parse_item_collection(std::string_view text) {
    auto j = parse_json_text(text);
    if (!j.ok()) return j.error();
    return item_collection_from_json(std::move(j).value());
}

}  // namespace olv::cloud
