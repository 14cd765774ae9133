// CloudError: the one error value of the cloud component (COG reading, HTTP
// range client, STAC search and signing).
//
// Ten kinds, each with a fixed display text that reaches Python users
// verbatim (the Python boundary raises it as ValueError with message()),
// and OutOfMemory for a read whose result would not fit the available memory
// (raised as MemoryError).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/error.hpp"

namespace olv::cloud {

class CloudError {
public:
    enum class Kind {
        Http,
        RangeNotSupported,
        InvalidTiff,
        UnsupportedCompression,
        UnsupportedDataType,
        Authentication,
        Network,
        NoIfdEntries,
        BboxOutsideRaster,
        Decompression,
        OutOfMemory,
    };

    // `transport_error` is the transport's own text (libcurl's message).
    static CloudError http(const std::string& transport_error) {
        return CloudError(Kind::Http, transport_error, "HTTP error: " + transport_error);
    }
    static CloudError range_not_supported(const std::string& url) {
        return CloudError(Kind::RangeNotSupported, url, "server does not support Range requests for " + url);
    }
    static CloudError invalid_tiff(const std::string& text) {
        return CloudError(Kind::InvalidTiff, text, "invalid TIFF: " + text);
    }
    static CloudError unsupported_compression(std::uint16_t code) {
        return CloudError(Kind::UnsupportedCompression, std::to_string(code),
                          "unsupported compression: " + std::to_string(code));
    }
    static CloudError unsupported_data_type(std::uint16_t bits, std::uint16_t format) {
        return CloudError(Kind::UnsupportedDataType, std::to_string(bits) + "," + std::to_string(format),
                          "unsupported data type: bits_per_sample=" + std::to_string(bits) +
                              ", sample_format=" + std::to_string(format));
    }
    static CloudError authentication(const std::string& text) {
        return CloudError(Kind::Authentication, text, "authentication error: " + text);
    }
    static CloudError network(const std::string& text) {
        return CloudError(Kind::Network, text, "network error: " + text);
    }
    static CloudError no_ifd_entries() { return CloudError(Kind::NoIfdEntries, "", "no IFD entries found in TIFF"); }
    static CloudError bbox_outside_raster() {
        return CloudError(Kind::BboxOutsideRaster, "", "bbox does not intersect raster extent");
    }
    static CloudError decompression(const std::string& text) {
        return CloudError(Kind::Decompression, text, "decompression failed: " + text);
    }

    static CloudError out_of_memory(const std::string& text) {
        return CloudError(Kind::OutOfMemory, text, "not enough memory: " + text);
    }

    Kind kind() const { return kind_; }
    // The text that fills the kind's placeholder (empty for kinds without one).
    const std::string& detail() const { return detail_; }
    // The display text.
    const std::string& message() const { return message_; }

private:
    CloudError(Kind k, std::string detail, std::string message)
        : kind_(k), detail_(std::move(detail)), message_(std::move(message)) {}
    Kind kind_;
    std::string detail_;
    std::string message_;
};

template <class T>
using CloudResult = Result<T, CloudError>;

}  // namespace olv::cloud
