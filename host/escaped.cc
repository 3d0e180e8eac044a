/*
 * Walks a string one character at a time and copies each to the result, unchanged or, for a
 * control, as octal bytes; the UTF-8 flag decides how many bytes are taken together.
 */
#include "host/escaped.h"

#include <cstddef>

namespace autopost::host {
namespace {

bool isControlByte(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F);
}

// The length of the well-formed UTF-8 character of two or more bytes that
// starts at `at`, or 1 where none does.
std::size_t characterLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // C0 and C1 could only start overlong forms, and F5 upwards lies past U+10FFFF, so these count
  // as single bytes.
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 1;
  if (length == 1 || at + length > text.size()) return 1;
  for (std::size_t i = at + 1; i < at + length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

void appendEscaped(std::string& shown, std::string_view bytes) {
  for (const char c : bytes) {
    // Where char is signed, a byte from 0x80 up would otherwise shift as a negative number.
    const auto byte = static_cast<unsigned char>(c);
    shown += '\\';
    // Two bits, then three and three: 0x9B gives the digits 2, 3, 3.
    shown += static_cast<char>('0' + (byte >> 6));
    shown += static_cast<char>('0' + ((byte >> 3) & 7));
    shown += static_cast<char>('0' + (byte & 7));
  }
}

}  // namespace

std::string escapeControlBytes(std::string_view value, bool utf8) {
  std::string shown;
  shown.reserve(value.size());
  for (std::size_t at = 0; at < value.size();) {
    // At least 1, so the loop advances; in a cut E2 94 each byte is judged alone, and only 94 is
    // escaped.
    const std::size_t length = utf8 ? characterLength(value, at) : 1;
    const std::string_view character = value.substr(at, length);
    at += length;
    // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
    const bool control = length == 1 ? isControlByte(static_cast<unsigned char>(character[0]))
                                     : length == 2 && character[0] == '\xC2' &&
                                           isControlByte(static_cast<unsigned char>(character[1]));
    if (control) {
      appendEscaped(shown, character);
    } else {
      shown += character;
    }
  }
  return shown;
}

}  // namespace autopost::host
