// The time-series file class of the QTX format.
#pragma once

#include "formats/QTXHeader.h"
#include "formats/TimeSeriesFile.h"

namespace qtx {

extern template class TTimeSeriesFile<TQTXHeader>;

class TFileQTX final : public TTimeSeriesFile<TQTXHeader> {
public:
    // Mode: 0 create, 1 read, 2 read-write, 3 read-write where the file allows it.
    // Boxes: where its boxes go (none: the process default).  Files: where
    // its file is opened (must outlive it).
    TFileQTX(std::int16_t Mode, const std::string& FileName, bool ShowErrors, platform::IDialogs* Boxes = nullptr,
             platform::IFileBackend& Files = platform::SystemFiles())
        : TTimeSeriesFile<TQTXHeader>(Mode, FileName, ShowErrors, Boxes, Files) {}
};

}  // namespace qtx
