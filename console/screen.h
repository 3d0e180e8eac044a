#pragma once

#include <array>
#include <bitset>
#include <cassert>
#include <cstdint>
#include <vector>

namespace autopost {

// One character cell of the text screen: a code page 437 byte and its attribute.
struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 7;
  friend bool operator==(const Cell&, const Cell&) = default;
};

inline constexpr int kScreenRows = 25;
inline constexpr int kWindowRows = 24;  // the text window; row 25 lies outside it
inline constexpr std::uint8_t kNormalAttribute = 7;

// The console's 25 x W cells, its cursor, and what changed since the screen
// was last drawn, so that a display can send only the difference: the rows
// written, and the number of whole-window scrolls in between. Rows and columns
// count from 1.
class Screen {
 public:
  explicit Screen(int width);

  int width() const { return width_; }
  const Cell& at(int row, int column) const {
    assert(row >= 1 && row <= kScreenRows && column >= 1 && column <= width_);
    return cells_[index(row, column)];
  }

  int cursorRow() const { return cursorRow_; }
  int cursorColumn() const { return cursorColumn_; }
  bool cursorVisible() const { return cursorVisible_; }

  // Damage since the last markDrawn(). The rows' flags are in the screen's
  // current coordinates (a scroll moves them with their rows).
  bool rowChanged(int row) const { return changedRows_[static_cast<std::size_t>(row - 1)]; }
  // Whole-window scrolls since the last draw; the rows shifted out by them
  // are only told here. Meaningless once the count reaches kWindowRows
  // (everything is then marked changed).
  int windowScrolls() const { return windowScrolls_; }
  void markDrawn();

  // Mutators for the console's writer.
  void setCell(int row, int column, Cell cell);
  void setCursor(int row, int column);
  void setCursorVisible(bool visible) { cursorVisible_ = visible; }
  void clear();         // all 25 rows blank, no cursor move
  void scrollWindow();  // rows 2..24 up to 1..23, row 24 blank; row 25 untouched

 private:
  std::size_t index(int row, int column) const {
    return static_cast<std::size_t>((row - 1) * width_ + (column - 1));
  }

  int width_;
  std::vector<Cell> cells_;
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  bool cursorVisible_ = false;
  std::bitset<kScreenRows> changedRows_;
  int windowScrolls_ = 0;
};

}  // namespace autopost
