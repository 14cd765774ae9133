// The per-cell band-arithmetic driver shared by every spectral index.
//
// An index is a formula of the band values at one cell together with its
// guard (the condition under which the formula is meaningless and the cell is
// NaN). The driver does the rest for all of them:
//   1. every band must have the rows and columns of the first; the first that
//      differs ends the call with SizeMismatch;
//   2. a band value is unusable when it is NaN or, for a band with a nodata
//      value nd, when |v - nd| < machine epsilon; any unusable band value
//      makes the cell NaN;
//   3. otherwise the cell is index(v1, v2, ...), rows in parallel, into a new
//      grid with the first band's transform and CRS and NaN as nodata.
// Grids from Python carry no nodata value, and then the driver only tests for
// NaN, which keeps the loop branch-free and vectorised.
#pragma once

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "core/error.hpp"
#include "core/grid.hpp"
#include "core/parallel.hpp"

namespace olv::imagery {

inline constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
// Denominators smaller than this in magnitude make a ratio index NaN.
inline constexpr double kTinyDenominator = 1e-10;

// num / den, or NaN when |den| < 1e-10: the guard of the ratio indices.
// The quotient is formed unconditionally and then selected, which lets the
// compiler turn the cell loop into branch-free vector code.
inline double guarded_ratio(double num, double den) {
    const double q = num / den;
    return std::fabs(den) < kTinyDenominator ? kNan : q;
}

// SizeMismatch for the first grid whose shape differs from `first`'s.
template <class... Rest>
std::optional<Error> shape_mismatch(const RasterF64& first, const Rest&... rest) {
    std::optional<Error> err;
    auto check = [&](const RasterF64& g) {
        if (!err && (g.rows() != first.rows() || g.cols() != first.cols()))
            err = Error::size_mismatch(first.rows(), first.cols(), g.rows(), g.cols());
    };
    (check(rest), ...);
    return err;
}

namespace detail {

template <class Index, std::size_t... I, class... Bands>
RasterF64 band_index_with_nodata(Index& index, std::index_sequence<I...>, const Bands&... bands) {
    // A band without nodata gets NaN here, for which the epsilon test is false.
    const std::array<double, sizeof...(Bands)> nd{bands.nodata().value_or(kNan)...};
    return map_cells<RasterF64>(std::tie(bands...), kNan, [&index, nd](auto... v) {
        const bool missing = ((std::isnan(v) | (std::fabs(v - nd[I]) < kNodataEpsilon)) | ...);
        const double x = index(v...);
        return missing ? kNan : x;
    });
}

}  // namespace detail

// Applies `index` (a function of one double per band) to every cell of the
// bands, with the size check and missing-cell rule above.
template <class Index, class... Rest>
Result<RasterF64> band_index(Index&& index, const RasterF64& first, const Rest&... rest) {
    if (auto err = shape_mismatch(first, rest...)) return *err;
    if (first.nodata() || (rest.nodata() || ...))
        return detail::band_index_with_nodata(index, std::index_sequence_for<RasterF64, Rest...>{}, first, rest...);
    return map_cells<RasterF64>(std::tie(first, rest...), kNan, [&index](double a, auto... v) {
        const bool missing = (std::isnan(a) | ... | std::isnan(v));
        const double x = index(a, v...);
        return missing ? kNan : x;
    });
}

}  // namespace olv::imagery
