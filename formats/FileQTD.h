// The time-series file class of the QTD format.
#pragma once

#include "formats/QTDHeader.h"
#include "formats/TimeSeriesFile.h"

namespace qtx {

extern template class TTimeSeriesFile<TQTDHeader>;

class TFileQTD final : public TTimeSeriesFile<TQTDHeader> {
public:
    // Mode: 0 create, 1 read, 2 read-write, 3 read-write where the file allows it.
    // Boxes: where its boxes go (none: the process default).  Files: where
    // its file is opened (must outlive it).
    TFileQTD(std::int16_t Mode, const std::string& FileName, bool ShowErrors, platform::IDialogs* Boxes = nullptr,
             platform::IFileBackend& Files = platform::SystemFiles())
        : TTimeSeriesFile<TQTDHeader>(Mode, FileName, ShowErrors, Boxes, Files) {}
};

}  // namespace qtx
