#pragma once
#include <qzpal/export.h>
#include <qzpal/types.h>

#include <cstddef>

// Drive-letter paths. The system names files the way its original target did,
// with a drive letter: the default trace file is "C:/DebugTrace.out". On this
// host such a path is mapped to a directory, the drive root: a letter, a colon
// and "/" or "\" become the drive root, and the backslashes of the rest become
// slashes, so "C:\logs\trace.out" and "C:/logs/trace.out" are the same file.
// Every drive letter maps to the same root. The text the system shows keeps the
// drive letter; only the file functions see the mapped path.
//
// The drive root is, in this order of precedence: the directory given to
// palSetDriveRoot, the value of the environment variable QZPAL_DRIVE_ROOT, and
// otherwise the working directory (the mapped path is then relative).
//
// Every other path, a plain POSIX path among them, passes through unchanged.

// The environment variable that names the drive root.
#define QZPAL_DRIVE_ROOT_VARIABLE "QZPAL_DRIVE_ROOT"

// Room for the longest mapped path and its terminator.
enum : std::size_t { kPalMaxPath = 4096 };

// Whether path begins with a drive letter, a colon and a slash or backslash.
QZPAL_API bool palIsDriveLetterPath(const char* path) noexcept;

// Writes the host path for path into buffer (size bytes, terminated). Returns
// false, with an empty buffer when it has room, when path is null or the mapped
// path does not fit.
QZPAL_API bool palMapPath(const char* path, char* buffer, std::size_t size) noexcept;

// Sets the drive root; null or an empty text goes back to QZPAL_DRIVE_ROOT or the
// working directory. A directory of kPalMaxPath characters or more is refused
// (false) and the previous setting stays.
QZPAL_API bool palSetDriveRoot(const char* directory) noexcept;
