// energy_cone: energy-line (H/L cone) inundation from source cells.
//
// Malin, M.C. & Sheridan, M.F. (1982) Computer-assisted mapping of pyroclastic
// surges. Science 217, 637-640.
//
// Each source hangs a cone of slope tan(phi) from its apex z_s +
// collapse_height; a cell's value is the largest height of any cone above
// its ground, E = max(0, max_s (H_s - L_s cs tan phi - z)), L_s the distance
// in cells (index differences taken in floating point). Missing cells: NaN.
// Cost: cells x sources, rows in parallel.
#include <cmath>
#include <limits>

#include "algorithms/hydrology/mass_flow.hpp"
#include "core/parallel.hpp"

namespace olv::hydrology {

Result<RasterF64> energy_cone(const RasterF64& dem, const EnergyConeParams& p) {
    if (p.sources.empty()) return Error::other("at least one source is required");
    if (!(p.cone_angle_degrees > 0.0 && p.cone_angle_degrees < 90.0))
        return Error::other("cone_angle_degrees must be in the open interval (0, 90)");
    if (auto e = detail::mass_flow_cell_size(dem)) return *e;
    if (auto e = detail::mass_flow_sources(dem, p.sources)) return *e;

    const double tan_phi = std::tan(p.cone_angle_degrees * 0.017453292519943295);
    const double cs = dem.cell_size();
    struct Apex {
        double r, c, h;
    };
    std::vector<Apex> apex;
    for (const Source& s : p.sources)
        apex.push_back({static_cast<double>(s.row), static_cast<double>(s.col), dem(s.row, s.col) + p.collapse_height});

    const std::size_t rows = dem.rows(), cols = dem.cols();
    RasterF64 out = detail::nan_result_like(dem);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double* o = out.mutable_data();
    const double* z = dem.data();
    parallel_rows(rows, cols * apex.size(), [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
            for (std::size_t c = 0; c < cols; ++c) {
                const std::size_t i = r * cols + c;
                if (detail::mass_flow_missing(dem, z[i])) {
                    o[i] = nan;
                    continue;
                }
                double best = 0.0;
                for (const Apex& a : apex) {
                    const double dr = static_cast<double>(r) - a.r, dc = static_cast<double>(c) - a.c;
                    const double e = a.h - std::sqrt(dr * dr + dc * dc) * cs * tan_phi - z[i];
                    if (e > best) best = e;
                }
                o[i] = best;
            }
        }
    });
    return out;
}

}  // namespace olv::hydrology
