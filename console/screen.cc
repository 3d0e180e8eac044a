#include "console/screen.h"

#include <algorithm>

namespace autopost {

namespace {

constexpr Cell kBlank{' ', kNormalAttribute};

// Bits 0..23: the text window's rows; bit 24: row 25. Constant-initialised,
// so that a screen scrolled before main() (from another static initialiser)
// finds them set already.
constexpr std::bitset<kScreenRows> kWindowMask{(1ULL << kWindowRows) - 1};
constexpr std::bitset<kScreenRows> kLastRowBit{1ULL << (kScreenRows - 1)};

}  // namespace

Screen::Screen(int width)
    : width_(width), cells_(static_cast<std::size_t>(kScreenRows * width), kBlank) {
  assert(width == 80 || width == 40);
  // Nothing has been drawn yet.
  changedRows_.set();
}

void Screen::markDrawn() {
  changedRows_.reset();
  windowScrolls_ = 0;
}

void Screen::setCell(int row, int column, Cell cell) {
  assert(row >= 1 && row <= kScreenRows && column >= 1 && column <= width_);
  cells_[index(row, column)] = cell;
  changedRows_.set(static_cast<std::size_t>(row - 1));
}

void Screen::setCursor(int row, int column) {
  assert(row >= 1 && row <= kScreenRows && column >= 1 && column <= width_);
  cursorRow_ = row;
  cursorColumn_ = column;
}

void Screen::clear() {
  std::fill(cells_.begin(), cells_.end(), kBlank);
  changedRows_.set();
  // Every row is redrawn, so earlier scrolls no longer matter.
  windowScrolls_ = 0;
}

void Screen::scrollWindow() {
  const auto rowStart = [this](int row) {
    return cells_.begin() + static_cast<std::ptrdiff_t>(index(row, 1));
  };
  std::copy(rowStart(2), rowStart(kWindowRows + 1), rowStart(1));
  std::fill(rowStart(kWindowRows), rowStart(kWindowRows + 1), kBlank);

  // The flags travel with their rows; the new blank row 24 is changed, and
  // row 25 keeps its own flag.
  changedRows_ = ((changedRows_ >> 1) & kWindowMask) | (changedRows_ & kLastRowBit);
  changedRows_.set(static_cast<std::size_t>(kWindowRows - 1));
  // Past kWindowRows every window row is flagged anyway; the cap keeps the
  // count from overflowing when nothing draws for a long time.
  if (windowScrolls_ < kWindowRows) ++windowScrolls_;
}

}  // namespace autopost
