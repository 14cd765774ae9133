// The invalid-cell test of the SAR tools: NaN, or exactly equal to the grid's
// nodata value (an == comparison, no tolerance).
#pragma once

#include <limits>

#include "core/grid.hpp"

namespace olv::imagery {

// The nodata value to compare with; NaN when the grid has none, so that the
// == test below never matches.
inline double sar_nodata(const RasterF64& g) { return g.nodata().value_or(std::numeric_limits<double>::quiet_NaN()); }

inline bool sar_invalid(double v, double nodata) { return (v != v) | (v == nodata); }

}  // namespace olv::imagery
