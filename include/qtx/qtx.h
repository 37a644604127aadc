/// @file
/// @brief The whole public API in one include.
#pragma once

#include "qtx/Console.h"
#include "qtx/Error.h"
#include "qtx/Export.h"
#include "qtx/Header.h"
#include "qtx/Recording.h"
#include "qtx/RecordingWriter.h"
#include "qtx/Text.h"
