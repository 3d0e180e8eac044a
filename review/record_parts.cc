/*
 * Cuts byte ranges from texts and compares them; signed arguments are checked before the cast to
 * std::size_t, and a failed allocation becomes a RunError.
 */
#include "review/record_parts.h"

#include <cstddef>
#include <new>

#include "lifecycle/run_error.h"

namespace autopost {

namespace {

Text copyPart(const Text& text, std::size_t start, std::size_t count) {
  try {
    return text.substr(start, count);
  } catch (const std::bad_alloc&) {
    raiseError(errors::kOutOfRoom);
  }
}

}  // namespace

Text leftPart(const Text& text, std::int16_t n) {
  if (n < 0) raiseError(errors::kBadArgument);
  return copyPart(text, 0, static_cast<std::size_t>(n));
}

Text middlePart(const Text& text, std::int16_t p, std::int16_t n) {
  if (n < 0 || p < 1) raiseError(errors::kBadArgument);
  const auto start = static_cast<std::size_t>(p - 1);
  // copyPart turns only bad_alloc into a RunError, so a start past the end is settled here.
  if (start >= text.size()) return Text();
  return copyPart(text, start, static_cast<std::size_t>(n));
}

bool textEquals(const Text& a, const Text& b) {
  return a == b;
}

}  // namespace autopost
