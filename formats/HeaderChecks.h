// Headers that contradict themselves.
//
// Such a recording still opens and exports; what it says about itself is
// doubtful, and its reader should be told which part.
#pragma once

#include <string>
#include <vector>

#include "tsfile/StdFileTS.h"

namespace qtx {

// One line per contradiction in the header that File read from its file:
//  - the preamble names the other format (the file is read by its
//    extension's class, so the rate and sample format come out as that class
//    reads them);
//  - a negative count of channels, samples or events;
//  - a data offset in front of the end of the header;
//  - a sample format the file's class does not know.
// Empty for a header that was not read from a file, and for a file object
// that is neither a QTD nor a QTX file.  Never throws for any header values.
std::vector<std::string> HeaderContradictions(const TStdFileTS& File);

}  // namespace qtx
