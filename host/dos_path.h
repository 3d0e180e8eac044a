#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/dos.h"

namespace autopost::host {

// A DOS name taken apart and placed on the drive: the components from the
// root, with `.` and `..` already applied (`..` at the root stays there).
struct DosName {
  std::vector<std::string> components;
  // The name names a directory rather than a file in one: it is empty, ends
  // in a separator or a drive, or ends in `.` or `..`.
  bool namesDirectory = false;
  // Nothing stood there but a drive (or not even that).
  bool empty = false;
};

// Parses `name` against the current directory `current` (components from the
// root). `\` and `/` separate, a NUL byte ends the name, `C:` (either case)
// may stand first; any other drive letter is DOS code 15.
DosResult<DosName> parseDosName(std::string_view name, const std::vector<std::string>& current);

// The DOS form of a directory: `\` for the root, else `\A\B`.
std::string dosPathString(const std::vector<std::string>& components);

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace autopost::host
