// flow_accumulation_mfd_adaptive: MFD whose exponent follows the local slope.
//
// Qin, C.-Z., Zhu, A.-X., Pei, T., Li, B.-L., Scholten, T., Behrens, T. &
// Zhou, C.-H. (2011) An approach to computing topographic wetness index
// based on maximum downslope gradient. Precision Agriculture 12, 32-43.
//
// p = convergence * (largest tan b of the strictly lower neighbours), clamped
// to [min_exponent, max_exponent]; each strictly lower neighbour gets
// w_k = (tan b_k L_k cs)^p (the contour length inside the power). Sums that
// over- or underflow are taken again relative to the largest base.
// Routing: multiple_flow.hpp.
#include "algorithms/hydrology/multiple_flow.hpp"

namespace olv::hydrology {

Result<RasterF64> flow_accumulation_mfd_adaptive(const RasterF64& dem, const AdaptiveMfdParams& params) {
    if (auto e = detail::bad_cell_size(dem)) return *e;
    if (std::isnan(params.convergence)) return Error::invalid_parameter("convergence", "nan", "must be a number");
    const double cs = dem.cell_size();
    return detail::route_highest_first(dem, [&](double z, const double e[8], double w[8]) {
        double tb[8], tb_max = 0.0;
        for (int k = 0; k < 8; ++k) {
            tb[k] = e[k] < z ? (z - e[k]) / (detail::kD8Distance[k] * cs) : 0.0;
            tb_max = tb[k] > tb_max ? tb[k] : tb_max;
        }
        double p = params.convergence * tb_max;
        if (!(p >= params.min_exponent)) p = params.min_exponent;
        if (p > params.max_exponent) p = params.max_exponent;
        double base[8], sum = 0.0;
        for (int k = 0; k < 8; ++k) {
            base[k] = tb[k] > 0.0 ? tb[k] * detail::kContourLength[k] * cs : 0.0;
            w[k] = tb[k] > 0.0 ? std::pow(base[k], p) : 0.0;
            sum += w[k];
        }
        detail::rescale_power_weights(base, p, w, sum);
        return sum;
    });
}

}  // namespace olv::hydrology
