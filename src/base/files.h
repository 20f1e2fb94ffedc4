// Files on the device.
#ifndef VAULT_BASE_FILES_H_
#define VAULT_BASE_FILES_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace vault::base {

// The identity of "no such file" failures from ReadFile.
inline const Error ErrNotExist = Error::Sentinel("file does not exist");

// Reads a whole file. A missing file gives an error that is(ErrNotExist).
Result<std::string> ReadFile(const std::string& path);

// Creates `dir` and any missing parents with `mode` (0700 by default).
Error MkdirAll(const std::string& dir, unsigned mode = 0700);

// Replaces `path` atomically: creates its directory with 0700, writes
// `path` + ".tmp" with `mode`, flushes it to disk, renames it over `path`
// and flushes the directory. The temporary file is removed on failure.
Error WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0600);

// The steps of WriteFileAtomic, for callers that word each failure their
// own way. WriteFileSynced writes `path` with exactly `mode` (whatever the
// umask or an older file left) and flushes it to disk; Rename fails with
// "rename FROM TO: reason"; SyncDir flushes a directory's entries.
Error WriteFileSynced(const std::string& path, std::string_view data, unsigned mode = 0600);
Error Rename(const std::string& from, const std::string& to);
Error SyncDir(const std::string& dir);

// Writes `path` in place (truncating) with `mode`, creating its directory
// with 0700.
Error WriteFile(const std::string& path, std::string_view data, unsigned mode = 0600);

// The directory part of a path ("." when there is none).
std::string DirName(const std::string& path);

}  // namespace vault::base

#endif  // VAULT_BASE_FILES_H_
