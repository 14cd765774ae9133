// Partial derivatives of a quadratic surface fitted to a 3x3 window, and the
// curvature forms built from them (shared by curvature, the Florinsky
// curvature system and error propagation).
//
// x points east and y north: p = dz/dx, q = dz/dy, r = d2z/dx2,
// t = d2z/dy2, s = d2z/dxdy, at spacing L.
//   Evans, I.S. (1979) An integrated system of terrain analysis and slope
//   mapping; Young, M. (1978) Terrain analysis: program documentation.
//   Zevenbergen, L.W. & Thorne, C.R. (1987) Quantitative analysis of land
//   surface topography. Earth Surface Processes and Landforms 12(1).
#pragma once

#include <cmath>

#include "core/window3.hpp"

namespace olv::terrain {

struct Derivatives {
    double p, q, r, s, t;
};

// Evans-Young: least-squares quadratic through all nine cells.
inline Derivatives evans_young(const Window3& w, double L) {
    const double l2 = L * L;
    return {(w.z3 + w.z6 + w.z9 - w.z1 - w.z4 - w.z7) / (6.0 * L),
            (w.z1 + w.z2 + w.z3 - w.z7 - w.z8 - w.z9) / (6.0 * L),
            (w.z1 + w.z3 + w.z4 + w.z6 + w.z7 + w.z9 - 2.0 * (w.z2 + w.z5 + w.z8)) / (3.0 * l2),
            (w.z3 + w.z7 - w.z1 - w.z9) / (4.0 * l2),
            (w.z1 + w.z2 + w.z3 + w.z7 + w.z8 + w.z9 - 2.0 * (w.z4 + w.z5 + w.z6)) / (3.0 * l2)};
}

// Zevenbergen-Thorne: partial quartic through the centre and its cross.
inline Derivatives zevenbergen_thorne(const Window3& w, double L) {
    const double l2 = L * L;
    return {(w.z6 - w.z4) / (2.0 * L), (w.z2 - w.z8) / (2.0 * L), (w.z4 - 2.0 * w.z5 + w.z6) / l2,
            (w.z3 + w.z7 - w.z1 - w.z9) / (4.0 * l2), (w.z2 - 2.0 * w.z5 + w.z8) / l2};
}

// Below this squared gradient a cell has no direction of descent.
inline constexpr double kFlatGradient2 = 1e-20;

// Mean curvature H (positive on a dome).
inline double mean_curvature(const Derivatives& d) {
    const double g = d.p * d.p + d.q * d.q;
    const double w = 1.0 + g;
    return -((1.0 + d.q * d.q) * d.r - 2.0 * d.p * d.q * d.s + (1.0 + d.p * d.p) * d.t) / (2.0 * (w * std::sqrt(w)));
}

// Numerators of the profile (vertical) and plan (horizontal) curvatures,
// before their division by the gradient terms.
inline double profile_numerator(const Derivatives& d) {
    return -(d.p * d.p * d.r + 2.0 * d.p * d.q * d.s + d.q * d.q * d.t);
}
inline double plan_numerator(const Derivatives& d) {
    return -(d.q * d.q * d.r - 2.0 * d.p * d.q * d.s + d.p * d.p * d.t);
}

// Vertical (profile) curvature kv and horizontal (plan) curvature kh; 0 where
// g = p^2 + q^2 is below `flat`.
inline double vertical_curvature(const Derivatives& d, double flat = kFlatGradient2) {
    const double g = d.p * d.p + d.q * d.q;
    if (g < flat) return 0.0;
    const double w = 1.0 + g;
    return profile_numerator(d) / (g * (w * std::sqrt(w)));
}
inline double horizontal_curvature(const Derivatives& d, double flat = kFlatGradient2) {
    const double g = d.p * d.p + d.q * d.q;
    if (g < flat) return 0.0;
    return plan_numerator(d) / (g * std::sqrt(1.0 + g));
}

}  // namespace olv::terrain

namespace olv::terrain {

// Principal curvatures k1 >= k2 of the Zevenbergen-Thorne second derivatives
// (r and t from the cross, s from the diagonals), as used by the shape index
// and curvedness.
struct Principal {
    double k1, k2;
};
inline Principal principal_curvatures(const Window3& w, double L) {
    const double l2 = L * L;
    const double r = (w.z4 + w.z6 - 2.0 * w.z5) / l2;
    const double t = (w.z2 + w.z8 - 2.0 * w.z5) / l2;
    const double s = (w.z3 + w.z7 - w.z1 - w.z9) / (4.0 * l2);
    const double h = (r + t) / 2.0;
    const double half = (r - t) / 2.0;
    const double d = std::sqrt(s * s + half * half);
    return {h + d, h - d};
}

}  // namespace olv::terrain
