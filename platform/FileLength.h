// Setting the length of an open file: a header write that failed half way and
// had grown the file gives the file back its old length.
#pragma once

#include <cstdint>

#include "platform/FileSystem.h"

namespace qtx::platform {

// Cuts or extends the file to Length bytes.
FileDone FileSetLength(FileHandle h, std::int64_t Length);

}  // namespace qtx::platform
