// qtxdump: lists a recording's header, or its samples as CSV.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "qtx/qtx.h"
#include "tools/CommandLine.h"

namespace {

// A text (UTF-8) or a path for one terminal line: no byte of it may move the
// cursor, retitle the terminal or start a new line.
std::string Shown(const std::string& text) { return qtx::escapeControls(text); }

// Fields without a comma, quote or line break pass through unchanged. Others are wrapped in quotes
// with each inner quote doubled: a"b becomes "a""b", and x,y becomes "x,y".
std::string CsvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// h.start is empty when the recorded start is no valid date; the raw day number is then shown, so
// the listing still tells what was stored.
std::string FormatTime(const qtx::Header& h) {
    if (!h.start) return "(not a date: " + std::to_string(h.startDayNumber) + ")";
    const qtx::DateTime& t = *h.start;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond);
    return buf;
}

void DumpHeader(const qtx::Header& h, const std::string& path) {
    static const char* const kFormats[] = {"int16", "int32", "float32 (linear value)", "float32 (normalized)"};
    // The value goes through unsigned so that the one test format < 4 guards the table index: a 4
    // prints "4 (unknown)" and does not read past kFormats.
    const auto format = static_cast<unsigned>(h.sampleFormat);
    std::printf("file:          %s\n", Shown(path).c_str());
    std::printf("format:        %s\n", h.fileType == qtx::FileType::QTD ? "QTD" : "QTX");
    std::printf("data offset:   %lld\n", static_cast<long long>(h.dataOffset));
    std::printf("sample rate:   %.9g Hz\n", h.sampleRate);
    std::printf("frames:        %lld\n", static_cast<long long>(h.frameCount));
    std::printf("channels:      %zu\n", h.channels.size());
    std::printf("sample format: %u %s\n", format, format < 4 ? kFormats[format] : "(unknown)");
    std::printf("start time:    %s\n", FormatTime(h).c_str());
    std::printf("comment:       %s\n", Shown(h.comment).c_str());
    std::printf("\nchannel  position  kind  name             unit     min            max\n");
    for (const qtx::Channel& c : h.channels)
        std::printf("%7d  %8d  %4u  %-15s  %-7s  %-13.9g  %.9g\n", c.number, c.position, static_cast<unsigned>(c.kind),
                    Shown(c.name).c_str(), Shown(c.unit).c_str(), c.min, c.max);
    std::printf("\nevents: %zu\n", h.events.size());
    // Events are numbered here from 1, in list order; channels above print the number they carry
    // themselves.
    int number = 0;
    for (const qtx::Event& e : h.events)
        std::printf("%5d  %lld  %s\n", ++number, static_cast<long long>(e.position), Shown(e.text).c_str());
}

// ParseInteger accepts 0 or more for both from and count, so the -1 that stands for "to the end"
// cannot be typed on the command line.
struct SampleOptions {
    bool raw = false;
    bool time = false;
    bool units = false;
    long long from = 0;
    long long count = -1;  // to the end
};

// The CSV text of the sample frames, built a block at a time: the numbers go
// straight into one buffer that is written out whenever it fills.
class CsvWriter {
public:
    // The vector keeps its full size throughout and used_ marks how much of it holds text, so
    // Here() and End() span real elements.
    CsvWriter() { buffer_.resize(kSize); }
    // Writes the tail that never filled the buffer, also when an exception leaves PrintFrames.
    // Copying is deleted because a copy would write the same pending bytes a second time.
    ~CsvWriter() { Flush(); }
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    // Room for one more line of at most Bytes characters.
    void Reserve(std::size_t bytes) {
        // Flushing comes first, so that growing is needed only when one line exceeds the whole
        // buffer. At 25 bytes per number that takes 2620 channels or more: (2620 + 2) * 25 + 1 =
        // 65551, above 65536.
        if (bytes > buffer_.size() - used_) Flush();
        if (bytes > buffer_.size()) buffer_.resize(bytes);
    }
    // Neither this nor Newline checks for room; the caller must have reserved the whole line
    // beforehand.
    void Comma() { buffer_[used_++] = ','; }
    void Newline() { buffer_[used_++] = '\n'; }
    template <class T>
    void Integer(T v) {
        // to_chars ignores the locale, so no digit grouping or decimal comma can upset the CSV,
        // and it writes no terminating zero that would need room.
        Put(std::to_chars(Here(), End(), v));
    }
    // As printf's %.9g.
    void Real(double v) { Put(std::to_chars(Here(), End(), v, std::chars_format::general, 9)); }
    void Flush() {
        // The result of fwrite is not looked at here; a failed write leaves the error flag on
        // stdout, which main tests before it returns.
        if (used_ > 0) std::fwrite(buffer_.data(), 1, used_, stdout);
        used_ = 0;
    }

    // The most characters one number takes: "-1.23456789e-308" and int64.
    static constexpr std::size_t kNumber = 24;

private:
    static constexpr std::size_t kSize = 1 << 16;
    char* Here() { return buffer_.data() + used_; }
    char* End() { return buffer_.data() + buffer_.size(); }
    void Put(std::to_chars_result r) {
        // The throw comes before used_ moves, so an unfinished number is never counted as text to
        // be written.
        if (r.ec != std::errc()) throw std::runtime_error("a number did not fit its line");
        used_ = static_cast<std::size_t>(r.ptr - buffer_.data());
    }
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

// Frames read per call into the library.
constexpr std::int64_t kBlockFrames = 4096;

// Reads Count frames from First into the buffer; on a read failure, the
// longest readable run from First instead, its length in Count.
template <class T, class Read>
void ReadComplete(std::int64_t first, std::int64_t& count, std::vector<T>& values, Read&& read, std::string& failure) {
    // The whole block is tried first, so an intact recording costs one read per block. Errors
    // other than Read are passed on, since a shorter range would not explain them.
    try {
        read(first, count, values);
        return;
    } catch (const qtx::Error& e) {
        if (e.code() != qtx::Error::Code::Read) throw;
        failure = e.reason();
    }
    // A read succeeds exactly when each of its frames is complete in the file:
    // halve the range to the last complete frame.
    std::int64_t good = 0, bad = count;
    // Throughout the loop, good frames are known to be readable and bad frames are known not to
    // be; it ends when the two are neighbours. With 4096 asked and 1000 readable, the probes 2048
    // and 1024 fail, 512 succeeds, and after 12 probes good is 1000 and bad 1001.
    while (bad - good > 1) {
        const std::int64_t mid = good + (bad - good) / 2;
        try {
            read(first, mid, values);
            good = mid;
        } catch (const qtx::Error& e) {
            if (e.code() != qtx::Error::Code::Read) throw;
            bad = mid;
        }
    }
    // The last probe may have been a failed one or a shorter one, so the buffer is filled again
    // with exactly the good frames. With none readable there is nothing to fetch, and the caller
    // prints no row from the buffer.
    if (good > 0) read(first, good, values);
    count = good;
}

// Prints the frames [o.from, end); returns how many it could read, and the
// reason a read failed in Failure.
template <class T>
long long PrintFrames(qtx::Recording& rec, const SampleOptions& o, long long end, std::string& failure) {
    const qtx::Header& h = rec.header();
    const std::size_t width = h.channels.size();
    std::vector<T> values;
    const auto read = [&](std::int64_t first, std::int64_t count, std::vector<T>& out) {
        out.resize(qtx::Recording::valuesFor(count, width));
        // The element type picks the reader: double gets physical values, int32 the raw codes. The
        // same choice below picks Real or Integer for the output.
        if constexpr (std::is_same_v<T, double>)
            rec.readPhysical(first, count, out);
        else
            rec.readRaw(first, count, out);
    };
    CsvWriter csv;
    // Room for the frame number, the time and one number per channel, each with its separator,
    // plus one byte. Two channels give (2 + 2) * 25 + 1 = 101. The time is counted even when it is
    // not printed.
    const std::size_t lineBytes = (width + 2) * (CsvWriter::kNumber + 1) + 1;
    long long frame = o.from;
    while (frame < end) {
        // The last block is shorter: frames 0 to 5000 are read as 4096 and then 904.
        std::int64_t count = std::min<std::int64_t>(kBlockFrames, end - frame);
        const std::int64_t asked = count;
        ReadComplete(frame, count, values, read, failure);
        for (std::int64_t k = 0; k < count; ++k, ++frame) {
            csv.Reserve(lineBytes);
            // The frame number counts from the start of the recording, not from --from, and so
            // does the time: frame 100 at 1000 Hz gives 0.1. Without a rate the field stays empty
            // but its comma remains, which keeps the channels under their titles.
            csv.Integer(frame);
            if (o.time) {
                csv.Comma();
                if (h.sampleRate > 0) csv.Real(static_cast<double>(frame) / h.sampleRate);  // no rate, no time
            }
            // Values lie frame by frame, so frame k of the block starts at k * width; with 3
            // channels, frame 2 starts at index 6.
            const T* v = values.data() + static_cast<std::size_t>(k) * width;
            for (std::size_t c = 0; c < width; ++c) {
                csv.Comma();
                if constexpr (std::is_same_v<T, double>)
                    csv.Real(v[c]);
                else
                    csv.Integer(v[c]);
            }
            csv.Newline();
        }
        // A short block means that a read failed inside it. Its good frames are printed by now,
        // and going on would leave a gap in the rows.
        if (count < asked) break;
    }
    return frame - o.from;
}

// Prints the frames asked for; returns how many it could read.
long long DumpSamples(qtx::Recording& rec, const SampleOptions& o, long long end, std::string& failure) {
    const qtx::Header& h = rec.header();
    // The titles must follow the column order of PrintFrames: frame, optional time, then the
    // channels in header order.
    std::string line = "frame";
    if (o.time) line += o.units ? ",time [s]" : ",time";
    for (const qtx::Channel& c : h.channels) {
        std::string title = Shown(c.name);
        if (o.units) title += " [" + Shown(c.unit) + "]";
        // Escaping has to come before quoting, so that the CSV quotes are put around the final
        // text of the title.
        line += "," + CsvField(title);
    }
    std::puts(line.c_str());
    return o.raw ? PrintFrames<std::int32_t>(rec, o, end, failure) : PrintFrames<double>(rec, o, end, failure);
}

// True when the file ends before the frames its header counts; a read that
// fails on a complete file failed on a value, not on the end of the file.
bool CutShort(const std::string& path, const qtx::Header& h) {
    // Dump asks this only after too few frames were read.
    std::error_code ec;
    const auto size = std::filesystem::file_size(qtx::cli::PathOf(path), ec);
    // When the size is unknown, or a frame has no size to divide by, the missing frames are put
    // down to a short file.
    if (ec || h.frameBytes() <= 0) return true;
    const auto frames = static_cast<std::uintmax_t>(h.frameCount);
    const auto offset = static_cast<std::uintmax_t>(h.dataOffset);
    // The comparison with offset comes first because the unsigned subtraction would wrap. The
    // division drops a partial last frame: 807 bytes of data at 8 bytes a frame make 100 frames.
    return size < offset || (size - offset) / static_cast<std::uintmax_t>(h.frameBytes()) < frames;
}

int Dump(const std::string& file, bool samples, const SampleOptions& o) {
    const std::string shownPath = Shown(file);
    // The optional lets the recording be constructed inside the try block and live on after it, so
    // that this handler deals with opening alone.
    std::optional<qtx::Recording> opened;
    try {
        opened.emplace(qtx::cli::PathOf(file));
    } catch (const qtx::Error& e) {
        if (e.code() != qtx::Error::Code::Open) throw;
        std::fprintf(stderr, "qtxdump: %s: %s\n", shownPath.c_str(), Shown(e.reason()).c_str());
        return 1;
    }
    qtx::Recording& rec = *opened;
    // Warnings go to standard error, which keeps them out of CSV redirected to a file.
    for (const std::string& w : rec.warnings())
        std::fprintf(stderr, "qtxdump: %s: %s\n", shownPath.c_str(), Shown(w).c_str());
    if (!samples) {
        DumpHeader(rec.header(), file);
        return 0;
    }
    const long long frames = rec.header().frameCount;
    // Starting at 0 is allowed even for a recording without frames; it then prints just the title
    // line.
    if (o.from > 0 && o.from >= frames) {
        std::fprintf(stderr, "qtxdump: %s: --from %lld is past the end: the recording has %lld frames\n",
                     shownPath.c_str(), o.from, frames);
        return 1;
    }
    // Comparing count with frames - from avoids from + count, which could overflow for a huge
    // count. With 1000 frames and from 100, a count of 10 ends at 110, while 950 exceeds the 900
    // left and ends at 1000.
    const long long end = o.count < 0 || o.count >= frames - o.from ? frames : o.from + o.count;
    std::string failure;
    const long long read = DumpSamples(rec, o, end, failure);
    if (read < end - o.from) {
        // The rows are pushed out before the message, so that on a terminal the message follows
        // the last frame read.
        std::fflush(stdout);
        if (!failure.empty()) std::fprintf(stderr, "qtxdump: %s: %s\n", shownPath.c_str(), Shown(failure).c_str());
        if (CutShort(file, rec.header()))
            std::fprintf(stderr, "qtxdump: %s: the recording is cut short: read %lld of %lld frames\n",
                         shownPath.c_str(), read, end - o.from);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const qtx::ConsoleSession console(argc, argv);
    bool samples = false, fromGiven = false, countGiven = false;
    SampleOptions o;
    qtx::cli::CommandLine cl("qtxdump", "[OPTION]... FILE",
                             "Prints the header of a QTD or QTX recording, or with --samples its sample\n"
                             "frames as CSV (one line per frame, one column per recorded channel).");
    cl.Add({0, "samples", "", "print sample frames as CSV instead of the header", "", qtx::cli::SetTrue(samples)});
    cl.Add({0, "raw", "", "with --samples: raw codes, not physical values", "", qtx::cli::SetTrue(o.raw)});
    cl.Add({0, "time", "", "with --samples: a time column in seconds", "", qtx::cli::SetTrue(o.time)});
    cl.Add({0, "units", "", "with --samples: column titles as \"name [unit]\"", "", qtx::cli::SetTrue(o.units)});
    cl.Add({0, "from", "F", "with --samples: first frame, counted from 0", "0", [&](const std::string& v) {
                // Whether the option was given is noted apart from its value, because --from 0
                // equals the default and must still be refused without --samples.
                fromGiven = true;
                return qtx::cli::ParseInteger(v, 0, INT64_MAX, o.from) ? "" : "--from takes a frame number (0 or more)";
            }});
    cl.Add({0, "count", "N", "with --samples: number of frames", "all to the end", [&](const std::string& v) {
                countGiven = true;
                return qtx::cli::ParseInteger(v, 0, INT64_MAX, o.count)
                           ? ""
                           : "--count takes a number of frames (0 or more)";
            }});
    cl.Examples(
        "qtxdump run1.QTD\n"
        "qtxdump --samples --from 100 --count 10 --time --units run2.QTX > part.csv");
    cl.Notes(
        "Texts from the recording and paths are shown with control characters escaped\n"
        "as in C (\\n, \\t, \\e, \\\\, else \\ooo octal), so none can act on the terminal.\n"
        "Exit status: 0 when everything asked for was printed; 1 when the file cannot\n"
        "be read, a frame range starts past the end, or the recording is cut short\n"
        "(the frames that could be read are printed, and their number on standard\n"
        "error); 2 on a usage error.");

    std::vector<std::string> files;
    if (const auto done = cl.Parse(argc, argv, files)) return *done;
    if (files.empty()) return cl.UsageError("no FILE given");
    if (files.size() > 1) return cl.UsageError("one FILE only (got " + std::to_string(files.size()) + ")");
    const std::pair<bool, const char*> samplesOnly[] = {
        {o.raw, "--raw"}, {o.time, "--time"}, {o.units, "--units"}, {fromGiven, "--from"}, {countGiven, "--count"}};
    // Checked after all options are parsed, so --raw --samples is as good as --samples --raw. The
    // first match in the table's order is the one reported.
    for (const auto& [given, name] : samplesOnly)
        if (given && !samples) return cl.UsageError(std::string(name) + " needs --samples");

    int status = 1;
    try {
        status = Dump(files.front(), samples, o);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "qtxdump: %s: %s\n", Shown(files.front()).c_str(), e.what());
        return 1;
    }
    // Rows may still sit in the stdio buffer, so a full disk can show up as late as this flush;
    // ferror also catches writes that failed earlier. Either one overrides the status of Dump.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "qtxdump: cannot write to standard output\n");
        return 1;
    }
    return status;
}
