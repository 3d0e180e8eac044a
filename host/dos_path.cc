#include "host/dos_path.h"

namespace autopost::host {
namespace {

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return true;
}

DosResult<DosName> parseDosName(std::string_view name, const std::vector<std::string>& current) {
  if (const auto nul = name.find('\0'); nul != std::string_view::npos) name = name.substr(0, nul);
  if (name.size() >= 2 && name[1] == ':') {
    // Whatever stands before the colon names a drive; only C: is there.
    if (asciiUpper(name[0]) != 'C') return DosResult<DosName>::failure(dos_error::kInvalidDrive);
    name.remove_prefix(2);
  }

  DosName result;
  result.empty = name.empty();
  if (!name.empty() && isSeparator(name.front())) {
    name.remove_prefix(1);
  } else {
    result.components = current;
  }
  // An empty name, or one that ends in a separator, a `.` or a `..`, names
  // the directory it arrives at.
  result.namesDirectory = true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !isSeparator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (!result.components.empty()) result.components.pop_back();
      result.namesDirectory = true;
    } else if (part == "." || part.empty()) {
      // "." stays; an empty part comes from doubled or trailing separators.
      result.namesDirectory = true;
    } else {
      result.components.emplace_back(part);
      result.namesDirectory = false;
    }
    start = end + 1;
  }
  return result;
}

std::string dosPathString(const std::vector<std::string>& components) {
  if (components.empty()) return "\\";
  std::string path;
  for (const std::string& component : components) {
    path += '\\';
    path += component;
  }
  return path;
}

}  // namespace autopost::host
