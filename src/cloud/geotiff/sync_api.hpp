// Blocking face of the COG reader for callers that wait (the Python
// functions): open, metadata and reads run to completion on the calling
// thread. The reader's concurrent range requests run on its HTTP client's
// libcurl multi handle, so no extra threads or event loop are needed; each
// blocking reader owns its client, connection pool and tile cache, and drops
// them with itself.
#pragma once

#include <optional>
#include <string>

#include "cloud/geotiff/cog_reader.hpp"

namespace olv::cloud {

class CogReaderBlocking {
public:
    static CloudResult<CogReaderBlocking> open(const std::string& url, CogReaderOptions options = {});

    CogMetadata metadata() const { return reader_.metadata(); }
    CloudResult<RasterF64> read_bbox(const BBox& bbox, std::optional<std::size_t> level = std::nullopt) {
        return reader_.read_bbox(bbox, level);
    }
    CloudResult<RasterF64> read_full(std::optional<std::size_t> level = std::nullopt) {
        return reader_.read_full(level);
    }
    CogReader& reader() { return reader_; }

private:
    explicit CogReaderBlocking(CogReader r) : reader_(std::move(r)) {}
    CogReader reader_;
};

// The settings every Python cloud function uses.
CogReaderOptions python_cog_options();

// One call each: open, do the work, drop the reader.
CloudResult<CogMetadata> cog_info(const std::string& url);
CloudResult<RasterF64> cog_fetch(const std::string& url, const BBox& bbox, std::optional<std::size_t> overview);
CloudResult<RasterF64> cog_fetch_full(const std::string& url, std::optional<std::size_t> overview);

}  // namespace olv::cloud
