// libFuzzer target: the STAC page reader, differentially.
//
// The fast JSON reader must either decline the input (the JSON library then
// reads it) or agree exactly with the same records fed by the JSON library's
// parser: both succeed with equal pages, or both fail with the same text.
// Texts cut from the input by utf8_prefix are valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../cpp/stac_page_compare.hpp"
#include "cloud/stac/page_reader.hpp"
#include "cloud/stac/stac_models.hpp"

using namespace olv::cloud;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string prefix = utf8_prefix(text, 300);
    if (utf8_prefix(prefix, prefix.size()) != prefix) std::abort();
    (void)parse_item_collection(text);  // the public entry, depth check included
    auto fast = detail::parse_page_fast(text);
    if (!fast) return 0;
    auto lib = detail::parse_page_library(text);
    if (fast->ok() != lib.ok()) std::abort();
    if (fast->ok() && !stac_test::same_page(fast->value(), lib.value())) std::abort();
    if (!fast->ok() && fast->error() != lib.error()) std::abort();
    if (fast->ok()) {
        for (const auto& l : fast->value().links)
            if (l.body) (void)StacSearchParams::from_json(*l.body);
    }
    return 0;
}
