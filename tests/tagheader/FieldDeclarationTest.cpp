// Field declaration: the two-pass table construction, repeated tags, the
// entry limit, and schema defects that end the program.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/Numeric.h"
#include "tagheader/FieldDeclaration.h"
#include "tagheader/TagFile.h"

namespace qtx::test {
namespace {

// The record that the tables are bound to. Only its address is compared: the first test declares
// an array of 256 elements with stride 74 over these 64 bytes, which is no error because declaring
// does not touch the record.
std::uint8_t g_record[64];

// BuildTable calls declare twice, first to count the fields and then to fill a table of that size.
// A declaration function must therefore declare the same fields both times, and anything it
// records is recorded twice.
void Build(TTagFile& tf, const std::function<void(TTagFile&)>& declare) {
    BuildTable(tf, g_record, [&] { declare(tf); });
}

TEST(FieldDeclaration, TwoPassesFillATableOfTheCountedSize) {
    TTagFile tf;
    std::vector<bool> filled;
    Build(tf, [&](TTagFile& f) {
        filled.push_back(DeclareScalar(f, 0x20C8, 0, 3));
        filled.push_back(DeclareMember(f, 0x28CA, 0x04C9, 0, 10));
        filled.push_back(DeclareArray(f, 0x04C9, -1, 74, 256));
        filled.push_back(DeclareScalar(f, 0x80FD, 31, 20));
    });
    // The first four results come from the counting pass and the last four from the filling pass:
    // a declaration returns true only when it has put its values into the table.
    EXPECT_EQ(filled, (std::vector<bool>{false, false, false, false, true, true, true, true}));
    ASSERT_NE(tf.Table, nullptr);
    // Capacity is what the first pass counted, Count the entries that the second pass filled.
    EXPECT_EQ(tf.Capacity, 4);
    ASSERT_EQ(tf.Count, 4);
    EXPECT_EQ(tf.Record.data(), g_record);

    const TFieldEntry* t = tf.Table.get();
    EXPECT_EQ(t[0].Tag, 0x20C8);
    EXPECT_EQ(t[0].Kind(), TFieldKind::Scalar);
    EXPECT_EQ(t[0].Offset, 3u);
    EXPECT_EQ(t[1].Kind(), TFieldKind::Member);
    EXPECT_EQ(t[1].Parent, 0x04C9);
    EXPECT_EQ(t[1].Offset, 10u);
    EXPECT_EQ(t[2].Kind(), TFieldKind::Array);
    EXPECT_EQ(t[2].Parent, -1);
    EXPECT_EQ(t[2].Stride, 74);
    EXPECT_EQ(t[2].Count, 256);
    EXPECT_EQ(t[3].Size, 31);
}

TEST(FieldDeclaration, RebuildingStartsFromAnEmptyTable) {
    TTagFile tf;
    Build(tf, [](TTagFile& f) { DeclareScalar(f, 0x20C8, 0, 0); });
    Build(tf, [](TTagFile& f) {
        DeclareScalar(f, 0x1001, 0, 0);
        DeclareScalar(f, 0x1002, 0, 1);
    });
    EXPECT_EQ(tf.Count, 2);
    // The tag of the first build must be gone, and -1 is the answer for a tag that is not in the
    // table.
    EXPECT_EQ(tf.FindTag(0x20C8), -1);
}

TEST(FieldDeclaration, RepeatedTagKeepsItsPlaceAndTakesTheLastValues) {
    TTagFile tf;
    Build(tf, [](TTagFile& f) {
        DeclareScalar(f, 0x20C8, 0, 1);
        DeclareScalar(f, 0x1001, 0, 2);
        // The counting pass takes this for a third field. The filling pass finds the tag in entry
        // 0 and overwrites it, so the offset changes from 1 to 7 while Count stays at 2.
        DeclareScalar(f, 0x20C8, 0, 7);
    });
    EXPECT_EQ(tf.Capacity, 3);  // one slot stays unused
    ASSERT_EQ(tf.Count, 2);
    EXPECT_EQ(tf.Table[0].Tag, 0x20C8);
    EXPECT_EQ(tf.Table[0].Offset, 7u);
    EXPECT_EQ(tf.Table[1].Tag, 0x1001);
}

TEST(FieldDeclaration, AtMost1025Entries) {
    auto declareN = [](int n) {
        return [n](TTagFile& f) {
            // The tags run from 0x1000 to 0x13FF, then on from 0x3000 for i = 1024. They are all
            // different and keep clear of the array flag 0x0400 and the member flag 0x0800, so
            // they are valid scalars.
            for (int i = 0; i < n; ++i)
                DeclareScalar(f, static_cast<std::uint16_t>(0x1000 + (i % 1024) + (i / 1024) * 0x2000), 0, 0);
        };
    };
    TTagFile tf;
    Build(tf, declareN(1025));
    EXPECT_EQ(tf.Count, 1025);
    EXPECT_THROW(Build(tf, declareN(1026)), ERangeError);
}

TEST(FieldDeclaration, RepeatsDoNotCountTowardsTheLimit) {
    TTagFile tf;
    Build(tf, [](TTagFile& f) {
        for (int i = 0; i < 1025; ++i)
            DeclareScalar(f, static_cast<std::uint16_t>(0x1000 + (i % 1024) + (i / 1024) * 0x2000), 0, 0);
        // These repeat the tag of i = 0. They are counted, giving 1025 + 10 = 1035 slots, but take
        // no new entry, so the limit holds for different tags and not for declarations.
        for (int i = 0; i < 10; ++i) DeclareScalar(f, 0x1000, 0, 0);
    });
    EXPECT_EQ(tf.Count, 1025);
    EXPECT_EQ(tf.Capacity, 1035);
}

// ---- schema defects end the program ----

struct DefectCase {
    const char* name;
    std::function<void(TTagFile&)> declare;
};

TEST(FieldDeclarationDeathTest, SchemaDefectsAbort) {
    // In this style the child process starts the test program afresh and runs only the death test,
    // instead of going on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The top four bits of a tag are its type and 0x0400 and 0x0800 are the array and member
    // flags, so 0x28C8 is the scalar 0x20C8 with the member flag added and 0xB001 has type 11. A
    // string or text needs a size above 0.
    const DefectCase cases[] = {
        {"scalar with member flag", [](TTagFile& f) { DeclareScalar(f, 0x28C8, 0, 0); }},
        {"scalar with array flag", [](TTagFile& f) { DeclareScalar(f, 0x24C8, 0, 0); }},
        {"scalar of type 11", [](TTagFile& f) { DeclareScalar(f, 0xB001, 4, 0); }},
        {"array without array flag", [](TTagFile& f) { DeclareArray(f, 0x00C9, -1, 4, 2); }},
        {"array with member flag", [](TTagFile& f) { DeclareArray(f, 0x0CC9, -1, 4, 2); }},
        {"array of type 11", [](TTagFile& f) { DeclareArray(f, 0xB4C9, -1, 4, 2); }},
        {"member without member flag", [](TTagFile& f) { DeclareMember(f, 0x20CA, 0x04C9, 0, 0); }},
        {"member with array flag", [](TTagFile& f) { DeclareMember(f, 0x2CCA, 0x04C9, 0, 0); }},
        {"member of type 11", [](TTagFile& f) { DeclareMember(f, 0xB8CA, 0x04C9, 4, 0); }},
        {"member of no array", [](TTagFile& f) { DeclareMember(f, 0x28CA, -1, 0, 0); }},
        {"counted string without room", [](TTagFile& f) { DeclareScalar(f, 0x80FD, 0, 0); }},
        {"text without room", [](TTagFile& f) { DeclareMember(f, 0xA8CA, 0x04C9, 0, 0); }},
        {"negative size", [](TTagFile& f) { DeclareScalar(f, 0x0001, -1, 0); }},
    };
    for (const DefectCase& c : cases) {
        // The statement runs in a child process, so the abort does not end the tests, and the text
        // is searched for in what the child wrote to standard error.
        EXPECT_DEATH(
            {
                TTagFile tf;
                Build(tf, c.declare);
            },
            "schema defect")
            << c.name;
    }
}

TEST(FieldDeclarationDeathTest, MoreDeclarationsThanCountedAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TTagFile tf;
            int pass = 0;
            Build(tf, [&](TTagFile& f) {
                // The counting pass sees only this field, as pass is still 0 then. In the filling
                // pass the next line adds a second field, for which the table has no slot.
                DeclareScalar(f, 0x1001, 0, 0);
                if (pass++ > 0) DeclareScalar(f, 0x1002, 0, 0);
            });
        },
        "more declarations than counted");
}

// Without BuildTable there is no table, so these calls act as in a counting pass: wrong flags and
// negative sizes or counts only raise Count. Defects come to light in the filling pass.
TEST(FieldDeclaration, TheCountingPassChecksNothing) {
    TTagFile tf;
    EXPECT_FALSE(DeclareScalar(tf, 0xB8CA, -5, 999));
    EXPECT_FALSE(DeclareArray(tf, 0x0001, 5, 0, -1));
    EXPECT_EQ(tf.Count, 2);
}

}  // namespace
}  // namespace qtx::test
