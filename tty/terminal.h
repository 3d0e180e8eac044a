#pragma once

#include <pthread.h>
#include <termios.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/machine.h"
#include "tty/key_decoder.h"
#include "tty/screen_renderer.h"
#include "host/unique_fd.h"

namespace autopost::tty {

// Why the console cannot stand on the terminal. what() is the whole line to
// print on standard error (without its newline); the program then ends with
// status 1, having touched nothing.
class TerminalUnusable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The console's display, keyboard and bell on the controlling terminal, and
// the guardian of its breaks.
//
// Three steps, so that a failed check touches nothing: the constructor opens
// the terminal and checks it (no mode change, no output); writeMessage()
// may then print a line at the terminal's cursor; takeOver() installs the
// signal handlers and raw mode. From then on every end of the process -
// restore(), the destructor, a break or fatal signal - puts the terminal's
// modes, cursor and colours back and leaves the last screen on the main
// screen with the cursor at the console's cursor, or at the start of the
// next line when that is not in column 1.
//
// At most one Terminal is taken over at a time: the signal handlers reach it
// through a single static pointer, the one piece of global state of the
// terminal layer.
class Terminal final : public Display, public Speaker, public BreakGuardian {
 public:
  // Opens `path` (the controlling terminal) and checks it.
  // Throws TerminalUnusable: no terminal, fewer than 40 columns or 24 rows,
  // or no cursor addressing in its terminfo entry.
  explicit Terminal(const char* path = "/dev/tty");
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The console's width W: 80 on a terminal of at least 80 columns, else 40.
  int width() const override { return width_; }

  // Writes `text` at the terminal's cursor as glyphs, in whatever mode the
  // terminal is (for the messages of the start-up checks). Control bytes
  // show as their pictures; no line end is added, but the program's end
  // begins a fresh line after it.
  void writeMessage(std::string_view text) override;

  // Installs the signal handlers, then raw mode (signals kept, nothing typed
  // ahead lost), and clears the rows the console uses.
  // REQUIRES: no other Terminal is taken over.
  void takeOver() override;

  // The next key; draws `screen` first unless keys are already waiting.
  Key readKey(Screen& screen) override;
  // Brings the terminal up to date with `screen`.
  void flush(Screen& screen) override;
  // The final flush of `screen`, then the terminal's modes, cursor and
  // colours as they were before takeOver(), the cursor on a line of its own.
  // Nothing when not taken over.
  void restore(Screen& screen) override;

  // The bell, once as each tone starts; called from the tone timer's thread.
  void toneStarted() override;
  void silence() override {}

  // Defer breaks (SIGINT, every other signal that would end the program
  // except a fault, and SIGTSTP) in the calling thread until the matching
  // releaseBreaks(); one that came meanwhile is acted on then. Nests.
  void holdBreaks() override;
  void releaseBreaks() override;

 private:
  // What a signal handler writes: fixed bytes, prepared ahead, swapped in
  // whole so that a handler never sees half of an update.
  struct RestoreBytes {
    std::array<char, 128> bytes{};
    std::size_t length = 0;
  };

  static void onSignal(int signal);
  static struct sigaction installHandler(int signal);  // returns the action it replaced

  void checkEvents();
  static bool breakPending();  // one of the held breaks came meanwhile
  bool inputWaiting() const;
  void writeAll(std::string_view bytes);       // REQUIRES: writeMutex_ held
  void writeScreen(const std::string& bytes);  // signals held, under the mutex
  void prepareRestoreBytes();
  void restoreFromSignal() const;  // async-signal-safe
  void wake() const;               // async-signal-safe
  void leave();                    // modes, cursor and handlers back, without a flush

  host::UniqueFd tty_;
  termios saved_{};
  termios raw_{};
  int width_ = 80;
  bool utf8_ = false;
  std::optional<ScreenRenderer> renderer_;  // set once the checks have passed
  KeyDecoder decoder_;
  Screen* lastScreen_ = nullptr;  // the console's, as last drawn or read against
  bool unreadKeysPossible_ = true;  // see readKey()

  bool takenOver_ = false;
  bool messageShown_ = false;  // by writeMessage(), which ends no line
  pthread_t owner_{};  // the thread that took over; breaks are handled there
  host::UniqueFd wakeRead_;
  host::UniqueFd wakeWrite_;
  std::vector<std::pair<int, struct sigaction>> previousActions_;  // as takeOver() found them
  std::string restorePrefix_;  // the attributes and cursor put back, expanded once
  std::array<RestoreBytes, 2> restoreBytes_{};
  std::atomic<int> restoreIndex_{0};
  std::atomic<bool> resized_{false};
  std::atomic<bool> resumed_{false};
  int breaksHeld_ = 0;
  sigset_t maskBeforeHold_{};

  std::mutex writeMutex_;  // the flush and the bell write from different threads

  static std::atomic<Terminal*> active_;
};

}  // namespace autopost::tty
