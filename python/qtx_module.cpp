// The compiled part of the Python package "qtx": a recording opened through
// the public API, its header as plain Python values, its samples read straight
// into NumPy arrays the package hands in, and a recording written from one.
// Arguments arrive checked by qtx/__init__.py, which owns the parameter names
// the user sees; what is checked here again only guards memory.
//
// Paths cross as bytes (os.fsencode), so that a name that is not UTF-8 stays
// the same file; errors go back as (code, reason, path bytes, the system's
// error number) to a factory in Python that picks the exception class.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qtx/qtx.h"

namespace py = pybind11;

namespace {

const char* CodeName(qtx::Error::Code code) {
    switch (code) {
        case qtx::Error::Code::Open: return "open";
        case qtx::Error::Code::Read: return "read";
        case qtx::Error::Code::Write: return "write";
        case qtx::Error::Code::Argument: return "argument";
        case qtx::Error::Code::Format: return "format";
    }
    return "unknown";
}

std::filesystem::path PathOf(const py::bytes& raw) { return {static_cast<std::string>(raw)}; }

// The API's error as the package's exception (its classes are defined in
// Python, so that the package raises the same ones for its own checks).
void RaiseQtxError(const qtx::Error& e) {
    const py::object factory = py::module_::import("qtx._errors").attr("from_api");
    const py::object error =
        factory(CodeName(e.code()), py::bytes(e.reason()), py::bytes(e.path().native()), e.systemError());
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
}

py::dict ChannelDict(const qtx::Channel& c) {
    py::dict d;
    d["number"] = c.number;
    d["position"] = c.position;
    d["name"] = c.name;
    d["unit"] = c.unit;
    d["kind"] = static_cast<int>(c.kind);
    d["min"] = c.min;
    d["max"] = c.max;
    return d;
}

py::dict HeaderDict(const qtx::Header& h) {
    py::dict d;
    d["file_type"] = h.fileType == qtx::FileType::QTX ? "QTX" : "QTD";
    d["sample_format"] = static_cast<int>(h.sampleFormat);
    d["sample_bytes"] = h.sampleBytes;
    d["sample_rate"] = h.sampleRate;
    d["frames"] = h.frameCount;
    d["data_offset"] = h.dataOffset;
    d["start_day_number"] = h.startDayNumber;
    if (h.start) {
        const qtx::DateTime& s = *h.start;
        d["start"] = py::make_tuple(s.year, s.month, s.day, s.hour, s.minute, s.second, s.millisecond);
    } else {
        d["start"] = py::none();
    }
    d["comment"] = h.comment;
    py::list channels;
    for (const qtx::Channel& c : h.channels) channels.append(ChannelDict(c));
    d["channels"] = channels;
    py::list events;
    for (const qtx::Event& e : h.events) events.append(py::make_tuple(e.position, e.text));
    d["events"] = events;
    return d;
}

// The writable, C-ordered memory of out for count x channels values of T.
template <class T>
std::span<T> Destination(py::array& out, std::int64_t count, std::size_t channels) {
    const std::size_t n = qtx::Recording::valuesFor(count, channels);
    if (!out.dtype().is(py::dtype::of<T>()) || (out.flags() & py::array::c_style) == 0 || !out.writeable() ||
        static_cast<std::size_t>(out.size()) < n)
        throw py::value_error("out does not fit the read");
    return {static_cast<T*>(out.mutable_data()), n};
}

// A recording whose every call takes its turn: reads run without the GIL, so
// another thread may call read() or close() meanwhile; the lock makes them
// wait for each other, and close() for a read under way.  The lock is taken
// only after the GIL is let go, so that a thread holding it never waits for
// the GIL.
class PyRecording {
public:
    PyRecording(const py::bytes& path, int type) : path_(PathOf(path)) {
        py::gil_scoped_release unlocked;
        if (type == 0)
            rec_.emplace(path_);
        else
            rec_.emplace(path_, type == 1 ? qtx::FileType::QTD : qtx::FileType::QTX);
    }

    py::dict Header() {
        std::optional<qtx::Header> copy;
        {
            py::gil_scoped_release unlocked;
            const std::lock_guard hold(lock_);
            copy = Get().header();
        }
        return HeaderDict(*copy);
    }

    std::vector<std::string> Warnings() {
        py::gil_scoped_release unlocked;
        const std::lock_guard hold(lock_);
        return Get().warnings();
    }

    void Close() {
        py::gil_scoped_release unlocked;
        const std::lock_guard hold(lock_);
        rec_.reset();
    }

    std::int64_t FileSize() {
        py::gil_scoped_release unlocked;
        const std::lock_guard hold(lock_);
        return Get().fileSize();
    }

    bool Closed() {
        py::gil_scoped_release unlocked;
        const std::lock_guard hold(lock_);
        return !rec_;
    }

    // kind: "physical" (float32 or float64 out) or "raw" (int32 out).
    void Read(const std::string& kind, std::int64_t first, std::int64_t count, const std::vector<int>& channels,
              py::array out) {
        if (kind == "raw")
            Fill(first, count, channels, Destination<std::int32_t>(out, count, channels.size()));
        else if (out.dtype().is(py::dtype::of<float>()))
            Fill(first, count, channels, Destination<float>(out, count, channels.size()));
        else
            Fill(first, count, channels, Destination<double>(out, count, channels.size()));
    }

private:
    template <class T>
    void Fill(std::int64_t first, std::int64_t count, const std::vector<int>& channels, std::span<T> values) {
        py::gil_scoped_release unlocked;
        const std::lock_guard hold(lock_);
        qtx::Recording& rec = Get();
        if constexpr (std::is_same_v<T, std::int32_t>)
            rec.readRaw(first, count, channels, values);
        else
            rec.readPhysical(first, count, channels, values);
    }

    qtx::Recording& Get() {
        if (!rec_) throw qtx::Error(qtx::Error::Code::Argument, "the recording is closed", path_);
        return *rec_;
    }

    std::filesystem::path path_;
    std::mutex lock_;
    std::optional<qtx::Recording> rec_;
};

// A recording made from frame-major float64 values: nothing at the path
// unless the whole of it was written.
void Write(const py::bytes& path, const py::dict& setup, const py::array_t<double, py::array::c_style>& values) {
    qtx::RecordingSetup s;
    const int type = setup["type"].cast<int>();
    if (type != 0) s.fileType = type == 1 ? qtx::FileType::QTD : qtx::FileType::QTX;
    s.sampleFormat = static_cast<qtx::SampleFormat>(setup["sample_format"].cast<int>());
    s.sampleRate = setup["rate"].cast<double>();
    if (!setup["start_day_number"].is_none()) s.startDayNumber = setup["start_day_number"].cast<double>();
    s.comment = setup["comment"].cast<std::string>();
    for (const py::handle c : setup["channels"]) {
        const auto d = c.cast<py::dict>();
        s.channels.push_back({.number = d["number"].cast<int>(),
                              .name = d["name"].cast<std::string>(),
                              .unit = d["unit"].cast<std::string>(),
                              .kind = static_cast<qtx::ChannelKind>(d["kind"].cast<int>()),
                              .min = d["min"].cast<double>(),
                              .max = d["max"].cast<double>()});
    }
    for (const py::handle e : setup["events"]) {
        const auto t = e.cast<py::tuple>();
        s.events.push_back({.position = t[0].cast<std::int64_t>(), .text = t[1].cast<std::string>()});
    }
    const std::filesystem::path target = PathOf(path);
    const std::span<const double> data(values.data(), static_cast<std::size_t>(values.size()));
    py::gil_scoped_release unlocked;
    qtx::RecordingWriter w(target, s);
    w.appendPhysical(data);
    w.commit();
}

// The library's batch export of the given recordings, one tuple per file:
// (MAT-file path, outcome text, cause text, warnings, reports).  Paths cross
// as bytes both ways, so that names that are not UTF-8 survive.
py::list ExportMat(const std::vector<py::bytes>& paths, bool full, bool data, bool dataDouble) {
    std::vector<std::filesystem::path> recordings;
    recordings.reserve(paths.size());
    for (const py::bytes& p : paths) recordings.push_back(PathOf(p));
    const qtx::ExportOptions options{.full = full, .data = data, .dataDouble = dataDouble};
    std::vector<qtx::ExportResult> results;
    {
        py::gil_scoped_release unlocked;
        results = qtx::exportBatch(recordings, options);
    }
    py::list out;
    for (const qtx::ExportResult& r : results)
        out.append(py::make_tuple(py::bytes(r.matFile.string()), r.message(), r.causeText, r.warnings, r.reports));
    return out;
}

}  // namespace

PYBIND11_MODULE(_qtx, m) {
    m.doc() = "QTD and QTX recordings through the qtx library (use the package qtx, not this module)";
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const qtx::Error& e) {
            RaiseQtxError(e);
        }
    });
    py::class_<PyRecording>(m, "RecordingFile")
        .def(py::init<const py::bytes&, int>())
        .def("header", &PyRecording::Header)
        .def("warnings", &PyRecording::Warnings)
        .def("close", &PyRecording::Close)
        .def("file_size", &PyRecording::FileSize)
        .def_property_readonly("closed", &PyRecording::Closed)
        .def("read", &PyRecording::Read);
    m.def("write", &Write);
    m.def("export_mat", &ExportMat);
}
