// Branch-free double-precision atan and atan2 that the compiler can
// vectorise inside row loops (the C library's versions are opaque calls).
//
// Cephes atan (S. L. Moshier, "Methods and Programs for Mathematical
// Functions", 1989): reduce |x| to [0, 0.66] with atan(x) = pi/2 - atan(1/x)
// for x > tan(3 pi/8) and atan(x) = pi/4 + atan((x-1)/(x+1)) for x > 0.66,
// then a (4,5) rational approximation. Peak relative error about 2e-16, i.e.
// within a unit of the last place of the C library's result.
#pragma once

#include <cmath>

namespace olv::fastmath {

inline double atan(double x) {
    constexpr double kT3P8 = 2.41421356237309504880;
    constexpr double kMoreBits = 6.123233995736765886130e-17;
    constexpr double kPiO2 = 1.57079632679489661923;
    constexpr double kPiO4 = 0.78539816339744830962;
    const double sign = std::signbit(x) ? -1.0 : 1.0;
    const double a = std::fabs(x);
    const bool big = a > kT3P8;
    const bool mid = !big && a > 0.66;
    const double y0 = big ? kPiO2 : (mid ? kPiO4 : 0.0);
    const double extra = big ? kMoreBits : (mid ? 0.5 * kMoreBits : 0.0);
    const double xr = big ? -1.0 / a : (mid ? (a - 1.0) / (a + 1.0) : a);
    const double z = xr * xr;
    const double p = (((-8.750608600031904122785e-1 * z - 1.615753718733365076637e1) * z -
                       7.500855792314704667340e1) * z - 1.228866684490136173410e2) * z -
                     6.485021904942025371773e1;
    const double q = ((((z + 2.485846490142306297962e1) * z + 1.650270098316988542046e2) * z +
                       4.328810604912902668951e2) * z + 4.853903996359136964868e2) * z +
                     1.945506571482613964425e2;
    const double r = xr * (z * p / q) + xr + extra;
    return sign * (y0 + r);
}

// Round to the nearest integer, halves away from zero (as std::round), in a
// form that vectorises. A value within 1e-9 of a half counts as the half, so
// hand-worked ties (0.5 * 255 computed as 127.49999999999999) round as written.
inline double round_half_away(double x) {
    const double t = std::trunc(x);
    const double f = std::fabs(x - t);
    return t + (f >= 0.5 - 1e-9 ? std::copysign(1.0, x) : 0.0);
}

// atan2 with the C library's quadrant conventions for finite arguments.
inline double atan2(double y, double x) {
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kPiO2 = 1.57079632679489661923;
    const double t = atan(y / x);
    const double ysign = std::signbit(y) ? -1.0 : 1.0;
    const double neg = t + ysign * kPi;
    const double r = x > 0.0 ? t : (x < 0.0 ? neg : (y == 0.0 ? (std::signbit(x) ? ysign * kPi : y) : ysign * kPiO2));
    return (x != x || y != y) ? x + y : r;
}

}  // namespace olv::fastmath
