/*
 * Pins down numeric helpers that report failure by throwing instead of wrapping, truncating or
 * quietly returning an infinity. Integer conversions, index checks and checked arithmetic signal
 * ERangeError, while floating-point operations raise separate types for zero division, invalid
 * operations and overflow. Rounding to an integer uses both families: ERangeError for a result
 * that does not fit, EInvalidOp for a NaN. Most cases come in pairs, the last accepted value
 * beside the first refused one, and the tests share no mutable state.
 */
#include "platform/Numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace qtx {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

TEST(RangeCast, ConvertsValuesThatFitAndRefusesOthers) {
    EXPECT_EQ(RangeCast<std::int16_t>(32767), 32767);
    EXPECT_EQ(RangeCast<std::int16_t>(-32768), -32768);
    EXPECT_THROW(RangeCast<std::int16_t>(32768), ERangeError);
    EXPECT_THROW(RangeCast<std::int16_t>(-32769), ERangeError);
    EXPECT_EQ(RangeCast<std::uint8_t>(255), 255);
    EXPECT_THROW(RangeCast<std::uint8_t>(256), ERangeError);
    EXPECT_THROW(RangeCast<std::uint8_t>(-1), ERangeError);
    EXPECT_THROW(RangeCast<std::uint32_t>(std::int64_t{-1}), ERangeError);
    // 0x80000000 is 2147483648, one above INT32_MAX; keeping just the bits would turn it into
    // INT32_MIN, so the value has to be compared, not the width.
    EXPECT_THROW(RangeCast<std::int32_t>(std::uint32_t{0x80000000u}), ERangeError);
    EXPECT_THROW(RangeCast<std::int64_t>(std::numeric_limits<std::uint64_t>::max()), ERangeError);
    EXPECT_EQ(RangeCast<std::int32_t>(std::int64_t{-2147483648LL}), INT32_MIN);
    EXPECT_EQ(RangeCast<std::uint64_t>(std::int64_t{INT64_MAX}), std::uint64_t{INT64_MAX});
}

TEST(CheckIndex, AcceptsOnlyZeroToNMinusOne) {
    EXPECT_EQ(CheckIndex(0, 3), 0u);
    EXPECT_EQ(CheckIndex(std::int16_t{2}, 3), 2u);
    EXPECT_THROW(CheckIndex(3, 3), ERangeError);
    EXPECT_THROW(CheckIndex(-1, 3), ERangeError);
    EXPECT_THROW(CheckIndex(std::int64_t{INT64_MIN}, 3), ERangeError);
    // With a count of zero no index is valid, not even 0.
    EXPECT_THROW(CheckIndex(0, 0), ERangeError);
    EXPECT_EQ(CheckRange(5, 5, 7), 5);
    EXPECT_THROW(CheckRange(8, 5, 7), ERangeError);
    EXPECT_THROW(CheckRange(4, 5, 7), ERangeError);
}

TEST(CheckedArithmetic, OverflowIsARangeFailure) {
    EXPECT_EQ(CheckedAdd<std::int32_t>(INT32_MAX - 1, 1), INT32_MAX);
    EXPECT_THROW(CheckedAdd<std::int32_t>(INT32_MAX, 1), ERangeError);
    EXPECT_THROW(CheckedAdd<std::int32_t>(INT32_MIN, -1), ERangeError);
    // The sum 33000 fits an int, to which int16_t operands promote, so the limit that counts is
    // that of the named type.
    EXPECT_THROW(CheckedAdd<std::int16_t>(32000, 1000), ERangeError);
    EXPECT_THROW(CheckedSub<std::int32_t>(INT32_MIN, 1), ERangeError);
    EXPECT_THROW(CheckedSub<std::uint32_t>(0, 1), ERangeError);
    // 3037000499 is the largest integer whose square fits in int64_t; the square of the next one
    // passes INT64_MAX by 145474193.
    EXPECT_EQ(CheckedMul<std::int64_t>(3037000499LL, 3037000499LL), 9223372030926249001LL);
    EXPECT_THROW(CheckedMul<std::int64_t>(3037000500LL, 3037000500LL), ERangeError);
    EXPECT_THROW(CheckedMul<std::int32_t>(65536, 32768), ERangeError);
    EXPECT_THROW(CheckedMul<std::int32_t>(-1, INT32_MIN), ERangeError);
    // The product is exactly -2147483648, which fits, while its positive counterpart 65536 * 32768
    // is one too large.
    EXPECT_EQ(CheckedMul<std::int32_t>(-65536, 32768), INT32_MIN);
}

TEST(FloatingPoint, DivisionByZeroAndInvalidOperationsRaise) {
    EXPECT_EQ(FDiv(1, 4), 0.25L);
    EXPECT_THROW(FDiv(1, 0), EZeroDivide);
    EXPECT_THROW(FDiv(-1, 0), EZeroDivide);
    EXPECT_THROW(FDiv(1, -0.0L), EZeroDivide);
    EXPECT_THROW(FDiv(0, 0), EInvalidOp);
    EXPECT_THROW(FDiv(Inf, Inf), EInvalidOp);
    // Dividing by 0.5 doubles the largest finite value, so a division can overflow with a nonzero
    // divisor.
    EXPECT_THROW(FDiv(std::numeric_limits<long double>::max(), 0.5L), EOverflow);
    EXPECT_TRUE(std::isnan(FDiv(NaN, 2)));  // a NaN operand passes through
    EXPECT_EQ(FDiv(1, Inf), 0.0L);

    const long double big = std::numeric_limits<long double>::max();
    EXPECT_THROW(FMul(big, 2), EOverflow);
    EXPECT_THROW(FAdd(big, big), EOverflow);
    EXPECT_THROW(FSub(-big, big), EOverflow);
    EXPECT_THROW(FSub(Inf, Inf), EInvalidOp);
    EXPECT_THROW(FMul(0, Inf), EInvalidOp);
    EXPECT_EQ(FAdd(Inf, 1), Inf);             // an infinite operand gives an infinite result
    EXPECT_EQ(FMul(1e300L, 1e300L), 1e600L);  // extended range holds it
    // All these derive from one floating-point error class.
    EXPECT_THROW(FDiv(1, 0), EFloatError);
}

TEST(FloatingPoint, NarrowingOverflowRaises) {
    EXPECT_THROW(ToSingle(1e39), EOverflow);
    EXPECT_THROW(ToSingle(-1e39), EOverflow);
    // Just under the largest float, about 3.4028e38.
    EXPECT_EQ(ToSingle(3.4e38), 3.4e38f);
    EXPECT_EQ(ToSingle(0.1L), 0.1f);
    EXPECT_EQ(ToSingle(Inf), std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(ToSingle(NaN)));
    EXPECT_EQ(ToSingle(1e-50), 0.0f);  // underflow is not an error
    EXPECT_THROW(ToDouble(1e400L), EOverflow);
    EXPECT_EQ(ToDouble(1e300L), 1e300);
}

TEST(RoundHalfEven, TiesGoToTheEvenNeighbour) {
    const struct {
        long double in;
        std::int64_t out;
    } cases[] = {{2.5, 2},
                 {3.5, 4},
                 {-2.5, -2},
                 {-3.5, -4},
                 {0.5, 0},
                 {1.5, 2},
                 {-0.5, 0},
                 {2.4999, 2},
                 {2.5001, 3},
                 {-1.6, -2},
                 {1e15 + 0.5, 1000000000000000},
                 {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(RoundHalfEven(c.in), c.out) << static_cast<double>(c.in);

    EXPECT_EQ(RoundHalfEven<std::int16_t>(32767.4), 32767);
    // The range applies to the rounded result: -32768.5 ties to the even -32768, which fits,
    // whereas 32767.5 ties to 32768, which does not.
    EXPECT_EQ(RoundHalfEven<std::int16_t>(-32768.5), -32768);
    EXPECT_THROW(RoundHalfEven<std::int16_t>(32767.5), ERangeError);
    EXPECT_THROW(RoundHalfEven<std::int32_t>(2147483648.0), ERangeError);
    EXPECT_THROW(RoundHalfEven(Inf), ERangeError);
    EXPECT_THROW(RoundHalfEven(1e30), ERangeError);
    EXPECT_THROW(RoundHalfEven(NaN), EInvalidOp);
}

}  // namespace
}  // namespace qtx
