#pragma once

// Test doubles for the console: a speaker that logs, a keyboard that hands
// out a script, and helpers that read the screen back as text.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/machine.h"
#include "console/key.h"
#include "console/screen.h"
#include "console/tone_queue.h"

namespace autopost::test {

// Logs 's' for each start and '.' for each silence; safe from any thread.
class FakeSpeaker final : public Speaker {
 public:
  void toneStarted() override { append('s'); }
  void silence() override { append('.'); }
  std::string log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  void append(char event) {
    std::lock_guard lock(mutex_);
    log_ += event;
  }
  mutable std::mutex mutex_;
  std::string log_;
};

// Keys for the answer line, one scripted key per readKey. Running out of
// script is a test fault: it fails the test and ends the line with Enter.
class ScriptedKeys : public ConsoleDevice {
 public:
  Key readKey(Screen& screen) override {
    cursorVisibleAtRead.push_back(screen.cursorVisible());
    if (script.empty()) {
      ADD_FAILURE() << "the line editor read past its scripted keys";
      return Key{Key::Kind::kEnter};
    }
    const Key key = script.front();
    script.pop_front();
    return key;
  }

  // The characters of `text` as keys, then Enter.
  void typeLine(const std::string& text) {
    for (const char c : text) script.push_back(Key::of(c));
    script.push_back(Key{Key::Kind::kEnter});
  }

  std::deque<Key> script;
  std::vector<bool> cursorVisibleAtRead;
};

inline constexpr Key kEnterKey{Key::Kind::kEnter};
inline constexpr Key kBackspaceKey{Key::Kind::kBackspace};
inline constexpr Key kLeftKey{Key::Kind::kLeft};
inline constexpr Key kEscapeKey{Key::Kind::kEscape};
inline constexpr Key kIgnoredKey{Key::Kind::kIgnored};

// The bytes of one row, trailing blanks dropped.
inline std::string rowText(const Screen& screen, int row) {
  std::string text;
  for (int column = 1; column <= screen.width(); ++column) {
    text += static_cast<char>(screen.at(row, column).character);
  }
  return text.erase(text.find_last_not_of(' ') + 1);
}

// A console on a fake keyboard and speaker, cleared, as the review starts it.
struct ConsoleWorld {
  explicit ConsoleWorld(int width) : console(width, tones, keys) { console.clearScreen(); }

  FakeSpeaker speaker;
  ToneQueue tones{speaker};
  ScriptedKeys keys;
  Console console;
  const Screen& screen() const { return console.screen(); }
  std::string row(int r) const { return rowText(console.screen(), r); }
};

}  // namespace autopost::test
