#pragma once

#include <cstdint>

namespace autopost {

// One key as the answer line sees it, decoded from whatever the keyboard sent.
struct Key {
  enum class Kind : std::uint8_t {
    kCharacter,  // a printable character 32 to 126, in `character`
    kBackspace,
    kLeft,
    kEscape,
    kEnter,
    kIgnored,  // anything else: control bytes, other keys, non-ASCII
  };
  Kind kind = Kind::kIgnored;
  char character = 0;

  static Key of(char c) { return {Kind::kCharacter, c}; }
  friend bool operator==(const Key&, const Key&) = default;
};

}  // namespace autopost
