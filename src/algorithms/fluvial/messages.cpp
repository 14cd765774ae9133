// Message pieces shared by the fluvial error types: numbers in their
// shortest round-trip form and shapes as "(rows, cols)".
#include <charconv>

#include "algorithms/fluvial/fluvial.hpp"

namespace olv::fluvial {

std::string shortest(double v) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

std::string shape_text(std::size_t rows, std::size_t cols) {
    return "(" + std::to_string(rows) + ", " + std::to_string(cols) + ")";
}

std::string must_be_positive(const char* what, double v) {
    return std::string(what) + " must be > 0 (got " + shortest(v) + ")";
}

std::string GraphShapeError::message() const {
    return "stream and flow_dir rasters disagree on shape: stream is " + shape_text(stream_rows, stream_cols) +
           ", flow_dir is " + shape_text(fdir_rows, fdir_cols);
}

}  // namespace olv::fluvial
