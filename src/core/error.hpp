// Core error values and the Result type every algorithm returns.
//
// Errors are values: algorithms never throw them. Each variant displays a
// fixed message; the Python boundary raises it as ValueError with that text.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

namespace olv {

// Built only through the static factories, since the constructor is private; each factory fixes
// the kind and a message prefix.
class Error {
public:
    enum class Kind {
        Io,
        InvalidDimensions,
        IndexOutOfBounds,
        SizeMismatch,
        CrsMismatch,
        UnsupportedDataType,
        NoDataNotSet,
        InvalidParameter,
        Algorithm,
        Other,
    };

    static Error io(std::string what) { return Error(Kind::Io, "I/O error: " + what); }
    // Width comes before height here, while index_out_of_bounds and size_mismatch take rows before
    // columns.
    static Error invalid_dimensions(std::size_t width, std::size_t height) {
        return Error(Kind::InvalidDimensions, "Invalid raster dimensions: " + std::to_string(width) + "x" +
                                                  std::to_string(height));
    }
    // Row 3, column 9 in a 4 by 8 grid reads "Index out of bounds: (3, 9) in raster of size (4,
    // 8)".
    static Error index_out_of_bounds(std::size_t row, std::size_t col, std::size_t rows, std::size_t cols) {
        return Error(Kind::IndexOutOfBounds, "Index out of bounds: (" + std::to_string(row) + ", " +
                                                 std::to_string(col) + ") in raster of size (" +
                                                 std::to_string(rows) + ", " + std::to_string(cols) + ")");
    }
    // The expected shape comes first, the shape actually received second.
    static Error size_mismatch(std::size_t exp_rows, std::size_t exp_cols, std::size_t rows, std::size_t cols) {
        return Error(Kind::SizeMismatch, "Raster size mismatch: expected (" + std::to_string(exp_rows) + ", " +
                                             std::to_string(exp_cols) + "), got (" + std::to_string(rows) + ", " +
                                             std::to_string(cols) + ")");
    }
    static Error crs_mismatch(const std::string& a, const std::string& b) {
        return Error(Kind::CrsMismatch, "CRS mismatch: " + a + " vs " + b);
    }
    static Error unsupported_data_type(const std::string& t) {
        return Error(Kind::UnsupportedDataType, "Unsupported data type: " + t);
    }
    static Error no_data_not_set() { return Error(Kind::NoDataNotSet, "No data value not set"); }
    static Error invalid_parameter(const std::string& name, const std::string& value, const std::string& reason) {
        return Error(Kind::InvalidParameter, "Invalid parameter: " + name + " = " + value + " (" + reason + ")");
    }
    static Error algorithm(const std::string& text) { return Error(Kind::Algorithm, "Algorithm error: " + text); }
    // The only factory that adds no prefix; the text is the whole message.
    static Error other(std::string text) { return Error(Kind::Other, std::move(text)); }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }

private:
    Error(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
    Kind kind_;
    std::string message_;
};

// A value or an error. E is Error for the core and the algorithms; other
// components (cloud, relief, fluvial) use their own error types.
template <class T, class E = Error>
class Result {
public:
    // Both constructors are implicit, so a function can return a T or an E directly;
    // in_place_index chooses the alternative by position instead of by conversion.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // std::get throws std::bad_variant_access when the Result holds an error, so callers check
    // ok() first.
    T& value() & { return std::get<0>(v_); }
    // The rvalue overload moves the value out; OLV_TRY calls it on its temporary.
    T&& value() && { return std::get<0>(std::move(v_)); }
    const T& value() const& { return std::get<0>(v_); }
    // Throws std::bad_variant_access when the Result holds a value.
    const E& error() const { return std::get<1>(v_); }
    T& operator*() & { return value(); }
    T* operator->() { return &value(); }

private:
    std::variant<T, E> v_;
};

// Propagate an error from an expression returning Result.
#define OLV_TRY(var, expr)                                  \
    auto var##_result_ = (expr);                            \
    if (!var##_result_.ok()) return var##_result_.error();  \
    auto var = std::move(var##_result_).value()

}  // namespace olv
