#pragma once

#include <cstdint>
#include <string>

namespace autopost {

// The program's text value: a byte string of 0 to 32,767 bytes in which every
// byte value may occur. Positions are counted from 1 by the text operations;
// assignment copies.
using Text = std::string;

inline constexpr std::size_t kMaxTextLength = 32767;

}  // namespace autopost
