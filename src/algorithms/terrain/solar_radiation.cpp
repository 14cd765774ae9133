// Clear-sky daily solar radiation on tilted cells: beam, isotropic sky
// diffuse and ground-reflected irradiation over one day.
//
// Sun path: Spencer (1971) declination d; sunset hour angle ws from
// cos ws = -tan(lat) tan(d) (polar day: 180 degrees, polar night: 0). From
// sunrise, steps of dt hours (t <= sunset; on a polar day the loop stops
// before the second midnight, so the day holds 24 h): altitude h from
// sin h = cos w cos lat cos d + sin lat sin d, azimuth A = acos((sin d -
// sin lat sin h) / (cos lat cos h)) (2 pi - A in the afternoon), air mass
// m = 1 / (sin h + 0.50572 (h deg + 6.07995)^-1.6364) (Kasten & Young, 1989),
// beam normal Bn = I0 tau^m, diffuse horizontal Dh = k I0 sin h.
// Per cell (slope b, aspect a): beam = sum Bn cos(theta) dt over steps with
// cos theta = sin h cos b + cos h sin b cos(A - a) > 0; diffuse =
// sum Dh (1 + cos b) / 2 dt; reflected = albedo Gday (1 - cos b) / 2, Gday the
// horizontal global sum. Terrain shadowing is not modelled.
// Cost: the sun table once per call (with cos A and sin A, so that per cell
// cos(A - a) = cos A cos a + sin A sin a needs no trigonometry per step, and
// the diffuse sum is the table's sum of Dh dt scaled once); rows in parallel.
// Missing cells: NaN slope or aspect gives NaN in all four grids.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algorithms/terrain/landform.hpp"
#include "core/parallel.hpp"

namespace olv::terrain {

namespace {

struct SunStep {
    double sin_h, cos_h, azimuth, bn, dh;
    double cos_a, sin_a;  // of the azimuth: cos(A - a) = cos A cos a + sin A sin a
};

std::vector<SunStep> sun_steps(const SolarParams& p, double& gday) {
    constexpr double kPi = 3.141592653589793;
    const double G = static_cast<double>(p.day - 1) * 2.0 * kPi / 365.0;
    const double decl = 0.006918 - 0.399912 * std::cos(G) + 0.070257 * std::sin(G) - 0.006758 * std::cos(2 * G) +
                        0.000907 * std::sin(2 * G) - 0.002697 * std::cos(3 * G) + 0.00148 * std::sin(3 * G);
    const double phi = p.latitude * 0.017453292519943295;
    const double x = -std::tan(phi) * std::tan(decl);
    const bool polar_day = x < -1.0;
    const double ws = polar_day ? 180.0 : (x > 1.0 ? 0.0 : std::acos(x) * 57.29577951308232);
    const double H = ws / 15.0, sunrise = 12.0 - H, sunset = 12.0 + H, dt = p.time_step_hours;
    const double n = std::ceil((sunset - sunrise) / dt);
    std::vector<SunStep> steps;
    gday = 0.0;
    for (std::size_t k = 0; static_cast<double>(k) <= n; ++k) {
        const double t = sunrise + static_cast<double>(k) * dt;
        if (t > sunset || (polar_day && t >= sunrise + 24.0)) break;
        const double w = (t - 12.0) * 0.2617993877991494;
        const double sin_h = std::cos(w) * std::cos(phi) * std::cos(decl) + std::sin(phi) * std::sin(decl);
        if (sin_h <= 0.0) continue;
        const double h = std::asin(sin_h), cos_h = std::cos(h);
        const double q = std::clamp((std::sin(decl) - std::sin(phi) * sin_h) / (std::cos(phi) * cos_h), -1.0, 1.0);
        double A = std::acos(q);
        if (w > 0.0) A = 2.0 * kPi - A;
        const double m = 1.0 / (sin_h + 0.50572 * std::pow(h * 57.29577951308232 + 6.07995, -1.6364));
        const double bn = p.solar_constant * std::pow(p.transmittance, m);
        const double dh = p.diffuse_fraction * (p.solar_constant * sin_h);
        steps.push_back({sin_h, cos_h, A, bn, dh, std::cos(A), std::sin(A)});
        gday += (bn * sin_h + dh) * dt;
    }
    return steps;
}

}  // namespace

Result<SolarRadiationResult> solar_radiation(const RasterF64& slope, const RasterF64& aspect, const SolarParams& p) {
    if (slope.rows() != aspect.rows() || slope.cols() != aspect.cols())
        return Error::size_mismatch(slope.rows(), slope.cols(), aspect.rows(), aspect.cols());
    if (p.day < 1 || p.day > 365) return Error::algorithm("Day must be 1-365");
    if (!(std::fabs(p.latitude) <= 90.0))
        return Error::invalid_parameter("latitude", std::to_string(p.latitude), "must be a finite value in [-90, 90]");
    // Shorter steps than 1e-4 h (0.36 s) add nothing but time.
    if (!(p.time_step_hours >= 1e-4) || !std::isfinite(p.time_step_hours))
        return Error::invalid_parameter("time_step_hours", std::to_string(p.time_step_hours),
                                        "must be finite and at least 1e-4");
    double gday = 0.0;
    const std::vector<SunStep> sun = sun_steps(p, gday);
    const double dt = p.time_step_hours;
    double dh_sum = 0.0;  // the sky diffuse of a horizontal surface, sum of Dh dt
    for (const SunStep& s : sun) dh_sum += s.dh * dt;
    SolarRadiationResult res{slope.with_same_meta_uninit<double>(), slope.with_same_meta_uninit<double>(),
                             slope.with_same_meta_uninit<double>(), slope.with_same_meta_uninit<double>()};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (RasterF64* g : {&res.beam, &res.diffuse, &res.reflected, &res.total}) g->set_nodata(nan);
    double *beam = res.beam.mutable_data(), *diff = res.diffuse.mutable_data();
    double *refl = res.reflected.mutable_data(), *total = res.total.mutable_data();
    const std::size_t cols = slope.cols();
    parallel_rows(slope.rows(), cols * (sun.size() + 1), [&](std::size_t r0, std::size_t r1) {
        for (std::size_t i = r0 * cols; i < r1 * cols; ++i) {
            const double b = slope.at_flat(i), a = aspect.at_flat(i);
            if (std::isnan(b) || std::isnan(a)) {
                beam[i] = diff[i] = refl[i] = total[i] = nan;
                continue;
            }
            const double cb = std::cos(b), sb = std::sin(b), ca = std::cos(a), sa = std::sin(a);
            double sb_sum = 0.0;
            for (const SunStep& s : sun) {
                const double cos_t = s.sin_h * cb + s.cos_h * sb * (s.cos_a * ca + s.sin_a * sa);
                if (cos_t > 0.0) sb_sum += s.bn * cos_t * dt;
            }
            const double d_sum = dh_sum * (1.0 + cb) / 2.0;
            const double rf = p.albedo * gday * (1.0 - cb) / 2.0;
            beam[i] = sb_sum;
            diff[i] = d_sum;
            refl[i] = rf;
            total[i] = sb_sum + d_sum + rf;
        }
    });
    return res;
}

}  // namespace olv::terrain
