// Shared pieces of the MAT export tests: a file object whose header values are
// set directly, and a strict reader of MAT Level 4 records.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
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

// One variable record as read back.
struct TMatVar {
    std::int32_t Type = 0, Rows = 0, Columns = 0, Imaginary = 0;
    std::string Name;
    std::vector<std::uint8_t> Data;

    // Column j of a text matrix, as raw bytes (zero padding kept).
    std::string TextColumn(std::int32_t j) const {
        return std::string(Data.begin() + j * Rows, Data.begin() + (j + 1) * Rows);
    }
    template <class T>
    T Element(std::size_t i) const {
        T v{};
        if ((i + 1) * sizeof(T) > Data.size()) throw std::out_of_range("element");
        std::memcpy(&v, Data.data() + i * sizeof(T), sizeof(T));
        return v;
    }
};

inline std::size_t MatElementSize(std::int32_t type) {
    switch (type) {
        case 0: return 8;
        case 10:
        case 20: return 4;
        case 30:
        case 40: return 2;
        case 51: return 1;
        default: throw std::runtime_error("unknown MAT type " + std::to_string(type));
    }
}

// Reads the records one after another; throws unless they fill the bytes
// exactly (every declared size must match what follows).
inline std::vector<TMatVar> ReadMatRecords(const std::vector<std::uint8_t>& b) {
    std::vector<TMatVar> vars;
    std::size_t o = 0;
    auto i32 = [&](std::size_t at) {
        std::int32_t v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    while (o < b.size()) {
        if (b.size() - o < 20) throw std::runtime_error("truncated record header");
        TMatVar v;
        v.Type = i32(o);
        v.Rows = i32(o + 4);
        v.Columns = i32(o + 8);
        v.Imaginary = i32(o + 12);
        const std::int32_t nameLength = i32(o + 16);
        o += 20;
        if (v.Rows < 0 || v.Columns < 0 || nameLength < 1 || b.size() - o < static_cast<std::size_t>(nameLength))
            throw std::runtime_error("bad record header");
        if (b[o + static_cast<std::size_t>(nameLength) - 1] != 0) throw std::runtime_error("name not terminated");
        v.Name.assign(b.begin() + static_cast<std::ptrdiff_t>(o),
                      b.begin() + static_cast<std::ptrdiff_t>(o) + nameLength - 1);
        o += static_cast<std::size_t>(nameLength);
        const std::size_t n =
            static_cast<std::size_t>(v.Rows) * static_cast<std::size_t>(v.Columns) * MatElementSize(v.Type);
        if (b.size() - o < n) throw std::runtime_error("truncated data of " + v.Name);
        v.Data.assign(b.begin() + static_cast<std::ptrdiff_t>(o), b.begin() + static_cast<std::ptrdiff_t>(o + n));
        o += n;
        vars.push_back(std::move(v));
    }
    return vars;
}

inline const TMatVar& FindVar(const std::vector<TMatVar>& vars, const std::string& name) {
    for (const auto& v : vars)
        if (v.Name == name) return v;
    throw std::runtime_error("no variable " + name);
}

}  // namespace qtx::test
