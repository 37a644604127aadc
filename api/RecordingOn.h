// A recording read through a file backend of the caller's choosing (the
// in-memory one of the tests and fuzzers); the public constructors read the
// system's files.
#pragma once

#include <filesystem>

#include "platform/FileSystem.h"
#include "qtx/Recording.h"

namespace qtx::api {

// As Recording(path), with every open of the file through Files, which must
// outlive the recording.
Recording RecordingOn(const std::filesystem::path& path, platform::IFileBackend& Files);

}  // namespace qtx::api
