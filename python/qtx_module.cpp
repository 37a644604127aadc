// The compiled part of the Python package "qtx": a recording opened through
// the public API, its header as plain Python values and its samples read
// straight into NumPy arrays.  The friendlier surface (channel selection by
// name, blocks, the context manager) is in qtx/__init__.py.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cstdint>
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

// The API's error as qtx.Error (defined in Python, so that the package can
// raise the same class for its own argument checks).
void RaiseQtxError(const qtx::Error& e) {
    const py::object type = py::module_::import("qtx").attr("Error");
    const py::object error = type(e.what(), e.reason(), e.path().string(), CodeName(e.code()));
    PyErr_SetObject(type.ptr(), error.ptr());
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

// A recording that can be closed before Python lets go of it.
class PyRecording {
public:
    PyRecording(const std::filesystem::path& path, std::optional<std::string> type) {
        if (!type)
            rec_.emplace(path);
        else if (*type == "QTD" || *type == "qtd")
            rec_.emplace(path, qtx::FileType::QTD);
        else if (*type == "QTX" || *type == "qtx")
            rec_.emplace(path, qtx::FileType::QTX);
        else
            throw qtx::Error(qtx::Error::Code::Argument, "unknown file type '" + *type + "' (QTD or QTX)", path);
    }

    py::dict Header() { return HeaderDict(Get().header()); }
    std::vector<std::string> Warnings() { return Get().warnings(); }
    void Close() { rec_.reset(); }
    bool Closed() const { return !rec_; }

    template <class T>
    py::array_t<T> Read(std::int64_t first, std::int64_t count, const std::vector<int>& channels) {
        qtx::Recording& rec = Get();
        const std::size_t n = qtx::Recording::valuesFor(count, channels.size());  // refuses a negative count
        py::array_t<T> out({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(channels.size())});
        const std::span<T> values(out.mutable_data(), n);
        {
            py::gil_scoped_release unlocked;
            if constexpr (std::is_same_v<T, std::int32_t>)
                rec.readRaw(first, count, channels, values);
            else
                rec.readPhysical(first, count, channels, values);
        }
        return out;
    }

private:
    qtx::Recording& Get() {
        if (!rec_) throw qtx::Error(qtx::Error::Code::Argument, "the recording is closed", {});
        return *rec_;
    }
    std::optional<qtx::Recording> rec_;
};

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
        .def(py::init<const std::filesystem::path&, std::optional<std::string>>(), py::arg("path"),
             py::arg("type") = py::none())
        .def("header", &PyRecording::Header)
        .def("warnings", &PyRecording::Warnings)
        .def("close", &PyRecording::Close)
        .def_property_readonly("closed", &PyRecording::Closed)
        .def("read_float32", &PyRecording::Read<float>)
        .def("read_float64", &PyRecording::Read<double>)
        .def("read_raw", &PyRecording::Read<std::int32_t>);
}
