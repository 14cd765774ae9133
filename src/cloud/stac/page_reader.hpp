// The reader of STAC search pages: the text of a reply -> StacItemCollection.
//
// The page is read straight from a JSON event stream into the records,
// without building a JSON tree of it: only the values kept as JSON (geometry,
// extra properties, link bodies, context) are built, and the asset members
// that are not kept are skipped. The events come from the fast reader of
// json_events.hpp; when it declines a text, the JSON library's parser feeds
// the same records and names the syntax fault.
//
// Errors: a syntax error anywhere wins; otherwise the first field, in
// document order, that is missing or of the wrong type, with its path
// ("features[3].assets.B02"). Linear in the text; nesting deeper than
// kMaxJsonDepth is refused first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cloud/stac/stac_models.hpp"

namespace olv::cloud {

// Parses a search page.
Result<StacItemCollection, std::string> parse_item_collection(std::string_view text);

namespace detail {
// The two readers behind parse_item_collection, for tests: the fast one
// (nothing when it finds the text is not valid JSON) and the same records
// fed by the JSON library's own parser.
std::optional<Result<StacItemCollection, std::string>> parse_page_fast(std::string_view text);
Result<StacItemCollection, std::string> parse_page_library(std::string_view text);
}  // namespace detail

}  // namespace olv::cloud
