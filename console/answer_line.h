#pragma once

#include <cstddef>
#include <string>

#include "console/key.h"
#include "lifecycle/text.h"

namespace autopost {

class Console;

// The answer line's editor: the bytes typed so far, changed one key at a
// time. It draws only through Console::writeRaw (echo, and erasing as
// left, blank, left), so the screen always shows the line as the console's
// own output rules place it.
class AnswerLineEditor {
 public:
  explicit AnswerLineEditor(Console& console);

  // Handles one key; true when the key ends the line (Enter).
  bool feed(Key key);

  const std::string& line() const { return line_; }
  std::string takeLine() { return std::move(line_); }

 private:
  void insert(char character);
  void backspace();
  void erase();

  Console& console_;
  std::string line_;
};

// The field of `line` that starts at `position`, and `position` moved past it
// and its comma: blanks skipped; a quoted field runs to the next double quote
// (or the end of the line) and is followed by skipped blanks; otherwise the
// field runs to the first comma, trailing blanks kept.
// Throws std::bad_alloc when the copy finds no room.
Text takeField(const std::string& line, std::size_t& position);

}  // namespace autopost
