// Window shapes of the moving-window driver (core/moving_window.hpp).
//
// A window is a set of (dr, dc) offsets around a cell, kept as horizontal
// runs (one or more per row offset dr). Squares are kept as their two radii
// only, since the driver reduces them separably; every other shape (discs,
// crosses, masks) as its runs.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace olv {

struct WindowRun {
    std::ptrdiff_t dr, c0, c1;  // columns c0..c1 (inclusive) at row offset dr
};

class WindowShape {
public:
    using Offsets = std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>>;

    // Square of half-size r: all |dr|, |dc| <= r.
    static WindowShape square(std::size_t r) {
        WindowShape s;
        s.square_ = true;
        s.rv_ = s.rh_ = r;
        return s;
    }
    // Disc of radius r: dr^2 + dc^2 <= r^2, compared in integers.
    static WindowShape disc(std::size_t r) {
        WindowShape s;
        const auto e = static_cast<std::ptrdiff_t>(r);
        for (std::ptrdiff_t dr = -e; dr <= e; ++dr) {
            const auto rem = static_cast<std::ptrdiff_t>(r * r) - dr * dr;
            auto h = static_cast<std::ptrdiff_t>(std::sqrt(static_cast<double>(rem)));
            while (h * h > rem) --h;
            while ((h + 1) * (h + 1) <= rem) ++h;
            s.runs_.push_back({dr, -h, h});
        }
        s.rv_ = s.rh_ = r;
        return s;
    }
    // Any offset list; offsets are grouped into maximal horizontal runs.
    static WindowShape from_offsets(Offsets offs) {
        WindowShape s;
        std::sort(offs.begin(), offs.end());
        offs.erase(std::unique(offs.begin(), offs.end()), offs.end());
        for (std::size_t i = 0; i < offs.size();) {
            std::size_t j = i;
            while (j + 1 < offs.size() && offs[j + 1].first == offs[i].first &&
                   offs[j + 1].second == offs[j].second + 1)
                ++j;
            s.runs_.push_back({offs[i].first, offs[i].second, offs[j].second});
            s.rv_ = std::max<std::size_t>(s.rv_, static_cast<std::size_t>(std::abs(offs[i].first)));
            s.rh_ = std::max<std::size_t>(s.rh_, static_cast<std::size_t>(std::max(std::abs(offs[i].second),
                                                                                 std::abs(offs[j].second))));
            i = j + 1;
        }
        return s;
    }

    // The focal window of radius r on a rows x cols grid. A radius beyond the
    // grid is cut to the grid: windows that already cover every cell from
    // every position stay the same, so no work or memory grows with it.
    static WindowShape focal(std::size_t r, bool circular, std::size_t rows, std::size_t cols) {
        const std::size_t big = std::max(rows, cols);
        if (!circular) {
            WindowShape s = square(std::min(r, big));
            s.rv_ = std::min(r, rows);
            s.rh_ = std::min(r, cols);
            return s;
        }
        // A disc of radius >= rows + cols covers the whole grid from every cell.
        if (r >= rows + cols) return focal(big, false, rows, cols);
        return disc(r);
    }

    bool is_square() const { return square_; }
    std::size_t vertical_radius() const { return rv_; }
    std::size_t horizontal_radius() const { return rh_; }
    const std::vector<WindowRun>& runs() const { return runs_; }

private:
    bool square_ = false;
    std::size_t rv_ = 0, rh_ = 0;
    std::vector<WindowRun> runs_;  // empty for squares
};

}  // namespace olv
