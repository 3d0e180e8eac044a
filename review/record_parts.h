#pragma once

#include <cstdint>

#include "lifecycle/text.h"

namespace autopost {

// The text operations of the review: the parts of a record that it shows,
// and the comparison of answers. Positions count from 1; counts and
// positions are signed 16-bit, as the program's integers. Each raises
// RunError 14 when no room for the new text is left.

// The first n bytes of text, all of it when it is shorter. RunError 5 when n < 0.
Text leftPart(const Text& text, std::int16_t n);
// At most n bytes of text from position p on; empty when p is past the end.
// RunError 5 when n < 0 or p < 1.
Text middlePart(const Text& text, std::int16_t p, std::int16_t n);
// Same length and the same bytes: case and blanks count.
bool textEquals(const Text& a, const Text& b);

}  // namespace autopost
