/*
 * Forwards a length change to the backend that CurrentFileBackend returns at that moment, so the
 * handle must be one of that backend's.
 */
#include "platform/FileLength.h"

namespace qtx::platform {

FileDone FileSetLength(FileHandle h, std::int64_t Length) { return CurrentFileBackend().SetLength(h, Length); }

}  // namespace qtx::platform
