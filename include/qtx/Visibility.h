/// @file
/// @brief QTX_API, the mark of every declaration that libqtx exports.
///
/// The shared library is built with hidden visibility, so that only the
/// declarations marked here are part of its ABI; the engine underneath stays
/// private to it.  The static library needs no mark, but carries it all the
/// same so that one set of headers serves both.
#pragma once

#if defined(_WIN32)
#if defined(QTX_STATIC)
#define QTX_API
#elif defined(QTX_BUILDING_LIBRARY)
#define QTX_API __declspec(dllexport)
#else
#define QTX_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
/// Exports a class or function from libqtx.
#define QTX_API __attribute__((visibility("default")))
#else
#define QTX_API
#endif
