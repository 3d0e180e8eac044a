#include "console/console.h"

#include <new>

#include "console/answer_line.h"
#include "lifecycle/run_error.h"

namespace autopost {

Console::Console(int width, ToneQueue& tones, ConsoleDevice& device)
    : screen_(width), tones_(tones), device_(device) {}

void Console::clearScreen() {
  screen_.clear();
  screen_.setCursor(1, 1);
}

void Console::printText(const Text& text) {
  // Counted in bytes, control bytes too, and made even at column 1: a text
  // longer than the row leaves an empty row above it.
  const std::size_t used = static_cast<std::size_t>(screen_.cursorColumn() - 1);
  if (used + text.size() > static_cast<std::size_t>(width())) endLine();
  writeRaw(text);
}

void Console::endLine() {
  writeByte(13);
}

void Console::writeRaw(const Text& text) {
  for (const char byte : text) writeByte(static_cast<unsigned char>(byte));
}

void Console::setCursorVisible(bool visible) {
  screen_.setCursorVisible(visible);
}

void Console::writeByte(unsigned char byte) {
  const int row = screen_.cursorRow();
  const int column = screen_.cursorColumn();
  const int w = width();
  switch (byte) {
    case 7:  // bell: one tone, queued; the cursor stays
      // The wait for room can be long: what stands so far shows meanwhile.
      if (tones_.full()) device_.flush(screen_);
      tones_.add();
      break;
    case 9:  // tab: blanks up to the next column 8k + 1, wrapping like text
      for (int n = 8 - (column - 1) % 8; n > 0; --n) writeCharacter(' ');
      break;
    case 10:  // line feed
    case 13:  // carriage return: both start a new line
      newLine();
      break;
    case 11:  // home, without clearing
      screen_.setCursor(1, 1);
      break;
    case 12:  // form feed
      clearScreen();
      break;
    case 28:  // right; wraps to the next row, but never scrolls
      if (column < w) {
        screen_.setCursor(row, column + 1);
      } else if (row < kWindowRows) {
        screen_.setCursor(row + 1, 1);
      }
      break;
    case 29:  // left; wraps to the previous row, stops at the top left
      if (column > 1) {
        screen_.setCursor(row, column - 1);
      } else if (row > 1) {
        screen_.setCursor(row - 1, w);
      }
      break;
    case 30:  // up; row 25 (before the first clear) comes up into the window
      if (row > 1) screen_.setCursor(row - 1, column);
      break;
    case 31:  // down, within the window
      if (row < kWindowRows) screen_.setCursor(row + 1, column);
      break;
    default:  // every other byte is a glyph: 0, 8, 26 and 27 included
      writeCharacter(byte);
      break;
  }
}

void Console::writeCharacter(unsigned char byte) {
  const int row = screen_.cursorRow();
  const int column = screen_.cursorColumn();
  screen_.setCell(row, column, Cell{byte, kNormalAttribute});
  // Eager wrap: filling column W moves on at once, so the cursor never rests
  // past the row and a line end right after gives an empty row.
  if (column == width()) {
    newLine();
  } else {
    screen_.setCursor(row, column + 1);
  }
}

void Console::newLine() {
  // Row 25 is only left by a new line; it never scrolls itself.
  if (screen_.cursorRow() < kWindowRows) {
    screen_.setCursor(screen_.cursorRow() + 1, 1);
  } else {
    screen_.scrollWindow();
    screen_.setCursor(kWindowRows, 1);
  }
}

void Console::promptLine(const Text& prompt) {
  writeRaw(prompt);
  AnswerLineEditor editor(*this);
  setCursorVisible(true);
  while (!editor.feed(device_.readKey(screen_))) {
  }
  setCursorVisible(false);
  endLine();
  answerLine_ = editor.takeLine();
  readPosition_ = 0;
}

Text Console::nextField() {
  try {
    return takeField(answerLine_, readPosition_);
  } catch (const std::bad_alloc&) {
    raiseError(errors::kOutOfRoom);
  }
}

bool cgaSnowCheck(const char* value, bool egaClassDisplay) {
  if (value != nullptr) {
    switch (value[0]) {
      case 'T':
      case 't':
      case 'Y':
      case 'y':
        return true;
      case 'F':
      case 'f':
        return false;
      default:
        break;
    }
  }
  return !egaClassDisplay;
}

}  // namespace autopost
