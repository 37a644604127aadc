// A file object whose header values are set directly, for the MAT export tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "tsfile/StdFileTS.h"

namespace qtx::test {

struct TFakeChannel {
    std::uint8_t Kind = KindLinear;
    std::string Name;
    std::string Unit;
    double Min = -10.0;
    double Max = 10.0;
};

// A file object as the export sees it after a header read: public fields set by
// the test, channels from a table keyed by logical channel number, events from
// a list.  OnCall runs at the start of every accessor so that a test can make
// one of them fail.
class TFakeFile : public TStdFileTS {
public:
    TFakeFile() : TStdFileTS(ModeRead, "/nonexistent/fake.QTD", false) {
        IsOpen = true;
        MaxChannels = 256;
        MaxEvents = 32;
        DataOffset = 26240;
        StartTime = platform::EncodeDateTime({2023, 6, 15, 14, 3, 27, 512});
    }

    std::map<std::int16_t, TFakeChannel> Channels;
    std::vector<std::int64_t> Events;
    std::function<void(const std::string& accessor)> OnCall;

    void SetEvents(std::vector<std::int64_t> positions) {
        Events = std::move(positions);
        EventCount = static_cast<std::int16_t>(Events.size());
    }

    std::uint8_t GetChannelKind(std::int16_t ch) override {
        Call("GetChannelKind");
        const auto* c = Find(ch);
        return c ? c->Kind : std::uint8_t{KindNone};
    }
    std::string GetChannelName(std::int16_t ch) override {
        Call("GetChannelName");
        const auto* c = Find(ch);
        return c ? c->Name : std::string();
    }
    std::string GetChannelUnit(std::int16_t ch) override {
        Call("GetChannelUnit");
        const auto* c = Find(ch);
        return c ? c->Unit : std::string();
    }
    double GetChannelMin(std::int16_t ch) override {
        Call("GetChannelMin");
        const auto* c = Find(ch);
        return c ? c->Min : -10.0;
    }
    double GetChannelMax(std::int16_t ch) override {
        Call("GetChannelMax");
        const auto* c = Find(ch);
        return c ? c->Max : 10.0;
    }
    std::int64_t GetEventPosition(std::int16_t ev) override {
        Call("GetEventPosition");
        if (ev < 1 || ev > EventCount || static_cast<std::size_t>(ev) > Events.size()) return 0;
        return Events[static_cast<std::size_t>(ev - 1)];
    }

private:
    const TFakeChannel* Find(std::int16_t ch) const {
        if (ch < 0 || ch >= MaxChannels) return nullptr;
        const auto it = Channels.find(ch);
        return it == Channels.end() ? nullptr : &it->second;
    }
    void Call(const std::string& name) {
        if (OnCall) OnCall(name);
    }
};

}  // namespace qtx::test
