// CogReader: reads windows of a Cloud-Optimized GeoTIFF behind an HTTP(S) or
// s3:// URL through byte-range requests, without downloading the file.
//
// open: one HEAD probe for the size, one range request for the first 64 KiB,
// the directory chain parsed from that buffer (further ranges only for
// directories or values outside it). Reads compute the tiles covering a box
// (tile_index), fetch the uncached ones in batches with coalesced ranges,
// decode them (decompress), and assemble a Raster of doubles with the
// window's transform, the file's EPSG code and nodata; missing (sparse)
// tiles read as NaN. Striped files read each strip as a tile as wide as the
// image. Transparency-mask directories are not part of the pyramid; what
// opening refuses and its limits are in directories.hpp. A window whose
// output would not fit the available memory fails with OutOfMemory before any
// tile is fetched. Diagnostics go to standard error while OLVANTA_COG_DEBUG
// is set.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/error.hpp"
#include "cloud/geotiff/cache.hpp"
#include "cloud/geotiff/directories.hpp"
#include "cloud/geotiff/geotiff_keys.hpp"
#include "cloud/geotiff/ifd.hpp"
#include "cloud/geotiff/tile_index.hpp"
#include "cloud/transport/auth.hpp"
#include "cloud/transport/http.hpp"
#include "core/grid.hpp"

namespace olv::cloud {

struct CogReaderOptions {
    std::chrono::milliseconds timeout{30000};
    std::shared_ptr<const CloudAuth> auth = std::make_shared<NoAuth>();
    std::size_t batch_tiles = 16;
    std::size_t cache_tiles = 256;
    std::uint32_t max_retries = 3;
};

struct CogMetadata {
    std::string url;
    std::uint32_t width = 0, height = 0, tile_width = 0, tile_height = 0;
    std::uint16_t bits_per_sample = 0, sample_format = 0, compression = 0;
    std::size_t num_overviews = 0;
    GeoTransform transform;
    std::optional<Crs> crs;
    std::optional<double> nodata;
};

// True while OLVANTA_COG_DEBUG is set (to anything); read at each call.
bool cog_debug();

class CogReader {
public:
    static CloudResult<CogReader> open(const std::string& url, CogReaderOptions options = {});

    CogMetadata metadata() const;
    CloudResult<IfdInfo> get_ifd(std::size_t level) const;
    std::size_t levels() const { return ifds_.size(); }
    // The geotransform of an image level (level 0: the file's own).
    GeoTransform level_transform(std::size_t level) const;

    CloudResult<RasterF64> read_bbox(const BBox& bbox, std::optional<std::size_t> level = std::nullopt);
    CloudResult<RasterF64> read_full(std::optional<std::size_t> level = std::nullopt);

    const HttpClient& client() const { return client_; }
    ByteOrder byte_order() const { return order_; }

private:
    CogReader(std::string url, HttpClient client, CogReaderOptions options)
        : url_(std::move(url)), client_(std::move(client)), options_(std::move(options)),
          cache_(options_.cache_tiles) {}
    CloudResult<RasterF64> read_window(std::size_t level, const BBox& bbox, bool caller_box);
    CloudResult<RasterF64> assemble_raster(std::size_t level, const IfdInfo& ifd, const GeoTransform& t,
                                           const TileWindow& win);

    std::string url_;
    HttpClient client_;
    CogReaderOptions options_;
    std::vector<IfdInfo> ifds_;
    GeoTiffMeta geo_;
    ByteOrder order_ = ByteOrder::Little;
    TileCache cache_;
};

}  // namespace olv::cloud
