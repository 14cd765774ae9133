// Focal (moving-window) statistics.
#pragma once

#include <cstddef>

#include "core/error.hpp"
#include "core/grid.hpp"

namespace olv::statistics {

// p is read only for Percentile. percentile() stores it unchecked, and focal_statistics rejects
// values outside [0, 100].
struct FocalStatistic {
    enum class Kind { Mean = 0, StdDev = 1, Min = 2, Max = 3, Range = 4, Sum = 5, Count = 6, Median = 7,
                      Percentile = 8, Majority = 9 };
    Kind kind = Kind::Mean;
    double p = 50.0;  // percent, for Percentile

    static FocalStatistic percentile(double p) { return {Kind::Percentile, p}; }
};

// focal_statistics rejects radius 0; circular selects a disc window instead of a square.
struct FocalParams {
    FocalStatistic statistic;
    std::size_t radius = 1;
    bool circular = false;
};

Result<RasterF64> focal_statistics(const RasterF64& grid, const FocalParams& params);

}  // namespace olv::statistics
