// Request signing hook of the cloud HTTP client.
//
// Before every request the client calls sign_request with the normalised URL
// and the method; the signer may append header pairs, which are sent after the
// client's own headers, in list order. A signing failure ends the operation
// before anything is sent.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/error.hpp"

namespace olv::cloud {

using Headers = std::vector<std::pair<std::string, std::string>>;

class CloudAuth {
public:
    virtual ~CloudAuth() = default;
    // Appends headers for the request; returns an error to refuse it.
    virtual std::optional<CloudError> sign_request(const std::string& url, const std::string& method,
                                                   Headers& headers) const = 0;
};

// Signs nothing and always succeeds.
class NoAuth final : public CloudAuth {
public:
    std::optional<CloudError> sign_request(const std::string&, const std::string&, Headers&) const override {
        return std::nullopt;
    }
};

}  // namespace olv::cloud
