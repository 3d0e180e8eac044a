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
#include "testing/model_terminal.h"
#include "testing/silent_speaker.h"

namespace autopost::tty {
namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr int kMaxTerminalRows = 60;
constexpr int kMaxTerminalColumns = 132;
constexpr std::array<int, 4> kTerminalRows = {24, 25, 30, kMaxTerminalRows};
constexpr std::array<int, 4> kTerminalColumns = {40, 79, 80, kMaxTerminalColumns};
const char* const kTerminals[] = {"tmux-256color", "xterm-256color"};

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

const test::TerminalVocabulary& vocabulary(int terminal, int variant) {
  static std::map<int, std::unique_ptr<test::TerminalVocabulary>> all;
  auto& entry = all[terminal * 8 + variant];
  if (!entry) {
    entry = std::make_unique<test::TerminalVocabulary>(capabilities(terminal, variant),
                                                       kMaxTerminalRows, kMaxTerminalColumns);
    if (variant == 0) {
      // The control bytes the entries' own strings use, exactly: ESC, and
      // the SI that tmux's sgr0 ends in; line feeds and carriage returns for
      // our scrolls and line ends. No BS.
      const std::set<unsigned char> expected =
          terminal == 0 ? std::set<unsigned char>{'\n', '\r', 0x0F, 0x1B}
                        : std::set<unsigned char>{'\n', '\r', 0x1B};
      check(entry->controls() == expected);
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
        model_(std::make_unique<test::ModelTerminal>(vocabulary_, renderer_.terminalRows(),
                                                     renderer_.terminalColumns(), utf8_)) {
    if ((setup & 0x40) != 0) {
      // Started with the cursor on the last row, as a screen left by
      // whatever ran before.
      console_.screen().setCursor(kScreenRows, 1 + (size >> 4) % console_.width());
    }
    onRow25_ = console_.screen().cursorRow() == kScreenRows;
    // As the terminal takes over: default colours, cursor hidden, cleared.
    model_->feed(expand(caps_.exitAttributes) + expand(caps_.cursorInvisible));
    if (!caps_.clearScreen.empty()) {
      model_->feed(expand(caps_.clearScreen));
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
          model_ = std::make_unique<test::ModelTerminal>(
              vocabulary_, renderer_.terminalRows(), renderer_.terminalColumns(), utf8_);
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
    model_->feed(renderer_.render(screen));
    check(model_->differenceFrom(screen).empty());
  }

  int terminal_;
  int variant_;
  bool utf8_;
  const Capabilities& caps_;
  const test::TerminalVocabulary& vocabulary_;
  Console console_;
  ScreenRenderer renderer_;
  std::unique_ptr<test::ModelTerminal> model_;
  std::deque<Key> keys_;
  bool onRow25_ = false;
};

}  // namespace
}  // namespace autopost::tty

// The input: a set-up byte (bit 0 width 40, bit 1 the entry, bit 2 UTF-8,
// bits 3-5 capabilities left out, bit 6 start on row 25), a size byte (bits
// 0-1 rows, 2-3 columns, 4-7 the starting column), then operations, each an
// opcode byte and its operands (texts as a length byte and the bytes).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace autopost::tty;
  if (size < 2) return 0;
  World world(data[0], data[1]);
  Input input(data + 2, size - 2);
  world.run(input);
  return 0;
}
