#pragma once

// Test support: the whole program on a scratch drive, with a display that
// types scripted answers and keeps the screens it was asked to show.

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "testing/fake_console.h"
#include "testing/temp_drive.h"
#include "host/posix_dos.h"
#include "testing/test_dos.h"
#include "console/machine.h"
#include "review/main_routine.h"

namespace autopost::test {

// Answers each prompt with the next scripted line, then Enter.
class FakeDisplay final : public Display {
 public:
  explicit FakeDisplay(int width) : width_(width) {}

  std::deque<std::string> answers;
  std::string message;  // what writeMessage showed
  bool tookOver = false;
  bool restored = false;
  // The screen rows as they stood when each answer's first key was read.
  std::vector<std::vector<std::string>> promptScreens;
  std::size_t prompts = 0;  // answers begun, also while the screens are not kept
  // Off: keep no screen of a prompt or a flush, the bulk of the cost of a
  // run (for the fuzz target, which reviews many records a run).
  bool keepsScreens = true;
  std::vector<std::string> finalRows;
  int finalCursorRow = 0;
  int finalCursorColumn = 0;
  // Each flush's screen rows, with what the speaker had done by then.
  struct Flush {
    std::vector<std::string> rows;
    std::string speakerLog;
  };
  std::vector<Flush> flushes;
  const FakeSpeaker* speaker = nullptr;

  int width() const override { return width_; }
  void writeMessage(std::string_view text) override { message += text; }
  void takeOver() override { tookOver = true; }
  void flush(Screen& screen) override {
    if (!keepsScreens) return;
    flushes.push_back({rows(screen), speaker != nullptr ? speaker->log() : std::string()});
  }
  void restore(Screen& screen) override {
    restored = true;
    finalRows = rows(screen);
    finalCursorRow = screen.cursorRow();
    finalCursorColumn = screen.cursorColumn();
  }
  Key readKey(Screen& screen) override {
    if (pending_.empty()) {
      ++prompts;
      if (keepsScreens) promptScreens.push_back(rows(screen));
      if (answers.empty()) {
        ADD_FAILURE() << "the program asked more questions than scripted";
        return Key{Key::Kind::kEnter};
      }
      for (const char c : answers.front()) pending_.push_back(Key::of(c));
      pending_.push_back(Key{Key::Kind::kEnter});
      answers.pop_front();
    }
    const Key key = pending_.front();
    pending_.pop_front();
    return key;
  }

  static std::vector<std::string> rows(const Screen& screen) {
    std::vector<std::string> all;
    for (int row = 1; row <= kScreenRows; ++row) all.push_back(rowText(screen, row));
    return all;
  }

 private:
  int width_;
  std::deque<Key> pending_;
};

// A drive with \ZEBL\DATA, the real host on it wrapped by the test host, and
// a fake display; run() runs the whole program once.
struct FakeMachine {
  explicit FakeMachine(int width = 80) : display(width) { display.speaker = &speaker; }

  int run() {
    host::PosixDos real(drive.root().string());
    test::TestDos dos(real);
    for (const auto& [index, fault] : faultsAt) dos.injectAt(index, fault);
    if (version) dos.setVersion(*version);
    if (largestMemory) dos.setLargestMemory(*largestMemory);
    Machine machine{dos, display, speaker, breaks};
    const int status = mainRoutine(machine);
    log = dos.log();
    currentDirectory = real.currentDirectory();
    return status;
  }

  TempDrive drive;
  FakeDisplay display;
  FakeSpeaker speaker;
  NoBreakGuardian breaks;
  std::vector<std::pair<std::size_t, test::TestDos::Fault>> faultsAt;
  std::optional<host::DosVersion> version;
  std::optional<std::uint16_t> largestMemory;
  // After run():
  std::vector<std::string> log;
  std::string currentDirectory;
};

// A 255-byte record: `text` padded with blanks.
inline std::string record(const std::string& text) {
  std::string bytes = text.substr(0, 255);
  bytes.resize(255, ' ');
  return bytes;
}

}  // namespace autopost::test
