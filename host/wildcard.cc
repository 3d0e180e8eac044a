#include "host/wildcard.h"

#include <utility>

#include "host/dos_path.h"

namespace autopost::host {
namespace {

// The name split at its last dot; no dot: all base.
std::pair<std::string_view, std::string_view> splitAtLastDot(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// One field, as DOS compares a pattern field with a blank-padded name field.
bool matchesField(std::string_view field, std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char p = pattern[i];
    if (p == '*') return true;
    if (p == '?') continue;  // any character, or the padding past the end
    if (i >= field.size() || asciiUpper(field[i]) != asciiUpper(p)) return false;
  }
  return field.size() <= pattern.size();
}

}  // namespace

bool matchesDosPattern(std::string_view name, std::string_view pattern) {
  const auto [nameBase, nameExtension] = splitAtLastDot(name);
  const auto [patternBase, patternExtension] = splitAtLastDot(pattern);
  return matchesField(nameBase, patternBase) && matchesField(nameExtension, patternExtension);
}

}  // namespace autopost::host
