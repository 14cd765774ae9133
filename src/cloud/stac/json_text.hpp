// JSON text helpers shared by the STAC page reader, the request models and
// the client: the JSON value type, UTF-8 checks and cutting of reply text
// for error messages, the nesting guard, and the JSON library's parse with
// its complaint as a plain text.
//
// A hostile body cannot exhaust the stack: texts nested deeper than
// kMaxJsonDepth are refused (by a counting scan, linear in the text) before
// any parser sees them.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace olv::cloud {

// JSON values kept from replies and written into bodies; objects keep their
// key order.
using Json = nlohmann::ordered_json;

inline constexpr std::size_t kMaxJsonDepth = 512;

// At most `max_chars` characters of `bytes` read as UTF-8, each ill-formed
// sequence replaced by one U+FFFD, so error texts quoting reply bodies are
// valid text.
std::string utf8_prefix(std::string_view bytes, std::size_t max_chars);

// Length of the well-formed UTF-8 sequence (RFC 3629) at p, or 0 when there
// is none; then `bad` is the length of its maximal ill-formed prefix (at
// least 1), the bytes one replacement character stands for.
std::size_t utf8_sequence(const char* p, const char* end, std::size_t& bad);

// Deepest nesting of arrays and objects in a JSON text, counted without
// parsing (strings skipped), stopping early once `limit` is exceeded.
std::size_t nesting_depth(std::string_view text, std::size_t limit);

// The message of a JSON library exception without its "[json.exception...] " tag.
std::string json_error_text(const std::exception& e);

// "an object", "a string", ... for messages about a value of the wrong type.
const char* json_type_name(Json::value_t t);

// Parses a JSON text; the error is the JSON reader's complaint.
Result<Json, std::string> parse_json_text(std::string_view text);

}  // namespace olv::cloud
