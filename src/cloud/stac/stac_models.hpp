// STAC catalogue selection, the item-search request body and the records of
// a search reply (page, item, properties, asset, link).
//
// Request bodies are written with the keys in a fixed order and absent fields
// left out, and can be read back from a JSON object (next links carry their
// own bodies). Replies are read into these records by page_reader: required
// fields missing (or of the wrong JSON type) fail with a text naming the
// field and where it was, optional ones may be missing or null, unknown keys
// are ignored except in the item properties, which keep them in a catch-all
// map.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/stac/json_text.hpp"
#include "core/error.hpp"

namespace olv::cloud {

// ---- catalogue -------------------------------------------------------------

inline constexpr const char* kPlanetaryComputerSearchUrl = "https://planetarycomputer.microsoft.com/api/stac/v1/search";
inline constexpr const char* kEarthSearchSearchUrl = "https://earth-search.aws.element84.com/v1/search";

struct StacCatalog {
    enum class Kind { PlanetaryComputer, EarthSearch, Custom };
    Kind kind = Kind::PlanetaryComputer;
    std::string url;  // Custom only: the URL as given

    static StacCatalog planetary_computer() { return {Kind::PlanetaryComputer, {}}; }
    static StacCatalog earth_search() { return {Kind::EarthSearch, {}}; }
    static StacCatalog custom(std::string url) { return {Kind::Custom, std::move(url)}; }

    // "pc", "planetarycomputer", "planetary-computer" and "es", "earthsearch",
    // "earth-search" (any case) select the two public catalogues; any other
    // text is a custom STAC API URL, kept as given (its path is
    // case-sensitive). The names are matched ASCII-lower-cased; the Python
    // face matches the full Unicode lower-casing.
    static StacCatalog from_str_or_url(std::string_view text);

    // The item-search endpoint: the fixed ones above; a custom URL without its
    // trailing slashes, with "/search" appended unless it already ends so.
    std::string search_url() const;

    bool is_planetary_computer() const { return kind == Kind::PlanetaryComputer; }
};

// ---- request body ----------------------------------------------------------

// "2023-01-01/2023-12-31" -> "2023-01-01T00:00:00Z/2023-12-31T00:00:00Z": every
// '/'-separated part is trimmed and, unless it already has a time ('T'), is
// empty or is the open end "..", gets midnight UTC appended.
std::string normalize_datetime(std::string_view text);

struct StacSearchParams {
    std::optional<std::array<double, 4>> bbox;  // min lon, min lat, max lon, max lat
    std::optional<std::string> datetime_range;  // normalised RFC 3339 instant or interval
    std::optional<std::vector<std::string>> collection_ids;
    std::optional<std::uint32_t> limit;  // items per page
    std::optional<std::string> token;    // paging token

    // Builder style: consume and return the params.
    StacSearchParams collections(std::vector<std::string> ids) &&;
    StacSearchParams datetime(std::string_view text) &&;

    // {"bbox", "datetime", "collections", "limit", "token"} in this order,
    // absent fields omitted.
    Json to_json() const;
    // The five keys read back from a JSON object (others ignored); wrong
    // types and a non-object fail with the reason.
    static Result<StacSearchParams, std::string> from_json(const Json& j);
};

// ---- response models -------------------------------------------------------

struct StacLink {
    std::string href;
    std::string rel;
    std::optional<std::string> type;
    std::optional<std::string> method;
    std::optional<Json> body;
    std::optional<bool> merge;
};

struct StacAsset {
    std::string href;
    std::optional<std::string> title;
    std::optional<std::string> type;  // media type
    std::optional<std::vector<std::string>> roles;
};

struct StacItemProperties {
    std::optional<std::string> datetime;
    std::optional<double> cloud_cover;  // "eo:cloud_cover"
    std::optional<std::string> platform;
    std::optional<std::string> constellation;
    std::optional<double> gsd;
    std::vector<std::pair<std::string, Json>> extra;  // every other property, in document order
};

struct StacItem {
    std::string type;
    std::string id;
    StacItemProperties properties;
    std::vector<std::pair<std::string, StacAsset>> assets;  // asset key -> asset, in document order
    std::optional<std::string> collection;
    std::optional<std::vector<double>> bbox;
    std::optional<Json> geometry;
    std::vector<StacLink> links;
};

struct StacItemCollection {
    std::string type;
    std::vector<StacItem> features;
    std::vector<StacLink> links;
    std::optional<Json> context;
    std::optional<std::uint64_t> number_matched;
    std::optional<std::uint64_t> number_returned;

    // The first link whose "rel" is exactly "next", if any.
    const StacLink* next_link() const;
};

}  // namespace olv::cloud
