// Arbitrary bytes through the console's writers and answer line, and every
// screen through the renderer with real terminfo entries. The console's
// cursor stays on the screen (row 25 only until it first leaves it); the
// bytes for the terminal are decoded against the capability strings and a
// model terminal: every byte is either part of one of our own sequences, a
// line feed of a scroll, or a glyph that is no control, and the model ends
// up showing exactly the console's screen and cursor.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "console/console.h"
#include "console/tone_queue.h"
#include "tty/cp437.h"
#include "tty/screen_renderer.h"
#include "testing/silent_speaker.h"

namespace autopost::host {
namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr int kMaxTerminalRows = 60;
constexpr int kMaxTerminalColumns = 132;
constexpr std::array<int, 4> kTerminalRows = {24, 25, 30, kMaxTerminalRows};
constexpr std::array<int, 4> kTerminalColumns = {40, 79, 80, kMaxTerminalColumns};
const char* const kTerminals[] = {"tmux-256color", "xterm-256color"};

bool isControl(unsigned char b) {
  return b < 0x20 || b == 0x7F;
}

// One of our own sequences, as decoded.
struct Token {
  enum class Kind { kMove, kRegion, kEraseLine, kClear, kHide, kShow, kNormal };
  Kind kind;
  int first = 0;   // row, or the region's top
  int second = 0;  // column, or the region's bottom
};

// Every expansion the renderer may send with one set of capabilities.
class Vocabulary {
 public:
  explicit Vocabulary(const Capabilities& caps) {
    add(expand(caps.clearToLineEnd), {Token::Kind::kEraseLine});
    add(expand(caps.clearScreen), {Token::Kind::kClear});
    add(expand(caps.cursorInvisible), {Token::Kind::kHide});
    add(expand(caps.cursorNormal), {Token::Kind::kShow});
    add(expand(caps.exitAttributes), {Token::Kind::kNormal});
    for (int r = 1; r <= kMaxTerminalRows; ++r) {
      for (int c = 1; c <= kMaxTerminalColumns; ++c) {
        add(moveTo(caps, r, c), {Token::Kind::kMove, r, c});
      }
      for (int b = r + 1; b <= kMaxTerminalRows; ++b) {
        add(scrollRegion(caps, r, b), {Token::Kind::kRegion, r, b});
      }
    }
    controls.insert('\n');
  }

  // The longest sequence at the start of `bytes`.
  std::optional<std::pair<Token, std::size_t>> match(std::string_view bytes) const {
    for (auto length = lengths_.rbegin(); length != lengths_.rend(); ++length) {
      if (*length > bytes.size()) continue;
      if (const auto found = tokens_.find(bytes.substr(0, *length)); found != tokens_.end()) {
        return std::pair{found->second, *length};
      }
    }
    return std::nullopt;
  }

  std::set<unsigned char> controls;  // every control byte the output may hold

 private:
  void add(const std::string& bytes, Token token) {
    if (bytes.empty()) return;
    check(isControl(static_cast<unsigned char>(bytes[0])));  // never read as a glyph
    for (const char b : bytes) {
      if (isControl(static_cast<unsigned char>(b))) controls.insert(static_cast<unsigned char>(b));
    }
    const std::string& kept = strings_.emplace_back(bytes);
    tokens_.emplace(std::string_view(kept), token);
    lengths_.insert(kept.size());
  }

  std::deque<std::string> strings_;  // stable: the map's keys point into them
  std::unordered_map<std::string_view, Token> tokens_;
  std::set<std::size_t> lengths_;
};

// A terminal as this program drives it. Cells start as junk where the
// terminal's contents are unknown.
class ModelTerminal {
 public:
  static constexpr char32_t kJunk = U'\u2591';

  ModelTerminal(int rows, int columns, bool utf8)
      : rows_(rows), columns_(columns), utf8_(utf8), bottom_(rows) {
    cells_.assign(static_cast<std::size_t>(rows * columns), kJunk);
  }

  void feed(const std::string& bytes, const Vocabulary& vocabulary) {
    for (std::size_t i = 0; i < bytes.size();) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (isControl(b)) check(vocabulary.controls.count(b) == 1);
      if (b == '\n') {
        lineFeed();
        ++i;
      } else if (isControl(b)) {
        const auto token = vocabulary.match(std::string_view(bytes).substr(i));
        check(token.has_value());  // no lone control byte
        apply(token->first);
        i += token->second;
      } else {
        i += feedGlyph(std::string_view(bytes).substr(i));
      }
    }
  }

  void scramble(int row, int column) {
    cells_.assign(cells_.size(), kJunk);
    row_ = row;
    column_ = column;
  }

  // The model shows what the renderer was to draw of `screen`.
  void expectShows(const Screen& screen) const {
    const int rows = std::min(rows_, kScreenRows);
    const int columns = std::min(columns_, screen.width());
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= columns; ++c) {
        const std::uint8_t byte = screen.at(r, c).character;
        const char32_t expected =
            utf8_ ? cp437ToUnicode(byte) : static_cast<unsigned char>(host::glyph(byte, false)[0]);
        check(at(r, c) == expected);
      }
    }
    check(row_ == std::clamp(screen.cursorRow(), 1, rows));
    check(column_ == std::clamp(screen.cursorColumn(), 1, columns));
    check(visible_ == screen.cursorVisible());
  }

 private:
  char32_t& at(int row, int column) {
    return cells_[static_cast<std::size_t>((row - 1) * columns_ + column - 1)];
  }
  char32_t at(int row, int column) const {
    return cells_[static_cast<std::size_t>((row - 1) * columns_ + column - 1)];
  }

  void apply(const Token& token) {
    switch (token.kind) {
      case Token::Kind::kMove:
        check(token.first <= rows_ && token.second <= columns_);
        row_ = token.first;
        column_ = token.second;
        break;
      case Token::Kind::kRegion:
        check(token.second <= rows_);
        top_ = token.first;
        bottom_ = token.second;
        row_ = 1;
        column_ = 1;
        break;
      case Token::Kind::kEraseLine:
        for (int c = std::min(column_, columns_); c <= columns_; ++c) at(row_, c) = U' ';
        break;
      case Token::Kind::kClear:
        cells_.assign(cells_.size(), U' ');
        row_ = 1;
        column_ = 1;
        break;
      case Token::Kind::kHide:
        visible_ = false;
        break;
      case Token::Kind::kShow:
        visible_ = true;
        break;
      case Token::Kind::kNormal:
        break;
    }
  }

  void lineFeed() {
    if (row_ != bottom_) {
      if (row_ < rows_) ++row_;
      return;
    }
    for (int r = top_; r < bottom_; ++r) {
      for (int c = 1; c <= columns_; ++c) at(r, c) = at(r + 1, c);
    }
    for (int c = 1; c <= columns_; ++c) at(bottom_, c) = U' ';
  }

  // One glyph at the start of `bytes`; its length.
  std::size_t feedGlyph(std::string_view bytes) {
    const auto b = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 1;
    char32_t c = b;
    if (b >= 0x80) {
      check(utf8_);
      length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      check(b >= 0xC2 && b <= 0xF4 && bytes.size() >= length);
      c = b & (0x3Fu >> (length - 1));
      for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[k]);
        check((next & 0xC0) == 0x80);
        c = c << 6 | (next & 0x3Fu);
      }
      check(c >= 0xA0);  // no C1 control, no overlong form
    }
    check(column_ <= columns_);  // never a glyph past the last column
    at(row_, column_) = c;
    ++column_;
    return length;
  }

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

// The two entries, each also without its scroll region, erase or clear (bit
// 0, 1, 2 of the variant), loaded once.
const Capabilities& capabilities(int terminal, int variant) {
  static std::map<int, Capabilities> all;
  const int id = terminal * 8 + variant;
  if (auto found = all.find(id); found != all.end()) return found->second;
  std::optional<Capabilities> caps = loadCapabilitiesFor(kTerminals[terminal]);
  check(caps.has_value());
  if ((variant & 1) != 0) caps->changeScrollRegion.clear();
  if ((variant & 2) != 0) caps->clearToLineEnd.clear();
  if ((variant & 4) != 0) caps->clearScreen.clear();
  return all.emplace(id, *caps).first->second;
}

const Vocabulary& vocabulary(int terminal, int variant) {
  static std::map<int, std::unique_ptr<Vocabulary>> all;
  auto& entry = all[terminal * 8 + variant];
  if (!entry) {
    entry = std::make_unique<Vocabulary>(capabilities(terminal, variant));
    if (variant == 0) {
      // The control bytes the entries' own strings use, exactly: ESC, and
      // the SI that tmux's sgr0 ends in; a line feed for our scrolls. No CR,
      // no BS.
      const std::set<unsigned char> expected = terminal == 0
                                                   ? std::set<unsigned char>{'\n', 0x0F, 0x1B}
                                                   : std::set<unsigned char>{'\n', 0x1B};
      check(entry->controls == expected);
    }
  }
  return *entry;
}

// The bell queues tones, and a full queue waits for the timer: one that
// ticks as fast as it can keeps the writer going.
ToneQueue& tones() {
  static test::SilentSpeaker speaker;
  static ToneQueue queue(speaker);
  static std::jthread timer([](std::stop_token stop) {
    while (queue.waitForTone(stop)) queue.tick();
  });
  return queue;
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return position_ == size_; }
  std::uint8_t byte() { return empty() ? 0 : data_[position_++]; }
  std::string bytes() {
    const std::size_t length = std::min<std::size_t>(byte(), size_ - position_);
    std::string text(reinterpret_cast<const char*>(data_ + position_), length);
    position_ += length;
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

Key keyOf(std::uint8_t b) {
  static constexpr Key::Kind kKinds[] = {Key::Kind::kBackspace, Key::Kind::kLeft,
                                         Key::Kind::kEscape, Key::Kind::kEnter,
                                         Key::Kind::kIgnored};
  if (b >= 0xF0) return Key{kKinds[b % 5], 0};
  return Key::of(static_cast<char>(32 + b % 95));
}

// The console, the renderer and the model of the terminal they drive.
class World final : public ConsoleDevice {
 public:
  World(std::uint8_t setup, std::uint8_t size)
      : terminal_((setup >> 1) & 1),
        variant_((setup >> 3) & 7),
        utf8_((setup & 4) != 0),
        caps_(capabilities(terminal_, variant_)),
        vocabulary_(vocabulary(terminal_, variant_)),
        console_((setup & 1) != 0 ? 40 : 80, tones(), *this),
        renderer_(caps_, kTerminalRows[size & 3], kTerminalColumns[(size >> 2) & 3], utf8_),
        model_(std::make_unique<ModelTerminal>(renderer_.terminalRows(),
                                               renderer_.terminalColumns(), utf8_)) {
    if ((setup & 0x40) != 0) {
      // Started with the cursor on the last row, as a screen left by
      // whatever ran before.
      console_.screen().setCursor(kScreenRows, 1 + (size >> 4) % console_.width());
    }
    onRow25_ = console_.screen().cursorRow() == kScreenRows;
    // As the terminal takes over: default colours, cursor hidden, cleared.
    model_->feed(expand(caps_.exitAttributes) + expand(caps_.cursorInvisible), vocabulary_);
    if (!caps_.clearScreen.empty()) {
      model_->feed(expand(caps_.clearScreen), vocabulary_);
      renderer_.markCleared();
    }
  }

  Key readKey(Screen& screen) override {
    checkCursor();
    render(screen);
    if (keys_.empty()) return Key{Key::Kind::kEnter};
    const Key key = keys_.front();
    keys_.pop_front();
    return key;
  }

  void run(Input& input) {
    while (!input.empty()) {
      switch (input.byte() % 9) {
        case 0:
          // Byte by byte, to look at the cursor after each.
          for (const char b : input.bytes()) {
            console_.writeRaw(Text(1, b));
            checkCursor();
          }
          break;
        case 1:
          console_.printText(input.bytes());
          break;
        case 2:
          console_.endLine();
          break;
        case 3:
          console_.clearScreen();
          break;
        case 4: {
          const std::string prompt = input.bytes();
          for (const char b : input.bytes()) keys_.push_back(keyOf(static_cast<std::uint8_t>(b)));
          console_.promptLine(prompt);
          keys_.clear();
          for (int i = 0; i < 3; ++i)
            check(console_.nextField().size() <= Console::kMaxAnswerLength);
          break;
        }
        case 5:
          render(console_.screen());
          break;
        case 6: {
          // A resume: whatever the terminal shows now is unknown.
          const std::uint8_t where = input.byte();
          model_->scramble(1 + where % renderer_.terminalRows(),
                           1 + where % renderer_.terminalColumns());
          renderer_.invalidate();
          break;
        }
        case 7: {
          const std::uint8_t size = input.byte();
          renderer_.setTerminalSize(kTerminalRows[size & 3], kTerminalColumns[(size >> 2) & 3]);
          model_ = std::make_unique<ModelTerminal>(renderer_.terminalRows(),
                                                   renderer_.terminalColumns(), utf8_);
          break;
        }
        case 8:
          console_.setCursorVisible((input.byte() & 1) != 0);
          break;
      }
      checkCursor();
    }
    render(console_.screen());
  }

 private:
  void checkCursor() {
    const Screen& screen = console_.screen();
    check(screen.cursorColumn() >= 1 && screen.cursorColumn() <= screen.width());
    check(screen.cursorRow() >= 1 && screen.cursorRow() <= kScreenRows);
    // Row 25 is left for good.
    if (screen.cursorRow() == kScreenRows) {
      check(onRow25_);
    } else {
      onRow25_ = false;
    }
  }

  void render(Screen& screen) {
    model_->feed(renderer_.render(screen), vocabulary_);
    model_->expectShows(screen);
  }

  int terminal_;
  int variant_;
  bool utf8_;
  const Capabilities& caps_;
  const Vocabulary& vocabulary_;
  Console console_;
  ScreenRenderer renderer_;
  std::unique_ptr<ModelTerminal> model_;
  std::deque<Key> keys_;
  bool onRow25_ = false;
};

}  // namespace
}  // namespace autopost::host

// The input: a set-up byte (bit 0 width 40, bit 1 the entry, bit 2 UTF-8,
// bits 3-5 capabilities left out, bit 6 start on row 25), a size byte (bits
// 0-1 rows, 2-3 columns, 4-7 the starting column), then operations, each an
// opcode byte and its operands (texts as a length byte and the bytes).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace autopost::host;
  if (size < 2) return 0;
  World world(data[0], data[1]);
  Input input(data + 2, size - 2);
  world.run(input);
  return 0;
}
