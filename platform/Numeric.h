// Numeric rules shared by the whole library.
//
// Recordings come from outside, so every index, size and integer conversion that
// the file formats feed us is checked here instead of being left to a cast.  A
// value that does not fit raises ERangeError (a "range failure"); floating-point
// operations that would silently give an infinity or NaN raise EFloatError
// instead.  Intermediates use long double (80-bit on x86-64) where the formats'
// reference arithmetic was carried in extended precision.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace qtx {

// An index, array bound or integer conversion that does not fit.
class ERangeError : public std::out_of_range {
public:
    explicit ERangeError(const std::string& what = "Range check error") : std::out_of_range(what) {}
};

// The text of an ERangeError raised by a header value: the field and its
// value, so that a person can find what in the file is wrong.
template <class T>
std::string HeaderRangeText(const std::string& Field, T Value, const std::string& Why) {
    return "Range check error: the header's " + Field + " is " + std::to_string(Value) + ", " + Why;
}

// Division by zero, overflow or an invalid operation in floating point.
class EFloatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class EZeroDivide : public EFloatError {
public:
    EZeroDivide() : EFloatError("Floating point division by zero") {}
};
class EOverflow : public EFloatError {
public:
    EOverflow() : EFloatError("Floating point overflow") {}
};
class EInvalidOp : public EFloatError {
public:
    EInvalidOp() : EFloatError("Invalid floating point operation") {}
};

// ---- integers -------------------------------------------------------------

template <class To, class From>
constexpr bool FitsIn(From v) noexcept {
    static_assert(std::is_integral_v<To> && std::is_integral_v<From>);
    return std::in_range<To>(v);
}

// Converts an integer to a narrower (or differently signed) type, or throws.
template <class To, class From>
constexpr To RangeCast(From v) {
    if (!FitsIn<To>(v)) throw ERangeError();
    return static_cast<To>(v);
}

// Checks 0 <= i < n and gives i as an index.
template <class I>
constexpr std::size_t CheckIndex(I i, std::size_t n) {
    static_assert(std::is_integral_v<I>);
    if (!std::in_range<std::size_t>(i) || static_cast<std::size_t>(i) >= n) throw ERangeError();
    return static_cast<std::size_t>(i);
}

// Checks lo <= v <= hi.
template <class T>
constexpr T CheckRange(T v, T lo, T hi) {
    if (v < lo || v > hi) throw ERangeError();
    return v;
}

template <class T>
constexpr T CheckedAdd(T a, T b) {
    T r{};
    if (__builtin_add_overflow(a, b, &r)) throw ERangeError("Integer overflow");
    return r;
}
template <class T>
constexpr T CheckedSub(T a, T b) {
    T r{};
    if (__builtin_sub_overflow(a, b, &r)) throw ERangeError("Integer overflow");
    return r;
}
template <class T>
constexpr T CheckedMul(T a, T b) {
    T r{};
    if (__builtin_mul_overflow(a, b, &r)) throw ERangeError("Integer overflow");
    return r;
}

// ---- floating point -------------------------------------------------------

using Extended = long double;

// Raises the floating-point fault that produced r from finite/non-NaN operands.
inline Extended CheckResult(Extended r, bool operandsFinite, bool operandsNumbers) {
    if (std::isnan(r) && operandsNumbers) throw EInvalidOp();
    if (std::isinf(r) && operandsFinite) throw EOverflow();
    return r;
}

inline Extended FAdd(Extended a, Extended b) {
    return CheckResult(a + b, std::isfinite(a) && std::isfinite(b), !std::isnan(a) && !std::isnan(b));
}
inline Extended FSub(Extended a, Extended b) {
    return CheckResult(a - b, std::isfinite(a) && std::isfinite(b), !std::isnan(a) && !std::isnan(b));
}
inline Extended FMul(Extended a, Extended b) {
    return CheckResult(a * b, std::isfinite(a) && std::isfinite(b), !std::isnan(a) && !std::isnan(b));
}
// Division: x/0 raises EZeroDivide, 0/0 raises EInvalidOp.  A quiet NaN operand
// passes through, as it does on the x87 with its exceptions unmasked.
inline Extended FDiv(Extended a, Extended b) {
    if (std::isnan(a) || std::isnan(b)) return a + b;
    if (b == 0) {
        if (a == 0) throw EInvalidOp();
        throw EZeroDivide();
    }
    return CheckResult(a / b, std::isfinite(a) && std::isfinite(b), true);
}

// a * b + c rounded once.  MinGW-w64's fma works in x87 extended precision
// and so rounds twice, one unit in the last place off for some operands;
// there the product and the sum are made exact by error-free transformations
// and their tail is rounded to odd, which makes the one rounding at the end
// the correct one (Boldo and Melquiond).  The splitting needs products and
// sums that the compiler does not fuse; that build has no fused instructions
// to fuse them into.
#if defined(__MINGW32__)
namespace fused_detail {
inline double TwoProduct(double a, double b, double& err) {
    constexpr double Split = 134217729.0;  // 2^27 + 1
    const double p = a * b;
    const double ta = Split * a;
    const double ah = ta - (ta - a);
    const double al = a - ah;
    const double tb = Split * b;
    const double bh = tb - (tb - b);
    const double bl = b - bh;
    err = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
    return p;
}
inline double TwoSum(double a, double b, double& err) {
    const double s = a + b;
    const double bb = s - a;
    err = (a - (s - bb)) + (b - bb);
    return s;
}
// a + b rounded to the neighbour whose last bit is odd, unless it is exact.
inline double SumToOdd(double a, double b) {
    double err = 0;
    const double s = TwoSum(a, b, err);
    if (err == 0 || (std::bit_cast<std::uint64_t>(s) & 1U) != 0) return s;
    return std::nextafter(s,
                          err > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity());
}
}  // namespace fused_detail

inline double FusedMultiplyAdd(double a, double b, double c) {
    // Near the ends of the range the splitting itself would overflow or lose bits.
    const double p = a * b;
    if (!std::isfinite(p) || !std::isfinite(c) || std::fabs(p) < 0x1p-900 || std::fabs(a) > 0x1p900 ||
        std::fabs(b) > 0x1p900 || std::fabs(c) > 0x1p1000)
        return std::fma(a, b, c);
    double ul = 0;
    double tl = 0;
    const double uh = fused_detail::TwoProduct(a, b, ul);
    const double th = fused_detail::TwoSum(c, uh, tl);
    return th + fused_detail::SumToOdd(tl, ul);
}
#else
[[gnu::always_inline]] inline double FusedMultiplyAdd(double a, double b, double c) { return std::fma(a, b, c); }
#endif

// Rounds to IEEE double; a finite value beyond the double range raises EOverflow.
inline double ToDouble(Extended x) {
    const double r = static_cast<double>(x);
    if (std::isinf(r) && std::isfinite(x)) throw EOverflow();
    return r;
}

// Rounds to IEEE single; a finite value beyond the single range raises EOverflow.
inline float ToSingle(Extended x) {
    const float r = static_cast<float>(x);
    if (std::isinf(r) && std::isfinite(x)) throw EOverflow();
    return r;
}

// Round to nearest, ties to even (the default IEEE rounding mode).  NaN raises
// EInvalidOp; a result that does not fit in T raises ERangeError.
template <class T = std::int64_t>
T RoundHalfEven(Extended x) {
    if (std::isnan(x)) throw EInvalidOp();
    const Extended r = std::nearbyintl(x);
    if (!(r >= static_cast<Extended>(std::numeric_limits<T>::min()) &&
          r <= static_cast<Extended>(std::numeric_limits<T>::max())))
        throw ERangeError();
    return static_cast<T>(r);
}

}  // namespace qtx
