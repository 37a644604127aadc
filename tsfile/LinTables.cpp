#include "tsfile/LinTables.h"

#include "platform/Numeric.h"

namespace qtx {

std::array<TLinTable, LinKindCount> LinTables{};
std::int32_t LinTableCount = 0;
std::array<std::string, LinKindCount> KindNames{};

namespace {
// A table's N; a count outside 0..99 is a range failure, so that no lookup
// reads past the 100 points.
int SegmentsOf(const TLinTable& t) {
    if (t.SegmentCount < 0 || t.SegmentCount > 99) throw ERangeError("Invalid linearization table");
    return t.SegmentCount;
}
}  // namespace

float Linearize(std::int16_t Kind, float X) {
    if (Kind < 4 || Kind > LinTableCount) return X;
    const TLinTable& t = LinTables[CheckIndex(Kind, LinTables.size())];
    const int n = SegmentsOf(t);
    const auto& p = t.Points;
    if (X > p[0].X) return p[0].Y;
    if (X < p[static_cast<std::size_t>(n)].X) return p[static_cast<std::size_t>(n)].Y;
    // Smallest i in 1..N with X(i) < x (X falls with i), or N when there is none.
    int lo = 1, hi = n;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (p[static_cast<std::size_t>(mid)].X < X)
            hi = mid;
        else
            lo = mid + 1;
    }
    const int i = n == 0 ? 0 : lo;
    const TLinPoint& q = p[static_cast<std::size_t>(i)];
    return ToSingle(FAdd(FMul(FSub(X, q.X), q.Slope), q.Y));
}

float Delinearize(std::int16_t Kind, float Y) {
    CheckRange<std::int16_t>(Kind, 4, 20);
    const TLinTable& t = LinTables[static_cast<std::size_t>(Kind)];
    const int n = SegmentsOf(t);
    const auto& p = t.Points;
    int i = 0;
    while (i <= n && p[static_cast<std::size_t>(i)].Y >= Y) ++i;
    if (i == 0) return p[0].X;
    if (i > n) return p[static_cast<std::size_t>(n)].X;
    const TLinPoint& q = p[static_cast<std::size_t>(i)];
    // A flat segment has no inverse: the segment's upper end is the answer.
    if (q.Slope == 0) return p[static_cast<std::size_t>(i - 1)].X;
    return ToSingle(FAdd(FDiv(FSub(Y, q.Y), q.Slope), q.X));
}

bool ConstantDelinearization(std::int16_t Kind, float& Signal) {
    if (Kind < 4 || Kind > 20) return false;
    const TLinTable& t = LinTables[static_cast<std::size_t>(Kind)];
    if (t.SegmentCount != 0) return false;
    Signal = t.Points[0].X;
    return true;
}

std::string KindNameOf(std::int32_t Kind) {
    const std::string& name =
        Kind < 0 || Kind > LinTableCount ? KindNames[1] : KindNames[CheckIndex(Kind, KindNames.size())];
    return name.size() > KindNameCapacity ? name.substr(0, KindNameCapacity) : name;
}

void ClearLinTables() {
    LinTables = {};
    LinTableCount = 0;
    KindNames = {};
}

}  // namespace qtx
