// The QTD format class: the shared implementation instantiated for the QTD header.
#include "formats/FileQTD.h"

#include "formats/BulkRead.ipp"
#include "formats/SampleValues.ipp"
#include "formats/SampleWindow.ipp"
#include "formats/TimeSeriesFile.ipp"
#include "formats/WriteCache.ipp"

namespace qtx {

template class TTimeSeriesFile<TQTDHeader>;

}  // namespace qtx
