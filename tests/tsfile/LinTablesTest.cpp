#include "tsfile/LinTables.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/Numeric.h"

namespace qtx {
namespace {

// Every test starts and ends with the tables as the program starts: empty.
class LinTablesTest : public ::testing::Test {
protected:
    void SetUp() override { ClearLinTables(); }
    void TearDown() override { ClearLinTables(); }

    // Installs a table for a kind from its (X, Y) points, highest first, with
    // the slopes that belong to them.
    static void Install(std::int16_t kind, const std::vector<std::pair<float, float>>& points) {
        TLinTable& t = LinTables[static_cast<std::size_t>(kind)];
        t.SegmentCount = static_cast<std::int16_t>(points.size() - 1);
        for (std::size_t k = 0; k < points.size(); ++k) {
            t.Points[k].X = points[k].first;
            t.Points[k].Y = points[k].second;
            t.Points[k].Slope = k == 0 ? 0.0f
                                       : static_cast<float>((points[k - 1].second - points[k].second) /
                                                            (points[k - 1].first - points[k].first));
        }
    }
    static void InstallThreePoints(std::int16_t kind) { Install(kind, {{4, 40}, {2, 20}, {0, 0}}); }
};

TEST_F(LinTablesTest, EmptyTablesPassSignalsThroughAndGiveZeroBack) {
    const float values[] = {1.25f, 30.0f, -5.0f, 0.0f, 1e30f, -3.4e38f};
    for (std::int16_t kind = -1; kind <= 25; ++kind) {
        for (float v : values) {
            EXPECT_EQ(Linearize(kind, v), v) << kind;
            if (kind >= 4 && kind <= 20) {
                EXPECT_EQ(Delinearize(kind, v), 0.0f) << kind;
            }
        }
        EXPECT_EQ(KindNameOf(kind), "") << kind;
    }
    EXPECT_EQ(Linearize(7, 1.25f), 1.25f);
    EXPECT_EQ(Delinearize(7, 30.0f), 0.0f);
    EXPECT_TRUE(std::isnan(Linearize(7, std::numeric_limits<float>::quiet_NaN())));
}

TEST_F(LinTablesTest, DelinearizeIsOnlyForSensorKinds) {
    for (std::int16_t kind :
         {std::int16_t{-1}, std::int16_t{0}, std::int16_t{3}, std::int16_t{21}, std::int16_t{32767}})
        EXPECT_THROW(Delinearize(kind, 1.0f), ERangeError) << kind;
}

TEST_F(LinTablesTest, ThreePointTable) {
    InstallThreePoints(5);
    LinTableCount = 5;
    const struct {
        float x, y;
    } forward[] = {{5, 40}, {4, 40}, {3, 30}, {2, 20}, {1, 10}, {0.5f, 5}, {0, 0}, {-1, 0}, {1e30f, 40}, {-1e30f, 0}};
    for (const auto& c : forward) EXPECT_EQ(Linearize(5, c.x), c.y) << c.x;

    const struct {
        float y, x;
    } backward[] = {{30, 3}, {50, 4}, {40, 4}, {20, 2}, {10, 1}, {5, 0.5f}, {0, 0}, {-5, 0}, {1e30f, 4}, {-1e30f, 0}};
    for (const auto& c : backward) EXPECT_EQ(Delinearize(5, c.y), c.x) << c.y;
}

TEST_F(LinTablesTest, LookupsInvertEachOtherInsideTheTable) {
    Install(9, {{10, 500}, {6, 300}, {5, 200}, {2, 50}, {-1, -10}, {-4, -100}});
    LinTableCount = 20;
    for (float x = -3.9f; x < 9.9f; x += 0.173f) {
        const float y = Linearize(9, x);
        EXPECT_NEAR(Delinearize(9, y), x, 1e-4) << x;
    }
}

// Reference lookup: the segment found by scanning every point in order.
float ScanLinearize(const TLinTable& t, float x) {
    const int n = t.SegmentCount;
    if (x > t.Points[0].X) return t.Points[0].Y;
    if (x < t.Points[n].X) return t.Points[n].Y;
    int i = n;
    for (int k = 1; k <= n; ++k)
        if (t.Points[k].X < x) {
            i = k;
            break;
        }
    const auto& q = t.Points[i];
    return static_cast<float>((static_cast<long double>(x) - q.X) * q.Slope + q.Y);
}

TEST_F(LinTablesTest, HalvingFindsTheSameSegmentAsAScan) {
    // Tables of every size, with uneven spacing.
    for (int n = 0; n <= 99; ++n) {
        std::vector<std::pair<float, float>> points;
        float x = 1000, y = 50;
        for (int k = 0; k <= n; ++k) {
            points.emplace_back(x, y);
            x -= 1.0f + static_cast<float>((k * 7) % 5);
            y -= 0.5f + static_cast<float>((k * 3) % 4) * 2.0f;
        }
        Install(20, points);
        // Slopes that do not match the points make the chosen segment visible
        // even where two segments meet.
        for (int k = 0; k <= n; ++k)
            LinTables[20].Points[static_cast<std::size_t>(k)].Slope = 1.0f + 0.37f * static_cast<float>(k);
        LinTableCount = 20;
        const TLinTable& t = LinTables[20];
        std::vector<float> probes = {2000, -2000};
        for (const auto& p : points) {
            probes.push_back(p.first);
            probes.push_back(p.first + 0.25f);
            probes.push_back(p.first - 0.25f);
        }
        for (float probe : probes) ASSERT_EQ(Linearize(20, probe), ScanLinearize(t, probe)) << n << " " << probe;
    }
}

TEST_F(LinTablesTest, SinglePointTableGivesItsYEverywhere) {
    LinTables[6].SegmentCount = 0;
    LinTables[6].Points[0] = {2.0f, 7.5f, 123.0f};
    LinTableCount = 6;
    for (float x : {-100.0f, 1.99f, 2.0f, 2.01f, 100.0f}) EXPECT_EQ(Linearize(6, x), 7.5f) << x;
    EXPECT_EQ(Delinearize(6, 7.5f), 2.0f);
    EXPECT_EQ(Delinearize(6, 100.0f), 2.0f);
    EXPECT_EQ(Delinearize(6, -100.0f), 2.0f);
}

// Where it answers, the constant is what Delinearize gives for any value;
// a table with segments, an invalid one or a kind without tables has none.
TEST_F(LinTablesTest, ConstantDelinearizationIsDelinearizesOnlyValue) {
    InstallThreePoints(5);
    LinTables[6].Points[0] = {2.0f, 7.5f, 0.0f};
    LinTables[7].Points[0] = {-0.0f, 1.0f, 0.0f};
    LinTables[8].SegmentCount = -1;
    const struct {
        std::int16_t kind;
        bool constant;
        std::uint32_t bits;  // of the constant
    } cases[] = {{4, true, 0u},  {6, true, 0x40000000u}, {7, true, 0x80000000u}, {20, true, 0u}, {5, false, 0u},
                 {8, false, 0u}, {3, false, 0u},         {21, false, 0u},        {-1, false, 0u}};
    const float probes[] = {0.0f,
                            -0.0f,
                            7.5f,
                            -1e30f,
                            3.4e38f,
                            std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    for (const auto& c : cases) {
        float signal = 123.0f;
        ASSERT_EQ(ConstantDelinearization(c.kind, signal), c.constant) << c.kind;
        if (!c.constant) continue;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(signal), c.bits) << c.kind;
        for (float y : probes)
            EXPECT_EQ(std::bit_cast<std::uint32_t>(Delinearize(c.kind, y)), c.bits) << c.kind << " " << y;
    }
}

TEST_F(LinTablesTest, KindsAboveTheTableCountPassThroughAndTakeKindOnesName) {
    InstallThreePoints(5);
    InstallThreePoints(6);
    LinTableCount = 5;
    for (std::int32_t k = 0; k < LinKindCount; ++k) KindNames[static_cast<std::size_t>(k)] = "K" + std::to_string(k);

    EXPECT_EQ(Linearize(5, 3.0f), 30.0f);
    EXPECT_EQ(Linearize(6, 3.0f), 3.0f);  // a table is there, but above the count
    EXPECT_EQ(Linearize(3, 3.0f), 3.0f);  // kinds below 4 never use a table
    // Delinearize uses the kind's table whatever the count says.
    EXPECT_EQ(Delinearize(6, 30.0f), 3.0f);

    const struct {
        std::int32_t kind;
        const char* name;
    } names[] = {{0, "K0"}, {1, "K1"}, {2, "K2"}, {5, "K5"}, {6, "K1"}, {20, "K1"}, {255, "K1"}, {-1, "K1"}};
    for (const auto& c : names) EXPECT_EQ(KindNameOf(c.kind), c.name) << c.kind;
}

TEST_F(LinTablesTest, KindNamesAreCutToTheirCapacity) {
    KindNames[1] = "Linear-channel";
    KindNames[4] = "TypeK";
    LinTableCount = 4;
    EXPECT_EQ(KindNameOf(1), "Linear");
    EXPECT_EQ(KindNameOf(4), "TypeK");
    EXPECT_EQ(KindNameOf(9), "Linear");
}

TEST_F(LinTablesTest, InvalidSegmentCountsNeverReadPastThePoints) {
    InstallThreePoints(8);
    LinTableCount = 8;
    for (std::int16_t n : {std::int16_t{100}, std::int16_t{-1}, std::int16_t{32767}, std::int16_t{-32768}}) {
        LinTables[8].SegmentCount = n;
        for (float v : {-1e30f, 0.0f, 3.0f, 1e30f}) {
            EXPECT_THROW(Linearize(8, v), ERangeError) << n;
            EXPECT_THROW(Delinearize(8, v), ERangeError) << n;
        }
    }
    LinTables[8].SegmentCount = 99;  // the largest valid table
    EXPECT_NO_THROW(Linearize(8, 1.0f));
    EXPECT_NO_THROW(Delinearize(8, 1.0f));
}

TEST_F(LinTablesTest, ATableCountBeyondTheTablesIsARangeFailure) {
    LinTableCount = 1000;
    EXPECT_EQ(Linearize(20, 2.0f), 0.0f);  // the empty table of kind 20 now counts: saturates at point 0
    EXPECT_THROW(Linearize(21, 2.0f), ERangeError);
    EXPECT_THROW(KindNameOf(21), ERangeError);
}

TEST_F(LinTablesTest, FlatSegmentDelinearizesToItsUpperEnd) {
    // Y stays at 20 from X = 4 down to X = 2.
    Install(10, {{6, 40}, {4, 20}, {2, 20}, {0, 0}});
    ASSERT_EQ(LinTables[10].Points[2].Slope, 0.0f);
    EXPECT_EQ(Delinearize(10, 25.0f), 4.5f);
    EXPECT_EQ(Delinearize(10, 20.0f), 2.0f);  // passes both points at 20 onto the next segment
    EXPECT_EQ(Delinearize(10, 10.0f), 1.0f);
    // A segment whose slope says flat where the points do not: the lookup that
    // ends on it gives the segment's upper end, not a division by zero.
    LinTables[10].Points[3].Slope = 0;
    EXPECT_EQ(Delinearize(10, 10.0f), 2.0f);
}

TEST_F(LinTablesTest, ClearEmptiesEverything) {
    InstallThreePoints(5);
    LinTableCount = 5;
    KindNames[5] = "Pt100";
    ClearLinTables();
    EXPECT_EQ(LinTableCount, 0);
    EXPECT_EQ(LinTables[5].SegmentCount, 0);
    EXPECT_EQ(LinTables[5].Points[1].X, 0.0f);
    EXPECT_EQ(KindNames[5], "");
    EXPECT_EQ(Linearize(5, 3.0f), 3.0f);
}

}  // namespace
}  // namespace qtx
