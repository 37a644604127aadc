// Writes the header values of an opened recording into a MATLAB Level 4 MAT-file.
#pragma once

#include <string>

#include "tsfile/StdFileTS.h"

namespace qtx {

class TMatStaging;

// The MAT-file path for a recording: its extension replaced by ".MAT", or
// ".MAT" appended when the name has none.
std::string MatFileName(const std::string& FileName);

// What an export writes beyond the standard header variables.
struct TExportOptions {
    // Appends the "qtx_" variables after the standard ones: the sample format
    // code, the values per frame, each exported channel's logical number,
    // frame position, kind and scale pair, the event texts, and last a
    // fingerprint of the recording's file ("qtx_source": its size and an
    // Adler-32 of its header region), so that a reader can turn stored frames
    // into physical values without guessing and can tell whether the recording
    // beside the MAT-file is still the one it describes.
    // The standard variables stay byte for byte the same either way.
    bool Extended = false;
    // Appends "qtx_data" after all other variables: the physical value of
    // every exported channel (columns as in "l_name") in every frame (rows),
    // as the library computes it; single precision, double with DataDouble.  A
    // MAT-file that would pass 2 GiB is not written (the reason goes to an
    // error box).
    bool Data = false;
    bool DataDouble = false;
};

// Exports the header of File (opened from FileName) to MatFileName(FileName).
// True when the whole MAT-file was written and closed.  On any failure the
// result is false and the target is left as it was (a previous MAT-file of
// that name survives, no partial file remains); no file is created at all when
// File is null or its header was not read (IsOpen false).  Its boxes go to
// Boxes, or where File's boxes go when none are given.  With a Staging
// receiver the MAT-file goes to it instead of its place (see TMatStaging).
// The MAT-file is written through the backend File was opened with.
bool ExportHeader(const std::string& FileName, TStdFileTS* File, const TExportOptions& Options = {},
                  platform::IDialogs* Boxes = nullptr, TMatStaging* Staging = nullptr);

}  // namespace qtx
