#pragma once

#include <cerrno>
#include <optional>

#include "host/errno_map.h"

namespace autopost::host {

// The failure of one step of a durable rename: its errno and what the step did.
struct RenameStepFailure {
  int error;
  HostOperation operation;
};

// The steps of a rename that never replaces and is durable before it returns,
// over a file system's primitive calls on directories named by `Directory`
// (descriptors on the host, ids in a test model). `FileSystem` provides, each
// returning 0 or an errno value:
//   renameNoReplace(fromDirectory, from, toDirectory, to)
//   link(fromDirectory, from, toDirectory, to)
//   unlink(directory, name)
//   flushDirectory(directory)
// and sameDirectory(a, b). The caller has already made sure that `to` names
// no entry.
//
// Where the file system has no rename that refuses to replace, the rename is
// a link and an unlink; the link is made durable before the old name goes,
// since a file system may keep directory changes in any order across a power
// cut, and the unlink kept without its link would lose the file.
template <class FileSystem, class Directory>
std::optional<RenameStepFailure> renameDurably(FileSystem& fs, const Directory& fromDirectory,
                                               const char* from, const Directory& toDirectory,
                                               const char* to) {
  if (const int error = fs.renameNoReplace(fromDirectory, from, toDirectory, to); error != 0) {
    if (error != EINVAL && error != ENOSYS) {
      return RenameStepFailure{error, HostOperation::kRename};
    }
    // A link never replaces either.
    if (const int linkError = fs.link(fromDirectory, from, toDirectory, to); linkError != 0) {
      return RenameStepFailure{linkError, HostOperation::kRename};
    }
    if (const int flushError = fs.flushDirectory(toDirectory); flushError != 0) {
      return RenameStepFailure{flushError, HostOperation::kFlush};
    }
    if (const int unlinkError = fs.unlink(fromDirectory, from); unlinkError != 0) {
      return RenameStepFailure{unlinkError, HostOperation::kRename};
    }
  }
  if (const int error = fs.flushDirectory(toDirectory); error != 0) {
    return RenameStepFailure{error, HostOperation::kFlush};
  }
  if (!fs.sameDirectory(fromDirectory, toDirectory)) {
    if (const int error = fs.flushDirectory(fromDirectory); error != 0) {
      return RenameStepFailure{error, HostOperation::kFlush};
    }
  }
  return std::nullopt;
}

}  // namespace autopost::host
