#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace autopost::tty {

// The code page 437 glyph of every byte, as a Unicode code point. Byte 0 is a
// blank (U+0020); the control range 1..31 and 127 have their PC pictures
// (1 is U+263A, 26 U+2192, 27 U+2190, 127 U+2302). No entry is a C0 or C1
// control, so a glyph can never command the terminal.
char32_t cp437ToUnicode(std::uint8_t byte);

// The bytes that show `byte` on the terminal: its glyph in UTF-8, or, outside
// a UTF-8 locale, 0 as a blank, 32..126 as themselves and every other byte as
// '?'.
std::string_view glyph(std::uint8_t byte, bool utf8);

inline void appendGlyph(std::string& out, std::uint8_t byte, bool utf8) {
  out.append(glyph(byte, utf8));
}

}  // namespace autopost::tty
