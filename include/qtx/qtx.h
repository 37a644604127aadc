// qtx public API: everything.
#pragma once

#include "qtx/Error.h"
#include "qtx/Export.h"
#include "qtx/Header.h"
#include "qtx/Recording.h"
#include "qtx/RecordingWriter.h"
