#pragma once

#include <string>

#include "lifecycle/system_call.h"
#include "lifecycle/text.h"

namespace autopost {

// The form in which a name reaches DOS: the bytes of `text` as they are (no
// case change, no trimming, no check), ending at the first NUL byte, at most
// the first 255 bytes.
std::string toSystemName(const Text& text);

// Makes `path` the current directory. Every failure raises 76; a device
// failure during the change is not looked at.
void changeDirectory(SystemCalls& calls, const Text& path);

// Locks the current directory for the rest of the run, so that a second
// review of the same board stops before it opens anything. Raises the mapped
// error (75) while another process holds the lock; taking it again is no
// error.
void lockCurrentDirectory(SystemCalls& calls);

// Deletes every ordinary file (hidden, system files and directories never
// match) that matches the name or wildcard pattern; a pattern ending in ":"
// or a separator means every file there. Raises 5 for an empty pattern, the
// mapped error when nothing matches (53) or the directory is missing (76),
// and the mapped error of the first delete that fails (75: read-only); files
// deleted before a failure stay deleted.
void deleteFiles(SystemCalls& calls, const Text& pattern);

// Renames `from` to `to`, never over an existing entry. Raises 64 when either
// name is longer than 127 characters (the new name is checked first), else
// the mapped error (53: `from` missing, 75: `to` exists, 76: no directory).
void renameFile(SystemCalls& calls, const Text& from, const Text& to);

}  // namespace autopost
