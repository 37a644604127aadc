// The QTX format class: the shared implementation instantiated for the QTX header.
#include "formats/FileQTX.h"

#include "formats/BulkRead.ipp"
#include "formats/SampleValues.ipp"
#include "formats/SampleWindow.ipp"
#include "formats/TimeSeriesFile.ipp"
#include "formats/WriteCache.ipp"

namespace qtx {

template class TTimeSeriesFile<TQTXHeader>;

}  // namespace qtx
