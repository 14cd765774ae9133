// flow_accumulation_mfd: multiple-flow-direction accumulation, fixed exponent.
//
// Freeman, T.G. (1991) Calculating catchment area with divergent flow based
// on a regular grid. Computers & Geosciences 17(3), 413-422; Quinn et al.
// (1991) for the contour lengths.
//
// Each strictly lower neighbour k gets w_k = (L_k cs tan b_k)^exponent with
// tan b_k = (z - e_k)/(d_k cs), L = 0.5 orthogonal and 0.354 diagonal
// contour lengths. Sums that over- or underflow (huge exponents) are taken
// again relative to the largest base. Routing: multiple_flow.hpp.
#include "algorithms/hydrology/multiple_flow.hpp"

namespace olv::hydrology {

Result<RasterF64> flow_accumulation_mfd(const RasterF64& dem, double exponent) {
    if (auto e = detail::bad_cell_size(dem)) return *e;
    if (std::isnan(exponent)) return Error::invalid_parameter("exponent", "nan", "must be a number");
    const double cs = dem.cell_size();
    return detail::route_highest_first(dem, [&](double z, const double e[8], double w[8]) {
        double base[8], sum = 0.0;
        for (int k = 0; k < 8; ++k) {
            base[k] = 0.0;
            w[k] = 0.0;
            if (!(e[k] < z)) continue;
            const double tb = (z - e[k]) / (detail::kD8Distance[k] * cs);
            base[k] = detail::kContourLength[k] * cs * tb;
            w[k] = std::pow(base[k], exponent);
            sum += w[k];
        }
        detail::rescale_power_weights(base, exponent, w, sum);
        return sum;
    });
}

}  // namespace olv::hydrology
