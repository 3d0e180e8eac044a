#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/screen.h"
#include "tty/terminfo.h"

namespace autopost::tty {

// Turns the console's screen into the bytes that bring the terminal's
// top-left 25 x W cells up to date. It keeps a copy of what the terminal
// shows, so that a flush sends only the rows that differ, and a scroll of the
// whole window as a scroll. Pure: the caller writes the bytes.
class ScreenRenderer {
 public:
  ScreenRenderer(Capabilities caps, int terminalRows, int terminalColumns, bool utf8);

  // The bytes of one flush, after which the terminal shows `screen` (as far
  // as it fits) with the cursor at its cursor; marks the screen drawn.
  std::string render(Screen& screen);

  // The terminal's contents are unknown (resume, resize): the next flush
  // clears it and draws everything.
  void invalidate();
  // The terminal was just cleared: every cell blank, the cursor home and
  // hidden.
  void markCleared();
  // A resize: draws what fits from then on.
  void setTerminalSize(int rows, int columns);

  // The terminal cursor as the last flush left it (clamped to the terminal).
  int shownCursorRow() const { return cursorRow_; }
  int shownCursorColumn() const { return cursorColumn_; }
  int terminalRows() const { return terminalRows_; }
  int terminalColumns() const { return terminalColumns_; }
  const Capabilities& capabilities() const { return caps_; }
  // The cursor address of a cell (counted from 1), expanded once: tiparm
  // and tputs cost more than the rest of a record's flush.
  const std::string& address(int row, int column);

 private:
  using Row = std::array<std::uint8_t, 80>;

  int drawnRows() const;
  int drawnColumns(int width) const;
  void scrollShown(int count);
  void drawRow(std::string& out, const Screen& screen, int row, int columns, bool known);
  void placeCursor(std::string& out, int row, int column);
  void useFullRegion(std::string& out);

  Capabilities caps_;
  std::string clearToLineEnd_;  // el, expanded once
  std::array<std::string, kScreenRows * 80> addresses_;  // address(), as expanded so far
  std::string uncachedAddress_;
  int terminalRows_;
  int terminalColumns_;
  bool utf8_;
  bool valid_ = false;  // shown_ and the cursor fields match the terminal
  std::array<Row, kScreenRows> shown_{};
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  bool cursorVisible_ = false;
  // Where the terminal's cursor is known to stand (0: not known), so that a
  // move to where it already is can be left out: after an absolute move, a
  // clear, or single-byte glyphs short of the last column (a multi-byte one
  // might be drawn wide).
  int atRow_ = 0;
  int atColumn_ = 0;
  // The terminal's scroll region is known to be the whole terminal (we set
  // it since the last take-over, resume or resize), so a line feed scrolls
  // only at its last row. Never without a scroll region capability.
  bool regionFull_ = false;
  // The terminal's rows below row 25 are blank: cleared, or there are none.
  bool belowBlank_ = false;
};

}  // namespace autopost::tty
