// Field-by-field comparison of two parsed STAC pages, shared by the unit
// tests and the fuzz target of the page reader.
#pragma once

#include "cloud/stac/page_reader.hpp"
#include "cloud/stac/stac_models.hpp"

namespace stac_test {

using olv::cloud::Json;
using olv::cloud::StacItem;
using olv::cloud::StacItemCollection;
using olv::cloud::StacLink;

// Every kept field of two pages, compared; JSON values through their dumps.
inline bool same_page(const StacItemCollection& a, const StacItemCollection& b) {
    auto dump = [](const std::optional<Json>& j) { return j ? j->dump() : std::string("<none>"); };
    // Order-sensitive: links must match pairwise at the same index, optional body included.
    auto same_links = [&](const std::vector<StacLink>& x, const std::vector<StacLink>& y) {
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (x[i].href != y[i].href || x[i].rel != y[i].rel || x[i].type != y[i].type ||
                x[i].method != y[i].method || dump(x[i].body) != dump(y[i].body) || x[i].merge != y[i].merge)
                return false;
        return true;
    };
    // Feature counts are compared here, before the loop below indexes b.features with a's indices.
    if (a.type != b.type || a.features.size() != b.features.size() || !same_links(a.links, b.links) ||
        dump(a.context) != dump(b.context) || a.number_matched != b.number_matched ||
        a.number_returned != b.number_returned)
        return false;
    for (std::size_t i = 0; i < a.features.size(); ++i) {
        const StacItem& x = a.features[i];
        const StacItem& y = b.features[i];
        if (x.type != y.type || x.id != y.id || x.collection != y.collection || x.bbox != y.bbox ||
            dump(x.geometry) != dump(y.geometry) || !same_links(x.links, y.links))
            return false;
        // Each feature's properties are compared field by field.
        const auto& p = x.properties;
        const auto& q = y.properties;
        if (p.datetime != q.datetime || p.cloud_cover != q.cloud_cover || p.platform != q.platform ||
            p.constellation != q.constellation || p.gsd != q.gsd || p.extra.size() != q.extra.size())
            return false;
        // Extra properties compare as ordered key/value pairs, so the same keys in another order
        // count as different.
        for (std::size_t k = 0; k < p.extra.size(); ++k)
            if (p.extra[k].first != q.extra[k].first || p.extra[k].second.dump() != q.extra[k].second.dump())
                return false;
        // Sizes first so the positional loop stays in range; assets also compare by position, so a
        // reordered asset list counts as different.
        if (x.assets.size() != y.assets.size()) return false;
        for (std::size_t k = 0; k < x.assets.size(); ++k) {
            const auto& [ka, va] = x.assets[k];
            const auto& [kb, vb] = y.assets[k];
            if (ka != kb || va.href != vb.href || va.title != vb.title || va.type != vb.type || va.roles != vb.roles)
                return false;
        }
    }
    return true;
}

}  // namespace stac_test
