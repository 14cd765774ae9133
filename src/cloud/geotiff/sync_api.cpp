// Blocking COG reader and the one-shot operations behind the Python functions.
#include "cloud/geotiff/sync_api.hpp"

namespace olv::cloud {

// Opens a CogReader with the given options and moves it into the blocking wrapper; an open error
// is returned as it stands.
CloudResult<CogReaderBlocking> CogReaderBlocking::open(const std::string& url, CogReaderOptions options) {
    auto r = CogReader::open(url, std::move(options));
    if (!r.ok()) return r.error();
    return CogReaderBlocking(std::move(r).value());
}

// These values are fixed: a 30 s timeout, no authentication, batch_tiles 16, cache_tiles 256 and 3
// retries.
CogReaderOptions python_cog_options() {
    CogReaderOptions o;
    o.timeout = std::chrono::seconds(30);
    o.auth = std::make_shared<NoAuth>();
    o.batch_tiles = 16;
    o.cache_tiles = 256;
    o.max_retries = 3;
    return o;
}

// Each one-shot call opens its own reader and drops it on return, so no cache or connection
// carries over from one call to the next.
CloudResult<CogMetadata> cog_info(const std::string& url) {
    auto r = CogReaderBlocking::open(url, python_cog_options());
    if (!r.ok()) return r.error();
    return r->metadata();
}

// overview picks the image level; nullopt leaves the choice to read_bbox.
CloudResult<RasterF64> cog_fetch(const std::string& url, const BBox& bbox, std::optional<std::size_t> overview) {
    auto r = CogReaderBlocking::open(url, python_cog_options());
    if (!r.ok()) return r.error();
    return r->read_bbox(bbox, overview);
}

CloudResult<RasterF64> cog_fetch_full(const std::string& url, std::optional<std::size_t> overview) {
    auto r = CogReaderBlocking::open(url, python_cog_options());
    if (!r.ok()) return r.error();
    return r->read_full(overview);
}

}  // namespace olv::cloud
