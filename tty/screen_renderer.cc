#include "tty/screen_renderer.h"

#include <algorithm>
#include <utility>

#include "tty/cp437.h"

namespace autopost::tty {
namespace {

std::uint8_t shownByte(std::uint8_t character) {
  return character == 0 ? std::uint8_t{' '} : character;  // both show as a blank
}

}  // namespace

ScreenRenderer::ScreenRenderer(Capabilities caps, int terminalRows, int terminalColumns, bool utf8)
    : caps_(std::move(caps)), clearToLineEnd_(expand(caps_.clearToLineEnd)), utf8_(utf8) {
  setTerminalSize(terminalRows, terminalColumns);
}

void ScreenRenderer::setTerminalSize(int rows, int columns) {
  terminalRows_ = std::max(rows, 1);
  terminalColumns_ = std::max(columns, 1);
  invalidate();
}

void ScreenRenderer::invalidate() {
  valid_ = false;
  atRow_ = 0;
  belowBlank_ = terminalRows_ <= kScreenRows;
  // Whatever ran meanwhile may have left a scroll region behind.
  regionFull_ = false;
}

void ScreenRenderer::markCleared() {
  for (Row& row : shown_) row.fill(' ');
  cursorRow_ = 1;
  cursorColumn_ = 1;
  cursorVisible_ = false;
  valid_ = true;
  belowBlank_ = true;
  atRow_ = 1;
  atColumn_ = 1;
}

void ScreenRenderer::placeCursor(std::string& out, int row, int column) {
  if (row == atRow_ && column == atColumn_) return;
  // Down the screen from a known place, a line end (and line feeds) is
  // shorter than an address: LF keeps the column, CR goes to column 1. Only
  // under the full scroll region, where a line feed above the last row never
  // scrolls, and only below the terminal's last row.
  if (regionFull_ && atRow_ != 0 && row >= atRow_ && row <= terminalRows_ &&
      (column == 1 || (column == atColumn_ && row > atRow_))) {
    std::string steps;
    if (column != atColumn_) steps += '\r';
    steps.append(static_cast<std::size_t>(row - atRow_), '\n');
    if (steps.size() <= 3 || steps.size() < address(row, column).size()) {
      out += steps;
      atRow_ = row;
      atColumn_ = column;
      return;
    }
  }
  out += address(row, column);
  atRow_ = row;
  atColumn_ = column;
}

const std::string& ScreenRenderer::address(int row, int column) {
  if (row > kScreenRows || column > 80) {
    uncachedAddress_ = moveTo(caps_, row, column);  // below the screen: only ever a scroll's
    return uncachedAddress_;
  }
  std::string& cached = addresses_[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
  if (cached.empty()) cached = moveTo(caps_, row, column);
  return cached;
}

void ScreenRenderer::useFullRegion(std::string& out) {
  if (regionFull_) return;
  out += scrollRegion(caps_, 1, terminalRows_);  // homes the cursor on most terminals
  regionFull_ = true;
  atRow_ = 0;
}

int ScreenRenderer::drawnRows() const {
  return std::min(terminalRows_, kScreenRows);
}

int ScreenRenderer::drawnColumns(int width) const {
  return std::min(terminalColumns_, width);
}

void ScreenRenderer::scrollShown(int count) {
  std::move(shown_.begin() + count, shown_.begin() + kWindowRows, shown_.begin());
  for (int r = kWindowRows - count; r < kWindowRows; ++r) {
    shown_[static_cast<std::size_t>(r)].fill(' ');
  }
}

void ScreenRenderer::drawRow(std::string& out, const Screen& screen, int row, int columns,
                             bool known) {
  Row& old = shown_[static_cast<std::size_t>(row - 1)];
  const Cell* const cells = &screen.at(row, 1);
  const auto width = static_cast<std::size_t>(columns);
  Row now;
  for (std::size_t c = 0; c < width; ++c) now[c] = shownByte(cells[c].character);

  // Columns counted from 1, as everywhere else here.
  int first = 1;
  int lastDiff = columns;
  if (known) {
    std::size_t c = 0;
    while (c < width && now[c] == old[c]) ++c;
    if (c == width) return;
    first = static_cast<int>(c) + 1;
    std::size_t last = width;
    while (now[last - 1] == old[last - 1]) --last;
    lastDiff = static_cast<int>(last);
  }
  std::size_t text = width;
  while (text > 0 && now[text - 1] == ' ') --text;
  const int lastText = static_cast<int>(text);

  placeCursor(out, row, first);
  const int end = std::min(lastDiff, lastText);
  for (int c = first; c <= end; ++c) {
    const std::uint8_t byte = cells[c - 1].character;
    bool single = true;
    if (byte >= 0x20 && byte < 0x7F) {
      out.push_back(static_cast<char>(byte));  // the same glyph in every locale
    } else {
      const std::string_view bytes = glyph(byte, utf8_);
      out.append(bytes);
      single = bytes.size() == 1;
    }
    if (single && c < terminalColumns_) {
      atColumn_ = c + 1;
    } else {
      atRow_ = 0;  // a wide glyph, or a pending wrap at the last column
    }
  }
  if (lastDiff > lastText) {
    // The rest of the changed part is blank.
    if (!clearToLineEnd_.empty()) {
      out += clearToLineEnd_;
    } else {
      out.append(static_cast<std::size_t>(lastDiff - std::max(first, lastText + 1) + 1), ' ');
      atRow_ = 0;
    }
  }
  std::copy(now.begin() + first - 1, now.begin() + lastDiff, old.begin() + first - 1);
}

std::string ScreenRenderer::render(Screen& screen) {
  std::string out;
  out.reserve(1024);  // a record's flush, without growing on the way
  const int rows = drawnRows();
  const int columns = drawnColumns(screen.width());
  const bool fresh = !valid_;
  bool known = valid_;
  // Whether shown_ stands in the screen's own rows, so that a row the
  // screen did not change since the last flush is known to be drawn.
  bool inStep = !fresh;

  if (fresh) {
    out += expand(caps_.exitAttributes);  // the normal attribute: default colours
    atRow_ = 0;
    if (!caps_.clearScreen.empty()) {
      out += expand(caps_.clearScreen);
      markCleared();
      known = true;
    }
  } else if (const int k = screen.windowScrolls(); k >= 1 && k < kWindowRows &&
                                                   terminalRows_ >= kWindowRows) {
    const bool belowWindowBlank =
        terminalRows_ == kWindowRows ||
        (belowBlank_ && std::all_of(shown_[kWindowRows].begin(), shown_[kWindowRows].end(),
                                    [](std::uint8_t c) { return c == ' '; }));
    if (belowWindowBlank && !caps_.changeScrollRegion.empty()) {
      // Everything below the window is blank, so a scroll of the whole
      // terminal is the window's scroll: k line feeds at its last row.
      const int column = atRow_ != 0 ? atColumn_ : 1;
      useFullRegion(out);
      placeCursor(out, terminalRows_, column);
      out.append(static_cast<std::size_t>(k), '\n');
      scrollShown(k);
    } else if (!caps_.changeScrollRegion.empty()) {
      // The window's own scroll, done by the terminal: k line feeds at the
      // foot of a region that spares row 25.
      out += scrollRegion(caps_, 1, kWindowRows);
      out += address(kWindowRows, 1);
      out.append(static_cast<std::size_t>(k), '\n');
      out += scrollRegion(caps_, 1, terminalRows_);  // homes the cursor on most terminals
      scrollShown(k);
      regionFull_ = true;
      atRow_ = 0;
    } else {
      inStep = false;  // the rows are repainted where they differ
    }
  } else if (k >= 1 && k < kWindowRows) {
    inStep = false;
  }

  for (int r = 1; r <= rows; ++r) {
    if (inStep && !screen.rowChanged(r)) continue;
    drawRow(out, screen, r, columns, known);
  }

  const int row = std::clamp(screen.cursorRow(), 1, rows);
  const int column = std::clamp(screen.cursorColumn(), 1, columns);
  // A cursor a blank or two to the right (behind a prompt's trailing
  // blanks): the blanks themselves are shorter than an address.
  if (row == atRow_ && column > atColumn_ && column - atColumn_ <= 3) {
    Row& shownRow = shown_[static_cast<std::size_t>(row - 1)];
    bool blanks = true;
    for (int c = atColumn_; c < column; ++c) {
      blanks = blanks && shownByte(screen.at(row, c).character) == ' ';
    }
    if (blanks) {
      for (int c = atColumn_; c < column; ++c) shownRow[static_cast<std::size_t>(c - 1)] = ' ';
      out.append(static_cast<std::size_t>(column - atColumn_), ' ');
      atColumn_ = column;
    }
  }
  placeCursor(out, row, column);
  cursorRow_ = row;
  cursorColumn_ = column;
  if (fresh || screen.cursorVisible() != cursorVisible_) {
    out += expand(screen.cursorVisible() ? caps_.cursorNormal : caps_.cursorInvisible);
    cursorVisible_ = screen.cursorVisible();
  }

  valid_ = true;
  screen.markDrawn();
  return out;
}

}  // namespace autopost::tty
