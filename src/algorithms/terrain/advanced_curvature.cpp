// Advanced curvatures: the fourteen measures of the Florinsky system.
//
// Florinsky, I.V. (2016) Digital Terrain Analysis in Soil Science and
// Geology, 2nd ed., ch. 2. From Evans-Young derivatives at spacing L (the
// cell size): mean H, Gaussian K = (rt - s^2)/(1+g)^2, unsphericity
// M = sqrt(H^2 - K) (0 when H^2 - K <= 0), horizontal kh and vertical kv
// (0 where g < 1e-20), difference E = (kv - kh)/2, and from them
// kmin = H - M, kmax = H + M, khe = M - E, kve = M + E, ka = kh kv,
// kr = M^2 - E^2, rotor ((p^2 - q^2) s - pq (r - t)) / g^1.5 (0 where
// g < 1e-20) and the Laplacian r + t.
// Cost: one pass, O(rows * cols), rows in parallel.
// Edges and missing cells: the 3x3 window rule, fill value NaN.
#include <cmath>
#include <utility>

#include "algorithms/terrain/curvature.hpp"
#include "algorithms/terrain/derivatives.hpp"
#include "core/window3.hpp"

namespace olv::terrain {
namespace {

using A = AdvancedCurvature;

inline double gaussian(const Derivatives& d) {
    const double w = 1.0 + d.p * d.p + d.q * d.q;
    return (d.r * d.t - d.s * d.s) / (w * w);
}

inline double unsphericity(double h, double k) {
    const double v = h * h - k;
    return v > 0.0 ? std::sqrt(v) : 0.0;
}

// Value of `m` at one window.
inline double measure_at(const Derivatives& d, A m) {
    switch (m) {
        case A::MeanH:
            return mean_curvature(d);
        case A::GaussianK:
            return gaussian(d);
        case A::Laplacian:
            return d.r + d.t;
        case A::HorizontalKh:
            return horizontal_curvature(d);
        case A::VerticalKv:
            return vertical_curvature(d);
        case A::AccumulationKa:
            return horizontal_curvature(d) * vertical_curvature(d);
        case A::DifferenceE:
            return (vertical_curvature(d) - horizontal_curvature(d)) / 2.0;
        case A::Rotor: {
            const double g = d.p * d.p + d.q * d.q;
            if (g < kFlatGradient2) return 0.0;
            return ((d.p * d.p - d.q * d.q) * d.s - d.p * d.q * (d.r - d.t)) / (g * std::sqrt(g));
        }
        default:
            break;
    }
    const double h = mean_curvature(d);
    const double mm = unsphericity(h, gaussian(d));
    switch (m) {
        case A::UnsphericityM:
            return mm;
        case A::MinimalKmin:
            return h - mm;
        case A::MaximalKmax:
            return h + mm;
        default:
            break;
    }
    const double e = (vertical_curvature(d) - horizontal_curvature(d)) / 2.0;
    switch (m) {
        case A::HorizontalExcessKhe:
            return mm - e;
        case A::VerticalExcessKve:
            return mm + e;
        case A::RingKr:
        default:
            return mm * mm - e * e;
    }
}

}  // namespace

std::optional<AdvancedCurvature> advanced_curvature_from_name(std::string_view name) {
    static constexpr std::pair<std::string_view, A> kNames[] = {
        {"mean_h", A::MeanH},
        {"mean", A::MeanH},
        {"gaussian_k", A::GaussianK},
        {"gaussian", A::GaussianK},
        {"unsphericity_m", A::UnsphericityM},
        {"unsphericity", A::UnsphericityM},
        {"difference_e", A::DifferenceE},
        {"difference", A::DifferenceE},
        {"minimal_kmin", A::MinimalKmin},
        {"kmin", A::MinimalKmin},
        {"maximal_kmax", A::MaximalKmax},
        {"kmax", A::MaximalKmax},
        {"horizontal_kh", A::HorizontalKh},
        {"kh", A::HorizontalKh},
        {"vertical_kv", A::VerticalKv},
        {"kv", A::VerticalKv},
        {"horizontal_excess_khe", A::HorizontalExcessKhe},
        {"khe", A::HorizontalExcessKhe},
        {"vertical_excess_kve", A::VerticalExcessKve},
        {"kve", A::VerticalExcessKve},
        {"accumulation_ka", A::AccumulationKa},
        {"ka", A::AccumulationKa},
        {"ring_kr", A::RingKr},
        {"kr", A::RingKr},
        {"rotor", A::Rotor},
        {"laplacian", A::Laplacian},
    };
    for (const auto& [text, m] : kNames)
        if (text == name) return m;
    return std::nullopt;
}

Result<RasterF64> advanced_curvatures(const RasterF64& dem, AdvancedCurvature measure) {
    const double L = dem.cell_size();
    return window3x3(dem, std::nan(""), [=](const Window3& w) { return measure_at(evans_young(w, L), measure); });
}

}  // namespace olv::terrain
