// The samples matrix of an export: the physical value of every exported
// channel in every frame, as the library computes it, streamed into the
// MAT-file after the header variables.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "matexport/MatStream.h"
#include "matexport/MatWriter.h"
#include "tsfile/StdFileTS.h"

namespace qtx {

// Name of the matrix variable: one row per frame, one column per exported
// channel in the column order of "l_name", single or double precision.
inline constexpr const char* DataMatrixName = "qtx_data";

// The samples cannot be exported; the message says why in words for the user
// (a matrix past 2 GiB, a recording that ends early, a value too large).
class EDataExport : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The shape of the matrix and where its elements start in the MAT-file.
struct TDataMatrix {
    std::int32_t Frames = 0;
    std::int32_t Columns = 0;
    bool Double = false;
    std::uint64_t Offset = 0;  // of the first element
};

// Writes the record header of the matrix into Out (the variables before it are
// already there) and gives the shape.  Raises EDataExport when the whole
// MAT-file would pass 2 GiB - 1 bytes, before anything of the matrix is written.
TDataMatrix BeginDataMatrix(TMatOutput& Out, TStdFileTS& File, std::int32_t Columns, bool Double);

// Reads every frame of File through its sample window and writes the physical
// values of Channels (the exported channels, in column order) into Sink,
// column after column as the format stores them, a block of frames at a time.
// Raises EDataExport when the recording ends before the last frame or a value
// does not fit the element type; a failed write passes through.
void WriteDataMatrix(TMatFileSink& Sink, const TDataMatrix& Matrix, TStdFileTS& File,
                     std::span<const std::int16_t> Channels);

}  // namespace qtx
