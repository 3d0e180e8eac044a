#pragma once

#include <string>
#include <string_view>

namespace autopost::host {

// `value` (from the environment, say) as a message may show it, so that a
// crafted value cannot command the terminal: each control character as a
// backslash and three octal digits per byte. Under UTF-8 the controls are
// 0 to 31, 127 and the characters U+0080 to U+009F, and a byte that is no
// part of a well-formed character counts by its value; otherwise every byte
// 0 to 31, 127 and 128 to 159 (an 8-bit terminal's controls) is one.
std::string escapeControlBytes(std::string_view value, bool utf8);

}  // namespace autopost::host
