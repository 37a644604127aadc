// Distinct recordings on distinct threads: each reports into its own object,
// and one that waits inside the library does not hold up the others.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "qtx/Recording.h"
#include "support/TestSupport.h"

namespace qtx {
namespace {

std::filesystem::path Input(const std::string& name) {
    return std::filesystem::path(test::TestDataDir()) / "inputs" / name;
}

// The reason of the Error that Fn throws, or "" when it throws none.
template <class Fn>
std::string ReasonOf(Fn&& fn) {
    try {
        fn();
    } catch (const Error& e) {
        return e.reason();
    }
    return {};
}

TEST(RecordingThreadsTest, DistinctRecordingsFailOnTheirOwnThreadsAtTheSameTime) {
    if (!std::filesystem::exists(Input("plain.QTD"))) GTEST_SKIP() << "no shared recordings";
    test::TempDir dir;
    // Thread "held": a read that meets a file held by a writer, and waits
    // for it inside the library.
    const std::string heldPath = dir.File("held.QTD");
    test::WriteAll(heldPath, test::ReadAll(Input("plain.QTD").string()));
    // Thread "cut": a recording whose last frames are missing, and one too
    // short for its header.
    auto bytes = test::ReadAll(Input("format1.QTX").string());
    bytes.resize(bytes.size() - 8 * 10);
    const std::string cutPath = dir.File("cut.QTX");
    test::WriteAll(cutPath, bytes);
    const std::string shortPath = dir.File("short.QTD");
    test::WriteAll(shortPath, test::ReadAll(Input("short.QTD").string()));

    Recording held(heldPath);
    Recording cut(cutPath);
    const std::string cutReason = "Time Series File: Unexpected end of file.";
    const std::string shortReason = ReasonOf([&] { Recording r(shortPath); });
    ASSERT_EQ(shortReason, "Unexpected end of file.");

    // The held read, once it waits inside the library, lets the cut thread
    // start and waits (a while at most) for it to finish.
    std::promise<void> heldWaits, cutDone;
    const std::shared_future<void> heldWaiting = heldWaits.get_future().share();
    const std::shared_future<void> cutFinished = cutDone.get_future().share();
    std::atomic<bool> waitedForCut = false;
    std::once_flag firstWait;
    platform::SetSleepHook([&](std::uint32_t) {
        std::call_once(firstWait, [&] { heldWaits.set_value(); });
        if (cutFinished.wait_for(std::chrono::seconds(5)) == std::future_status::ready) waitedForCut = true;
    });
    // A writer: readers would share the file.
    platform::File holder(platform::SystemFiles(), platform::SystemFiles().Open(heldPath, platform::AccessReadWrite));
    ASSERT_TRUE(holder.valid());

    std::string heldReason;
    std::thread heldThread([&] {
        std::vector<double> out(8);
        heldReason = ReasonOf([&] { held.readPhysical(0, 2, std::span<double>(out)); });
    });
    std::vector<std::string> cutReasons, shortReasons;
    std::thread cutThread([&] {
        std::vector<std::int32_t> out(600);
        (void)heldWaiting.wait_for(std::chrono::seconds(5));
        for (int i = 0; i < 20; ++i) {
            cutReasons.push_back(ReasonOf([&] { cut.readRaw(0, 300, out); }));
            shortReasons.push_back(ReasonOf([&] { Recording r(shortPath); }));
        }
        cutDone.set_value();
    });
    cutThread.join();
    heldThread.join();
    platform::SetSleepHook({});

    // The cut recording's reads ran to their end while the held one waited.
    EXPECT_TRUE(waitedForCut);
    EXPECT_EQ(cutReasons, std::vector<std::string>(20, cutReason));
    EXPECT_EQ(shortReasons, std::vector<std::string>(20, shortReason));
    EXPECT_EQ(heldReason, "held by another process");
    // A failure's box goes into its own exception and nowhere else.
    EXPECT_TRUE(held.warnings().empty());
    EXPECT_TRUE(cut.warnings().empty());
}

}  // namespace
}  // namespace qtx
