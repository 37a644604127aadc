#include "FuzzSupport.h"

#include "platform/Clock.h"

// Shared by every target: no box waits for a click, no retry for a sleep.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static qtx::fuzz::SilentDialogs dialogs;
    qtx::platform::InstallDialogs(&dialogs);
    qtx::platform::SetSleepHook([](std::uint32_t) {});
    return 0;
}
