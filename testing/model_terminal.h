#pragma once

// Test support: a model of the terminal the renderer drives. It decodes the
// bytes against the capability strings they were made from, so it holds for
// any terminfo entry, and it fails on anything the renderer is not meant to
// send: a control byte outside our own sequences, the line feeds of a scroll
// and the CR and line feeds of a line end, a C1 control, a malformed or
// (outside UTF-8) any non-ASCII byte, a move off the terminal, a glyph past
// the last column.
//
//   const TerminalVocabulary vocabulary(caps);
//   ModelTerminal terminal(vocabulary, 25, 80, /*utf8=*/true);
//   terminal.feed(renderer.render(screen));
//   EXPECT_EQ(terminal.differenceFrom(screen), "");

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "console/screen.h"
#include "tty/terminfo.h"

namespace autopost::test {

// What the model was sent that the renderer may not send.
class UnexpectedOutput : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// One of our own sequences, as decoded.
struct TerminalToken {
  enum class Kind { kMove, kRegion, kEraseLine, kClear, kHide, kShow, kNormal };
  Kind kind;
  int first = 0;   // row, or the region's top
  int second = 0;  // column, or the region's bottom
};

// Every expansion the renderer may send with one set of capabilities, for
// terminals up to `maxRows` x `maxColumns`. Costly to build: share one.
class TerminalVocabulary {
 public:
  explicit TerminalVocabulary(const tty::Capabilities& caps, int maxRows = 60,
                              int maxColumns = 132);

  // The longest sequence at the start of `bytes`, and its length.
  std::optional<std::pair<TerminalToken, std::size_t>> match(std::string_view bytes) const;
  // Every control byte the output may hold: those of the sequences, LF and CR.
  const std::set<unsigned char>& controls() const { return controls_; }

 private:
  void add(const std::string& bytes, TerminalToken token);

  std::set<unsigned char> controls_;
  std::deque<std::string> strings_;  // stable: the map's keys point into them
  std::unordered_map<std::string_view, TerminalToken> tokens_;
  std::set<std::size_t> lengths_;
};

class ModelTerminal {
 public:
  // What a cell shows before anything was drawn there.
  static constexpr char32_t kUnknown = U'\u2591';

  // A terminal whose contents are unknown. Keeps `vocabulary`.
  ModelTerminal(const TerminalVocabulary& vocabulary, int rows, int columns, bool utf8);

  // Takes the bytes in; UnexpectedOutput on the first the renderer may not send.
  void feed(std::string_view bytes);

  // The contents become unknown (a resume), the cursor stands at row, column.
  void scramble(int row, int column);

  // "" when the model shows what the renderer was to draw of `screen` (the
  // cells that fit, the cursor clamped to the terminal, its visibility);
  // otherwise the first difference.
  std::string differenceFrom(const Screen& screen) const;

  char32_t cellAt(int row, int column) const;
  int row() const { return row_; }
  int column() const { return column_; }
  bool cursorVisible() const { return visible_; }

 private:
  char32_t& at(int row, int column);
  void apply(const TerminalToken& token, std::size_t offset);
  void lineFeed();
  std::size_t feedGlyph(std::string_view bytes, std::size_t offset);

  const TerminalVocabulary& vocabulary_;
  int rows_;
  int columns_;
  bool utf8_;
  std::vector<char32_t> cells_;
  int row_ = 1;
  int column_ = 1;
  int top_ = 1;
  int bottom_;
  bool visible_ = true;
};

}  // namespace autopost::test
