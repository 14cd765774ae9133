// STAC models, catalogue selection, datetime normalisation and the SAS token
// cache: everything of the search side that needs no network.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "check.hpp"
#include "stac_page_compare.hpp"
#include "cloud/stac/sas_token_cache.hpp"
#include "cloud/stac/page_reader.hpp"
#include "cloud/stac/stac_models.hpp"

using namespace olv::cloud;

namespace {

// The data root comes from OLVANTA_DATA when that variable is set. Otherwise it is four parent
// steps up from the compiler's __FILE__ path, then shared/data.
std::filesystem::path data_dir() {
    if (const char* d = std::getenv("OLVANTA_DATA")) return d;
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "shared" /
           "data";
}

// The text of a recorded reply, or empty (the test is skipped) when absent.
std::string recorded(const char* name) {
    // Opened in binary mode so the recorded bytes, including any byte-order mark or invalid UTF-8,
    // reach the parsers unchanged.
    std::ifstream in(data_dir() / "stac" / name, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "skipped: %s not found (set OLVANTA_DATA)\n", name);
        return {};
    }
    std::ostringstream s;
    // Streaming rdbuf() copies the whole file in one step. A file that opens but is empty also
    // returns empty text, which callers treat as skipped.
    s << in.rdbuf();
    return s.str();
}

// Success collapses to the fixed text "<parsed>", so table-driven tests can compare a single
// string whether the parse should pass or fail.
std::string parse_error(std::string_view text) {
    auto r = parse_item_collection(text);
    return r.ok() ? std::string("<parsed>") : r.error();
}

}  // namespace

// Known names may differ in case and may use a hyphen ("Planetary-Computer"), but a space is not
// accepted. "planetary computer" therefore falls through to Custom, as any unrecognised text does.
TEST(catalogue_selection_by_name_is_case_insensitive_urls_keep_their_case) {
    for (const char* t : {"pc", "PC", "planetarycomputer", "Planetary-Computer"})
        CHECK(StacCatalog::from_str_or_url(t).kind == StacCatalog::Kind::PlanetaryComputer);
    for (const char* t : {"es", "earthsearch", "Earth-Search", "EARTH-SEARCH"})
        CHECK(StacCatalog::from_str_or_url(t).kind == StacCatalog::Kind::EarthSearch);
    const auto c = StacCatalog::from_str_or_url("HTTP://LocalHost:8080/STAC/");
    CHECK(c.kind == StacCatalog::Kind::Custom);
    CHECK_EQ(c.url, std::string("HTTP://LocalHost:8080/STAC/"));  // paths are case-sensitive: kept as given
    CHECK(StacCatalog::from_str_or_url("planetary computer").kind == StacCatalog::Kind::Custom);
}

// For custom URLs, every trailing slash is stripped ("stac///" becomes "stac"), and then "/search"
// is appended unless the path already ends in that segment. "research" only ends in the letters,
// not the segment, so it still gains "/search".
TEST(search_url_of_each_catalogue) {
    CHECK_EQ(StacCatalog::planetary_computer().search_url(),
             std::string("https://planetarycomputer.microsoft.com/api/stac/v1/search"));
    CHECK_EQ(StacCatalog::earth_search().search_url(), std::string("https://earth-search.aws.element84.com/v1/search"));
    CHECK_EQ(StacCatalog::custom("http://h/stac").search_url(), std::string("http://h/stac/search"));
    CHECK_EQ(StacCatalog::custom("http://h/stac///").search_url(), std::string("http://h/stac/search"));
    CHECK_EQ(StacCatalog::custom("http://h/stac/search/").search_url(), std::string("http://h/stac/search"));
    CHECK_EQ(StacCatalog::custom("http://h/stac/search").search_url(), std::string("http://h/stac/search"));
    CHECK_EQ(StacCatalog::custom("http://h/research").search_url(), std::string("http://h/research/search"));
}

// A bare date gains "T00:00:00Z". A range is split on '/', and each side is trimmed and normalised
// on its own. An open ".." side or an empty side is kept as it is, and an empty input stays empty.
TEST(datetime_normalisation) {
    const std::pair<const char*, const char*> cases[] = {
        {"2024-06-01", "2024-06-01T00:00:00Z"},
        {"2024-06-01T12:00:00Z", "2024-06-01T12:00:00Z"},
        {"2023-01-01/2023-12-31", "2023-01-01T00:00:00Z/2023-12-31T00:00:00Z"},
        {"2023-01-01/..", "2023-01-01T00:00:00Z/.."},
        {"../2023-01-01", "../2023-01-01T00:00:00Z"},
        {" 2023-01-01 / 2023-02-01T10:00:00Z ", "2023-01-01T00:00:00Z/2023-02-01T10:00:00Z"},
        {"2023-01-01/", "2023-01-01T00:00:00Z/"},
        {"", ""},
        {"2023-01-01t05:00:00z", "2023-01-01t05:00:00zT00:00:00Z"},  // only an upper-case T counts as a time
    };
    // The last case shows the test for a time is a literal upper-case 'T'. Lower-case "t...z" is
    // taken as a bare date, and the suffix is appended after it.
    for (const auto& [in, out] : cases) CHECK_EQ(normalize_datetime(in), std::string(out));
}

// Unset fields are omitted, so default params serialise to "{}". Present fields come out as bbox,
// datetime, collections, limit, token, which is not alphabetical, so dump() keeps insertion order.
TEST(params_write_present_fields_in_fixed_order) {
    CHECK_EQ(StacSearchParams{}.to_json().dump(), std::string("{}"));
    CHECK_EQ(StacSearchParams{}.collections({"naip"}).to_json().dump(), std::string(R"({"collections":["naip"]})"));
    // The datetime setter normalises on the way in, so the JSON shows "2024-06-01T00:00:00Z"
    // rather than the text given.
    StacSearchParams p = StacSearchParams{}.collections({"a", "b"}).datetime("2024-06-01");
    p.token = "t1";
    p.limit = 10;
    p.bbox = std::array<double, 4>{-1.5, 2.0, 3.25, 4.0};
    // bbox values are doubles, so 2.0 and 4.0 keep their decimal point in the dump.
    CHECK_EQ(p.to_json().dump(),
             std::string(R"({"bbox":[-1.5,2.0,3.25,4.0],"datetime":"2024-06-01T00:00:00Z","collections":["a","b"],)"
                         R"("limit":10,"token":"t1"})"));
}

// Only the five search keys are read: "next" is dropped, and a null datetime counts as absent.
// Integer bbox entries come back as doubles, so the re-dump shows 1.0 and not 1.
TEST(params_read_back_keeps_the_five_keys_and_checks_types) {
    auto j = Json::parse(R"({"next":"x","limit":5,"collections":["c"],"token":"t","bbox":[1,2,3,4],"datetime":null})");
    auto p = StacSearchParams::from_json(j);
    CHECK(p.ok());
    CHECK_EQ(p->to_json().dump(), std::string(R"({"bbox":[1.0,2.0,3.0,4.0],"collections":["c"],"limit":5,"token":"t"})"));
    // The limit cases separate a wrong sign from a wrong range. -1 is rejected as a signed
    // integer. 4294967296 is 2^32, one past the largest 32-bit unsigned value, so it is rejected
    // as a value instead.
    const std::pair<const char*, const char*> bad[] = {
        {R"([1])", "invalid type: expected an object, found an array"},
        {R"(null)", "invalid type: expected an object, found null"},
        {R"({"limit":-1})", "invalid type for `limit`: expected an unsigned integer, found an integer"},
        {R"({"limit":4294967296})", "invalid value 4294967296 for `limit`: expected a 32-bit unsigned integer"},
        {R"({"bbox":[1,2,3]})", "invalid length 3 for `bbox`: expected 4 numbers"},
        {R"({"collections":"naip"})", "invalid type for `collections`: expected a list of strings, found a string"},
        {R"({"token":7})", "invalid type for `token`: expected a string, found an integer"},
    };
    for (const auto& [text, err] : bad) {
        auto r = StacSearchParams::from_json(Json::parse(text));
        CHECK(!r.ok());
        // The guard keeps error() from being read on an unexpected success; the CHECK above has
        // already recorded that failure.
        if (!r.ok()) CHECK_EQ(r.error(), std::string(err));
    }
}

// The page mixes typed properties (eo:cloud_cover, gsd, platform) with an unknown one, and uses
// nulls for datetime, collection and links. This checks how each kind is stored.
TEST(minimal_page_and_optional_fields) {
    auto r = parse_item_collection(R"({"type":"FeatureCollection","features":[
        {"type":"Feature","id":"a","properties":{"datetime":null,"eo:cloud_cover":12.5,"gsd":10,"custom":{"k":1},
         "platform":"s2a"},"assets":{"B1":{"href":"https://x/c/b1.tif","roles":["data"]}},"bbox":[1,2,3,4],
         "collection":null,"links":null}],
        "numberMatched":3,"context":{"returned":1}})");
    CHECK(r.ok());
    // Returning here stops the test from calling value() on a failed result after the CHECK has
    // recorded it.
    if (!r.ok()) return;
    const auto& page = r.value();
    CHECK_EQ(page.features.size(), std::size_t(1));
    const auto& it = page.features[0];
    CHECK_EQ(it.id, std::string("a"));
    CHECK(!it.collection);
    CHECK(!it.properties.datetime);
    CHECK_EQ(*it.properties.cloud_cover, 12.5);
    // gsd is given as the integer 10 and read back as the double 10.0.
    CHECK_EQ(*it.properties.gsd, 10.0);
    CHECK_EQ(*it.properties.platform, std::string("s2a"));
    // Only "custom" lands in extra. Known keys, including the null datetime, are not duplicated
    // there.
    CHECK_EQ(it.properties.extra.size(), std::size_t(1));
    CHECK_EQ(it.properties.extra[0].first, std::string("custom"));
    CHECK_EQ(it.assets.size(), std::size_t(1));
    CHECK_EQ(it.assets[0].second.href, std::string("https://x/c/b1.tif"));
    CHECK_EQ((*it.bbox)[3], 4.0);
    CHECK(it.links.empty());
    CHECK(page.links.empty());
    CHECK(page.next_link() == nullptr);
    CHECK_EQ(*page.number_matched, std::uint64_t(3));
    // context.returned is 1, yet number_returned stays empty, so that count is not taken from
    // context.
    CHECK(!page.number_returned);
}

// Error texts name the field and, below the top level, a path such as features[0] or
// features[0].assets.x. A type of "F" is accepted, so only the presence of `type` is checked here.
TEST(missing_and_mistyped_fields_name_the_field_and_path) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"features":[]})", "missing field `type`"},
        {R"({"type":"FeatureCollection"})", "missing field `features`"},
        {R"({"type":"FeatureCollection","features":{}})",
         "invalid type for `features`: expected a list of items, found an object"},
        {R"({"type":"F","features":[{"type":"Feature","id":"a","properties":{}}]})",
         "missing field `assets` at features[0]"},
        {R"({"type":"F","features":[{"type":"Feature","id":"a","assets":{}}]})",
         "missing field `properties` at features[0]"},
        {R"({"type":"F","features":[{"type":"Feature","properties":{},"assets":{}}]})",
         "missing field `id` at features[0]"},
        {R"({"type":"F","features":[{"type":"Feature","id":5,"properties":{},"assets":{}}]})",
         "invalid type for `id` at features[0]: expected a string, found an integer"},
        {R"({"type":"F","features":[{"type":"Feature","id":"a","properties":{},"assets":{"x":{"title":"t"}}}]})",
         "missing field `href` at features[0].assets.x"},
        {R"({"type":"F","features":[{"type":"Feature","id":"a","properties":{},"assets":{},"bbox":[1,"2"]}]})",
         "invalid type for `bbox` at features[0]: expected a list of numbers, found a string"},
        {R"({"type":"F","features":[],"links":[{"rel":"next"}]})", "missing field `href` at links[0]"},
        {R"({"type":"F","features":[],"links":[{"href":"h","rel":"next","merge":"yes"}]})",
         "invalid type for `merge` at links[0]: expected a boolean, found a string"},
        {R"({"type":"F","features":[],"numberMatched":-2})",
         "invalid type for `numberMatched`: expected an unsigned integer, found an integer"},
        {R"([])", "invalid type: expected an object, found an array"},
        {R"({"type":"F","features":[7]})", "invalid type at features[0]: expected an object, found an integer"},
    };
    for (const auto& [text, err] : cases) CHECK_EQ(parse_error(text), std::string(err));
}

TEST(malformed_truncated_and_deep_json_fail_cleanly) {
    CHECK(parse_error("<html>502 Bad Gateway</html>").find("parse error at line 1, column 1") == 0);
    CHECK(parse_error(R"({"type":"FeatureCollection","features":[{"type":"Fea)").find("parse error") == 0);
    CHECK(parse_error("").find("parse error") == 0);
    CHECK(parse_error("{\"type\":\"F\",\"features\":[],\"x\":\"\xff\"}").find("parse error") == 0);
    // Deep nesting is refused before parsing; brackets inside strings do not count.
    std::string deep = R"({"type":"F","features":[],"context":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    CHECK_EQ(parse_error(deep), std::string("JSON nesting deeper than 512 levels"));
    // The brackets sit inside a string that also holds an escaped quote (\"). The depth scan must
    // not end the string at that escape; if it did, the brackets would be counted and the page
    // refused.
    std::string shallow = R"({"type":"F","features":[],"context":")" + std::string(100000, '[') + R"(\""})";
    CHECK_EQ(parse_error(shallow), std::string("<parsed>"));
}

// Each recorded-reply test returns early when the file is missing, since recorded() then yields
// empty text.
TEST(recorded_pc_page_parses_with_next_post_link) {
    const std::string text = recorded("pc_search_naip_limit10_page2.json");
    if (text.empty()) return;
    auto r = parse_item_collection(text);
    CHECK(r.ok());
    if (!r.ok()) return;
    CHECK_EQ(r->features.size(), std::size_t(10));
    // next_link() returns a pointer that is null when the page has no next link, so it is checked
    // before use.
    const StacLink* next = r->next_link();
    CHECK(next != nullptr);
    if (!next) return;
    CHECK_EQ(*next->method, std::string("POST"));
    CHECK_EQ((*next->body)["token"].get<std::string>(), std::string("next:naip:mt_m_4511355_sw_12_060_20231117_20240103"));
    for (const auto& item : r->features) {
        CHECK_EQ(*item.collection, std::string("naip"));
        CHECK(item.properties.datetime.has_value());
        CHECK_EQ(item.bbox->size(), std::size_t(4));
        CHECK(!item.assets.empty());
    }
}

// Counts come from the page's own fields, while context is kept as raw JSON that can still be
// indexed.
TEST(recorded_es_page_keeps_context_and_counts) {
    const std::string text = recorded("es_search_copdem_10items.json");
    if (text.empty()) return;
    auto r = parse_item_collection(text);
    CHECK(r.ok());
    if (!r.ok()) return;
    CHECK_EQ(*r->number_matched, std::uint64_t(26450));
    CHECK_EQ(*r->number_returned, std::uint64_t(10));
    CHECK_EQ((*r->context)["matched"].get<std::uint64_t>(), std::uint64_t(26450));
    // The short-circuit keeps ->merge from being read through a null pointer.
    CHECK(r->next_link() && r->next_link()->merge == false);
}

TEST(recorded_page_without_assets_fails_with_missing_field) {
    // Earth Search with the fields extension excluding "assets": the items lack a required field.
    const std::string text = recorded("es_search_fields_exclude.json");
    if (text.empty()) return;
    CHECK_EQ(parse_error(text), std::string("missing field `assets` at features[0]"));
}

// ---- SAS token cache ---------------------------------------------------------

TEST(container_key_cases) {
    CHECK_EQ(*SasTokenCache::container_key("https://acct.blob.core.windows.net/naip/v002/x.tif"),
             std::string("acct.blob.core.windows.net/naip"));
    CHECK_EQ(*SasTokenCache::container_key("http://127.0.0.1:8080/c"), std::string("127.0.0.1:8080/c"));
    CHECK_EQ(*SasTokenCache::container_key("https://host/"), std::string("host/"));
    CHECK(!SasTokenCache::container_key("https://host"));
    CHECK(!SasTokenCache::container_key("ftp://host/c/x"));
    CHECK(!SasTokenCache::container_key("HTTPS://host/c/x"));
    CHECK(!SasTokenCache::container_key("s3://bucket/key"));
}

// The clock is a lambda capturing t by reference, so the test moves time forward by changing t.
// The start is one hour past the epoch.
TEST(cache_signs_same_container_until_the_age_limit) {
    auto t = SasTokenCache::Clock::time_point{} + std::chrono::hours(1);
    SasTokenCache cache([&] { return t; });
    const std::string a = "https://acct.blob.core.windows.net/naip/a.tif";
    const std::string b = "https://acct.blob.core.windows.net/naip/dir/b.tif?old=1";
    CHECK(!cache.try_sign(a));
    cache.cache_from_signed_url(a, a + "?st=1&se=2&sig=abc%2F");
    // Entries are shared per container: a's signature signs b. b's own query (?old=1) is replaced
    // by the cached one, not merged with it.
    CHECK_EQ(*cache.try_sign(b), std::string("https://acct.blob.core.windows.net/naip/dir/b.tif?st=1&se=2&sig=abc%2F"));
    CHECK(!cache.try_sign("https://acct.blob.core.windows.net/other/b.tif"));
    CHECK(!cache.try_sign("https://other.blob.core.windows.net/naip/b.tif"));
    t += std::chrono::seconds(2699);
    CHECK(cache.try_sign(b).has_value());
    // An entry is usable while its age is under 2700 s. 2699 s passes, and 2700 s is the first age
    // refused.
    t += std::chrono::seconds(1);  // exactly 2700 s old: expired
    CHECK(!cache.try_sign(b));
    CHECK_EQ(cache.size(), std::size_t(1));  // expired entries stay until replaced
    // Caching again for the same container replaces the entry and restarts its age, so size stays
    // 1 and a is now signed with the new query.
    cache.cache_from_signed_url(b, "https://acct.blob.core.windows.net/naip/dir/b.tif?sig=new");
    CHECK_EQ(*cache.try_sign(a), std::string("https://acct.blob.core.windows.net/naip/a.tif?sig=new"));
    CHECK_EQ(cache.size(), std::size_t(1));
}

TEST(cache_ignores_unusable_inputs) {
    SasTokenCache cache;
    // A signed URL with no query has nothing to store. An ftp source URL has no container key, so
    // that entry is dropped too.
    cache.cache_from_signed_url("https://acct/c/a.tif", "https://acct/c/a.tif");  // no query: nothing stored
    cache.cache_from_signed_url("ftp://acct/c/a.tif", "https://acct/c/a.tif?sig=1");
    CHECK_EQ(cache.size(), std::size_t(0));
    CHECK(!cache.try_sign("https://acct/c/a.tif"));
}


// ---- the fast reader against the JSON library's parser ----------------------

namespace {

// The fast reader either declines (the library then decides) or agrees with the library exactly.
void check_agreement(const std::string& text) {
    // parse_page_fast returns an empty optional when it declines. When it answers, it holds the
    // same kind of result as the library parse.
    auto fast = olv::cloud::detail::parse_page_fast(text);
    auto lib = olv::cloud::detail::parse_page_library(text);
    if (!fast) {
        // Declined: the text is no JSON to the library either, or holds what
        // the fast reader leaves to it (numbers out of range, a byte-order mark).
        const bool syntax_error = !lib.ok() && lib.error().find("parse error") == 0;
        // Declining is accepted only for text the library rejects as syntax, text holding "e400"
        // (an exponent past double range), or text starting with a UTF-8 byte-order mark. The
        // rfind with position 0 is a prefix test.
        CHECK(syntax_error || text.find("e400") != std::string::npos || text.rfind("\xEF\xBB\xBF", 0) == 0);
        return;
    }
    // When the fast reader answers, it must match the library in outcome, in page contents, and in
    // the exact error text.
    CHECK_EQ(fast->ok(), lib.ok());
    if (fast->ok() && lib.ok()) {
        CHECK(stac_test::same_page(fast->value(), lib.value()));
    } else if (!fast->ok() && !lib.ok()) {
        CHECK_EQ(fast->error(), lib.error());
    }
}

}  // namespace

TEST(fast_reader_equals_library_reader_on_every_recorded_reply) {
    // Using the error_code overload means a missing or unreadable directory gives false instead of
    // throwing.
    std::error_code ec;
    if (!std::filesystem::is_directory(data_dir() / "stac", ec)) {
        std::fprintf(stderr, "skipped: %s not found (set OLVANTA_DATA)\n", (data_dir() / "stac").c_str());
        return;
    }
    for (const auto& entry : std::filesystem::directory_iterator(data_dir() / "stac")) {
        const std::string name = entry.path().filename().string();
        // manifest.json is skipped because it is not a recorded search reply.
        if (name == "manifest.json") continue;
        const std::string text = recorded(name.c_str());
        auto fast = olv::cloud::detail::parse_page_fast(text);
        // Every recorded reply must be handled by the fast reader itself, not declined, before
        // agreement is compared.
        CHECK(fast.has_value());  // all recorded replies are valid JSON
        check_agreement(text);
    }
}

// Each value goes both into a property, where it is kept as JSON, and into an unknown asset
// member, which is skipped. This compares the fast reader's keeping path and skipping path against
// the library.
TEST(fast_reader_accepts_exactly_what_the_library_accepts) {
    // Values placed in an item property (kept as JSON) and in a skipped asset member.
    const char* values[] = {
        "0", "-0", "01", "1.", ".5", "-", "1e", "1e+", "1E+2", "-1.25e-3", "1e400", "-1e400", "18446744073709551615",
        "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "123456789012345678901234567890",
        "true", "tru", "True", "null", "nul", "\"a\\u0041\\n\\/\"", "\"\\x\"", "\"\\u12\"", "\"\\udc00\"",
        "\"\\ud800\\u0041\"", "\"\\ud83d\\ude00\"", "\"\\ud83d\"", "\"\xc3\xa9\"", "\"\xc0\x80\"", "\"\xed\xa0\x80\"",
        "\"\xf4\x90\x80\x80\"", "\"\xe2\x82\"", "\"\xff\"", "\"a\tb\"", "\"a\x01\"", "[1,]", "[,1]", "[1 2]", "{}",
        "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "[[],[{}],{\"k\":[null]}]", "\"unterminated", "[1,2", "{\"a\":",
    };
    for (const char* v : values) {
        const std::string page = std::string(R"({"type":"F","features":[{"type":"Feature","id":"a","properties":{"x":)") +
                                 v + R"(},"assets":{"b":{"href":"h","extra":)" + v + "}}}]}";
        check_agreement(page);
    }
    // Whole-document cases cover empty and blank input, trailing text, two roots, a leading
    // byte-order mark, surrounding whitespace and non-object roots.
    for (const char* whole : {"", " ", "{}", "{} x", "{}{}", "\xEF\xBB\xBF{\"type\":\"F\",\"features\":[]}",
                              " {\"type\":\"F\",\"features\":[]}\n", "[]", "7", "\"s\""})
        check_agreement(whole);
}

// The exit status comes from run_tests, which runs every TEST registered above.
int main() { return run_tests(); }
