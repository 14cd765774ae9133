// Small grids for the C++ tests: cell (r, c) = f(r, c), square cells of `cell`.
#pragma once

#include <cstddef>
#include <utility>

#include "core/grid.hpp"

inline olv::RasterF64 grid(std::size_t rows, std::size_t cols, double cell, auto&& f) {
    olv::Cells<double> v(rows * cols);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) v[r * cols + c] = f(double(r), double(c));
    auto g = olv::RasterF64::from_vec(std::move(v), rows, cols).value();
    g.set_transform(olv::GeoTransform{0, 0, cell, -cell, 0, 0});
    return g;
}
