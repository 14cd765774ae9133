// Branch-free double-precision atan, atan2 and log that the compiler can
// vectorise inside row loops (the C library's versions are opaque calls).
//
// Cephes atan (S. L. Moshier, "Methods and Programs for Mathematical
// Functions", 1989): reduce |x| to [0, 0.66] with atan(x) = pi/2 - atan(1/x)
// for x > tan(3 pi/8) and atan(x) = pi/4 + atan((x-1)/(x+1)) for x > 0.66,
// then a (4,5) rational approximation. Peak relative error about 2e-16, i.e.
// within a unit of the last place of the C library's result.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace olv::fastmath {

// c ? x : y, as a bit mask rather than a branch. Written as ?: the three-way
// range reduction of atan below reaches GCC as branches, and jump threading
// then copies the whole polynomial (and its division) into each of the three
// paths before the loop is if-converted: three polynomials per cell instead
// of one. A mask has no paths to thread.
inline double pick(bool c, double x, double y) {
    const std::uint64_t m = -static_cast<std::uint64_t>(c);
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(x) & m) | (std::bit_cast<std::uint64_t>(y) & ~m));
}

inline double atan(double x) {
    constexpr double kT3P8 = 2.41421356237309504880;
    constexpr double kMoreBits = 6.123233995736765886130e-17;
    constexpr double kPiO2 = 1.57079632679489661923;
    constexpr double kPiO4 = 0.78539816339744830962;
    // copysign, not signbit: GCC vectorises the former, not the latter.
    const double sign = std::copysign(1.0, x);
    const double a = std::fabs(x);
    const bool big = a > kT3P8;
    const bool mid = !big & (a > 0.66);
    const double y0 = pick(big, kPiO2, pick(mid, kPiO4, 0.0));
    const double extra = pick(big, kMoreBits, pick(mid, 0.5 * kMoreBits, 0.0));
    // One division for the three reductions: -1/a, (a-1)/(a+1) and a/1.
    const double num = pick(big, -1.0, pick(mid, a - 1.0, a));
    const double den = pick(big, a, pick(mid, a + 1.0, 1.0));
    const double xr = num / den;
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
    const double ysign = std::copysign(1.0, y);
    const double neg = t + ysign * kPi;
    const double r = x > 0.0 ? t : (x < 0.0 ? neg : (y == 0.0 ? (std::copysign(1.0, x) < 0.0 ? ysign * kPi : y) : ysign * kPiO2));
    return ((x != x) | (y != y)) ? x + y : r;
}

// Natural logarithm of x > 0 (subnormals and +inf included; the caller rules
// out zero, negatives and NaN). Cephes log (Moshier 1989): x = m 2^e with m in
// [sqrt(1/2), sqrt(2)), log(1 + t) = t - t^2/2 + t^3 P(t)/Q(t), and e ln 2
// added in two parts so that the product is exact. Peak relative error about
// 1e-16, within a unit or two of the last place of the C library's log. The
// exponent is read from the bits and turned into a double without an integer
// conversion, so the whole function vectorises.
inline double log(double x) {
    constexpr double kSqrtHalf = 0.70710678118654752440;
    constexpr double kTwo52 = 4503599627370496.0;
    const bool subnormal = x < 2.2250738585072014e-308;
    const double xs = subnormal ? x * kTwo52 : x;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(xs);
    // Biased exponent as a double: 2^52 + k, minus 2^52.
    const double biased = std::bit_cast<double>((bits >> 52) | 0x4330000000000000ULL) - kTwo52;
    const double m = std::bit_cast<double>((bits & 0x000fffffffffffffULL) | 0x3fe0000000000000ULL);  // [0.5, 1)
    const bool low = m < kSqrtHalf;
    const double e = biased - 1022.0 - (subnormal ? 52.0 : 0.0) - (low ? 1.0 : 0.0);
    const double t = low ? (m + m) - 1.0 : m - 1.0;
    const double z = t * t;
    const double p = ((((1.01875663804580931796e-4 * t + 4.97494994976747001425e-1) * t +
                        4.70579119878881725854e0) * t + 1.44989225341610930846e1) * t +
                      1.79368678507819816313e1) * t + 7.70838733755885391666e0;
    const double q = ((((t + 1.12873587189167450590e1) * t + 4.52279145837532221105e1) * t +
                       8.29875266912776603211e1) * t + 7.11544750618563894466e1) * t +
                     2.31251620126765340583e1;
    double y = t * (z * p / q);
    y = y - e * 2.121944400546905827679e-4;
    y = y - 0.5 * z;
    const double r = (t + y) + e * 0.693359375;
    return x == INFINITY ? x : r;
}

}  // namespace olv::fastmath
