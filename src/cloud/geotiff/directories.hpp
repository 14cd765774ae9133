// The structure of a remote TIFF from its first bytes: header, directory
// chain, interpreted directories (the image pyramid) and the georeferencing
// of the first directory. Bytes outside the header buffer come from a fetch
// callback, so the same code serves the COG reader (range requests) and the
// fuzzer (slices of its input).
//
// A file cannot make opening it unbounded or leave a failure for later:
// - at most kMaxIfds directories, and at most kMaxIfdsPastHeader of them
//   outside the header buffer (each costs requests); a chain that loops is
//   refused; all in all at most kMaxOpenFetches reads outside the header;
// - a directory may list at most kMaxTiles tiles or strips, and its tile grid
//   may not hold more; a list that is too long is refused before its values
//   are fetched;
// - every image of the pyramid must be readable: a sample type the decoder
//   cannot convert (complex, 64-bit integers, 16-bit floats, ...) fails with
//   UnsupportedDataType, a floating-point predictor on integer samples or
//   several samples per pixel stored pixel-interleaved with InvalidTiff, here
//   rather than after tiles were fetched.
// Transparency-mask directories are not part of the pyramid.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "cloud/error.hpp"
#include "cloud/geotiff/geotiff_keys.hpp"
#include "cloud/geotiff/ifd.hpp"

namespace olv::cloud {

inline constexpr std::uint64_t kHeaderBytes = 65536;  // read up front
inline constexpr std::uint64_t kIfdBytes = 4096;      // read per directory
inline constexpr std::size_t kMaxIfds = 1024;
inline constexpr std::size_t kMaxIfdsPastHeader = 64;
inline constexpr std::size_t kMaxOpenFetches = 1024;
inline constexpr std::uint64_t kMaxTiles = std::uint64_t(1) << 20;

// Bytes [offset, offset + length) of the file (fewer where the file ends).
using FetchBytes = std::function<CloudResult<Bytes>(std::uint64_t offset, std::uint64_t length)>;

struct TiffStructure {
    ByteOrder order = ByteOrder::Little;
    std::vector<IfdInfo> ifds;  // the pyramid: 0 full resolution, k the k-th overview
    GeoTiffMeta geo;            // of directory 0
};

// `size` is the file size, 0 when unknown.
CloudResult<TiffStructure> read_structure(const Bytes& header, std::uint64_t size, const FetchBytes& fetch);

// Bytes [offset, offset + length) from the header buffer when they lie inside
// it, else fetched (clipped to the file size when it is known). Never sends an
// empty range: past the end of a known-size file the result is empty.
CloudResult<Bytes> fetch_or_slice(const Bytes& header, std::uint64_t offset, std::uint64_t length,
                                  std::uint64_t content_length, const FetchBytes& fetch);

// Why an image cannot be read (see above), or nothing.
std::optional<CloudError> unreadable_image(const IfdInfo& ifd);

}  // namespace olv::cloud
