/*
 * Turns a renderer's output bytes back into a grid of cells and reports the first place where the
 * grid and a Screen disagree. TerminalVocabulary expands each capability once into a table from
 * bytes to token. ModelTerminal::feed then walks the output from left to right, looks control
 * sequences up in that table, and passes tokens, line feeds and glyphs to handlers that share one
 * cursor, one scroll region and one cell array. Since each handler starts from the state the last
 * one left, output must be fed in the order it was sent, before differenceFrom is asked.
 */
#include "testing/model_terminal.h"

#include <algorithm>
#include <cstdio>

#include "tty/cp437.h"

namespace autopost::test {

namespace {

bool isControl(unsigned char b) {
  return b < 0x20 || b == 0x7F;
}

std::string atByte(std::size_t offset) {
  return " at byte " + std::to_string(offset);
}

std::string codePoint(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

}  // namespace

// With the default limits this makes 60 * 132 = 7920 moves and 60 * 59 / 2 = 1770 regions. A
// region's bottom starts at r + 1, so a region of one row is not in the table. A ModelTerminal
// larger than these limits would reject moves beyond them.
TerminalVocabulary::TerminalVocabulary(const tty::Capabilities& caps, int maxRows,
                                       int maxColumns) {
  using Kind = TerminalToken::Kind;
  add(tty::expand(caps.clearToLineEnd), {Kind::kEraseLine});
  add(tty::expand(caps.clearScreen), {Kind::kClear});
  add(tty::expand(caps.cursorInvisible), {Kind::kHide});
  add(tty::expand(caps.cursorNormal), {Kind::kShow});
  add(tty::expand(caps.exitAttributes), {Kind::kNormal});
  for (int r = 1; r <= maxRows; ++r) {
    for (int c = 1; c <= maxColumns; ++c) add(tty::moveTo(caps, r, c), {Kind::kMove, r, c});
    for (int b = r + 1; b <= maxRows; ++b) {
      add(tty::scrollRegion(caps, r, b), {Kind::kRegion, r, b});
    }
  }
  controls_.insert('\n');
  controls_.insert('\r');
}

void TerminalVocabulary::add(const std::string& bytes, TerminalToken token) {
  // An empty key would match anywhere with length zero, and feed would then stop advancing.
  if (bytes.empty()) return;
  // A sequence that starts with a glyph could not be told from one.
  if (!isControl(static_cast<unsigned char>(bytes[0]))) {
    throw std::logic_error("a capability that starts with a printable byte: " + bytes);
  }
  for (const char b : bytes) {
    if (isControl(static_cast<unsigned char>(b))) controls_.insert(static_cast<unsigned char>(b));
  }
  // The key must view this stored copy, because the argument is a temporary in the constructor. If
  // two capabilities expand to the same bytes, emplace keeps the token added first.
  const std::string& kept = strings_.emplace_back(bytes);
  tokens_.emplace(std::string_view(kept), token);
  lengths_.insert(kept.size());
}

std::optional<std::pair<TerminalToken, std::size_t>> TerminalVocabulary::match(
    std::string_view bytes) const {
  // Longest first, so a sequence that is the beginning of another does not hide it. The cost is
  // one lookup for each distinct length, not for each sequence.
  for (auto length = lengths_.rbegin(); length != lengths_.rend(); ++length) {
    // substr would clip to the bytes left, and a shorter sequence could then be found but reported
    // with this greater length.
    if (*length > bytes.size()) continue;
    if (const auto found = tokens_.find(bytes.substr(0, *length)); found != tokens_.end()) {
      return std::pair{found->second, *length};
    }
  }
  return std::nullopt;
}

ModelTerminal::ModelTerminal(const TerminalVocabulary& vocabulary, int rows, int columns, bool utf8)
    : vocabulary_(vocabulary),
      rows_(rows),
      columns_(columns),
      utf8_(utf8),
      cells_(static_cast<std::size_t>(rows * columns), kUnknown),
      bottom_(rows) {}

// Nothing is carried over between calls, so a sequence or a UTF-8 character must lie whole within
// one call. Offsets in the errors count from the start of this call's bytes.
void ModelTerminal::feed(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (isControl(b) && !vocabulary_.controls().contains(b)) {
      throw UnexpectedOutput("control byte " + std::to_string(b) + atByte(i));
    }
    if (b == '\n') {
      lineFeed();
      ++i;
    } else if (b == '\r') {
      column_ = 1;
      ++i;
    } else if (isControl(b)) {
      const auto token = vocabulary_.match(bytes.substr(i));
      if (!token)
        throw UnexpectedOutput("control byte " + std::to_string(b) + " in no sequence" + atByte(i));
      apply(token->first, i);
      i += token->second;
    } else {
      i += feedGlyph(bytes.substr(i), i);
    }
  }
}

void ModelTerminal::scramble(int row, int column) {
  std::fill(cells_.begin(), cells_.end(), kUnknown);
  row_ = row;
  column_ = column;
}

std::string ModelTerminal::differenceFrom(const Screen& screen) const {
  const int rows = std::min(rows_, kScreenRows);
  const int columns = std::min(columns_, screen.width());
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      const std::uint8_t byte = screen.at(r, c).character;
      const char32_t expected = utf8_ ? tty::cp437ToUnicode(byte)
                                      : static_cast<unsigned char>(tty::glyph(byte, false)[0]);
      if (cellAt(r, c) != expected) {
        return "row " + std::to_string(r) + " column " + std::to_string(c) + " shows " +
               codePoint(cellAt(r, c)) + ", not " + codePoint(expected);
      }
    }
  }
  const int cursorRow = std::clamp(screen.cursorRow(), 1, rows);
  const int cursorColumn = std::clamp(screen.cursorColumn(), 1, columns);
  // After a glyph in the last column column_ is columns_ + 1, which counts as a difference here
  // until the cursor is moved back.
  if (row_ != cursorRow || column_ != cursorColumn) {
    return "the cursor stands at " + std::to_string(row_) + "," + std::to_string(column_) +
           ", not " + std::to_string(cursorRow) + "," + std::to_string(cursorColumn);
  }
  if (visible_ != screen.cursorVisible()) {
    return visible_ ? "the cursor is shown" : "the cursor is hidden";
  }
  return "";
}

char32_t ModelTerminal::cellAt(int row, int column) const {
  return cells_[static_cast<std::size_t>((row - 1) * columns_ + column - 1)];
}

char32_t& ModelTerminal::at(int row, int column) {
  return cells_[static_cast<std::size_t>((row - 1) * columns_ + column - 1)];
}

void ModelTerminal::apply(const TerminalToken& token, std::size_t offset) {
  using Kind = TerminalToken::Kind;
  switch (token.kind) {
    case Kind::kMove:
      if (token.first > rows_ || token.second > columns_) {
        throw UnexpectedOutput("a move off the terminal" + atByte(offset));
      }
      row_ = token.first;
      column_ = token.second;
      break;
    case Kind::kRegion:
      if (token.second > rows_)
        throw UnexpectedOutput("a region off the terminal" + atByte(offset));
      top_ = token.first;
      bottom_ = token.second;
      // Setting a region sends the cursor home, so whatever is drawn next needs a move first.
      row_ = 1;
      column_ = 1;
      break;
    case Kind::kEraseLine:
      // On 80 columns column_ can be 81 after a full row; the erase then blanks column 80.
      for (int c = std::min(column_, columns_); c <= columns_; ++c) at(row_, c) = U' ';
      break;
    case Kind::kClear:
      std::fill(cells_.begin(), cells_.end(), U' ');
      row_ = 1;
      column_ = 1;
      break;
    case Kind::kHide:
      visible_ = false;
      break;
    case Kind::kShow:
      visible_ = true;
      break;
    case Kind::kNormal:
      break;
  }
}

// With the region 2 to 24 on 25 rows, a line feed on row 24 moves rows 3 to 24 up by one and
// blanks row 24, while one on row 25 changes nothing. The column stays as it is.
void ModelTerminal::lineFeed() {
  if (row_ != bottom_) {
    if (row_ < rows_) ++row_;
    return;
  }
  for (int r = top_; r < bottom_; ++r) {
    for (int c = 1; c <= columns_; ++c) at(r, c) = at(r + 1, c);
  }
  for (int c = 1; c <= columns_; ++c) at(bottom_, c) = U' ';
}

std::size_t ModelTerminal::feedGlyph(std::string_view bytes, std::size_t offset) {
  const auto b = static_cast<unsigned char>(bytes[0]);
  std::size_t length = 1;
  char32_t c = b;
  if (b >= 0x80) {
    if (!utf8_) throw UnexpectedOutput("a byte past ASCII outside UTF-8" + atByte(offset));
    length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    if (b < 0xC2 || b > 0xF4 || bytes.size() < length) {
      throw UnexpectedOutput("malformed UTF-8" + atByte(offset));
    }
    // Keeps the lead byte's payload bits. For E2 96 91 the length is 3 and the mask 0x0F, so c
    // goes from 0x2 to 0x96 to 0x2591.
    c = b & (0x3Fu >> (length - 1));
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[k]);
      if ((next & 0xC0) != 0x80) throw UnexpectedOutput("malformed UTF-8" + atByte(offset));
      c = c << 6 | (next & 0x3Fu);
    }
    // No C1 control, no overlong form.
    if (c < 0xA0) throw UnexpectedOutput("a C1 control" + atByte(offset));
  }
  if (column_ > columns_) throw UnexpectedOutput("a glyph past the last column" + atByte(offset));
  at(row_, column_) = c;
  ++column_;
  return length;
}

}  // namespace autopost::test
