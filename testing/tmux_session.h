#pragma once

// Test support: a command run in a pane of a private tmux server, so that a
// test can type at it and read back what a real terminal shows.
//
//   TmuxSession pane("some command", {.environment = {"TERM=tmux-256color"}});
//   pane.type("y");
//   pane.press("Enter");
//   EXPECT_EQ(pane.exitStatus(), 0);
//
// Every wait polls quickly and gives up after a bounded time; the server is
// killed with the session.

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/scoped_temp_dir.h"

namespace autopost::test {

class TmuxSession {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kPoll{20};
  static constexpr std::chrono::milliseconds kTimeout{5000};

  struct Options {
    int width = 80;
    int height = 25;
    // NAME=value pairs set for the command (TERM, LANG, LC_ALL ...).
    std::vector<std::string> environment;
    // Keep the command's exit status in statusFile() (see exitStatus()).
    bool keepExitStatus = true;
  };

  // Starts a server of its own with one pane running `command` (a shell
  // command line). With keepExitStatus the pane outlives the command, so
  // that its last screen stays in view.
  explicit TmuxSession(const std::string& command) : TmuxSession(command, Options()) {}
  TmuxSession(const std::string& command, Options options)
      : socket_(uniqueName()), directory_("autopost-tmux") {
    std::string line = command;
    if (options.keepExitStatus) {
      // Breaks sent to the pane reach this shell too: a trap keeps it alive
      // (the command still gets the default action) to write the status.
      line = "trap : INT QUIT TSTP; " + command + "\necho \"$?\" > " +
             quote(statusFile() + ".new") + " && mv " + quote(statusFile() + ".new") + " " +
             quote(statusFile()) + "; exec sleep 600";
    }
    std::string env = "exec env -u TMUX";
    for (const std::string& assignment : options.environment) env += " " + quote(assignment);
    const std::string shell = env + " sh -c " + quote(line);
    // The command's working directory is the scratch directory.
    ok_ = tmux("new-session -d -s main -c " + quote(directory()) + " -x " +
                                      std::to_string(options.width) + " -y " +
                                      std::to_string(options.height) + " " + quote(shell))
                                         .first == 0;
    if (ok_) tmux("set-option -g status off");
  }

  ~TmuxSession() {
    tmux("kill-server");
  }

  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool started() const { return ok_; }
  std::string statusFile() const { return directory() + "/status"; }
  // A file of the session's scratch directory, which lives as long as the
  // session; the command starts in it.
  std::string file(const std::string& name) const { return directory() + "/" + name; }
  // The file's contents; empty when it does not exist (yet).
  std::string readFile(const std::string& name) const { return contents(file(name)); }

  // Types `text` as it stands (no key names).
  void type(const std::string& text) { tmux("send-keys -t main -l " + quote(text)); }
  // Sends named keys: "Enter", "Escape", "Left", "C-c", "C-z", "BSpace" ...
  void press(const std::string& keys) { tmux("send-keys -t main " + keys); }

  // The pane's rows as text, trailing blanks dropped; with escapes, with
  // the attribute sequences tmux puts back; joined, with wrapped rows joined.
  std::vector<std::string> capture(bool escapes = false, bool joined = false) {
    const std::string out = tmux(std::string("capture-pane -p -t main") + (escapes ? " -e" : "") +
                                 (joined ? " -J" : ""))
                                .second;
    std::vector<std::string> rows;
    for (std::size_t start = 0; start < out.size();) {
      std::size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      std::string row = out.substr(start, end - start);
      while (!row.empty() && row.back() == ' ') row.pop_back();
      rows.push_back(row);
      start = end + 1;
    }
    return rows;
  }
  std::string row(int number) {  // from 1; empty beyond the captured rows
    const std::vector<std::string> rows = capture();
    return number >= 1 && static_cast<std::size_t>(number) <= rows.size()
               ? rows[static_cast<std::size_t>(number - 1)]
               : std::string();
  }
  std::string screenText() {
    std::string all;
    for (const std::string& r : capture()) all += r + "\n";
    return all;
  }

  // A tmux format of the pane, e.g. "#{alternate_on}", "#{pane_title}".
  std::string format(const std::string& fmt) {
    std::string out = tmux("display-message -p -t main " + quote(fmt)).second;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  // The cursor, counted from 1.
  std::pair<int, int> cursor() {
    const std::string xy = format("#{cursor_y} #{cursor_x}");
    char* end = nullptr;
    const long row = std::strtol(xy.c_str(), &end, 10);
    const long column = std::strtol(end, nullptr, 10);
    return {static_cast<int>(row) + 1, static_cast<int>(column) + 1};
  }
  bool cursorVisible() { return format("#{cursor_flag}") == "1"; }

  void resize(int width, int height) {
    tmux("resize-window -t main -x " + std::to_string(width) + " -y " + std::to_string(height));
  }

  // Polls `done` until it holds or the time is up.
  static bool waitFor(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = kTimeout) {
    const auto end = Clock::now() + timeout;
    for (;;) {
      if (done()) return true;
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(kPoll);
    }
  }
  bool waitForText(const std::string& text, std::chrono::milliseconds timeout = kTimeout) {
    return waitFor([&] { return screenText().find(text) != std::string::npos; }, timeout);
  }

  // The command's exit status as the shell gives it (128 + n for a death
  // by signal n), once it has ended; nothing if it has not within the time.
  std::optional<int> exitStatus(std::chrono::milliseconds timeout = kTimeout) {
    std::optional<int> status;
    waitFor(
        [&] {
          const std::string text = contents(statusFile());
          if (!text.empty()) status = std::atoi(text.c_str());
          return status.has_value();
        },
        timeout);
    // The shell can write the status before tmux has read the command's last
    // bytes from the pane: wait for the screen to settle, so that what a test
    // captures next is the command's last screen.
    if (status) {
      std::string last = screenText();
      int steady = 0;
      waitFor(
          [&] {
            std::string now = screenText();
            steady = now == last ? steady + 1 : 0;
            last = std::move(now);
            return steady >= 2;
          },
          std::chrono::seconds(1));
    }
    return status;
  }

  // Runs a tmux command against this server: exit status and output.
  std::pair<int, std::string> tmux(const std::string& arguments) {
    const std::string command =
        "tmux -L " + quote(socket_) + " -f /dev/null " + arguments + " 2>/dev/null";
    std::pair<int, std::string> result{-1, {}};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      result.second.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    result.first = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  // A word for sh, quoted.
  static std::string quote(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
      if (c == '\'') {
        out += "'\\''";
      } else {
        out += c;
      }
    }
    return out + "'";
  }

  static bool available() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

 private:
  static std::string contents(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        text.append(buffer, n);
      std::fclose(f);
    }
    return text;
  }
  static std::string uniqueName() {
    static std::atomic<int> counter{0};
    return "autopost-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  }
  std::string directory() const { return directory_.path().string(); }

  std::string socket_;
  ScopedTempDir directory_;
  bool ok_ = false;
};

}  // namespace autopost::test
