#include "tty/terminal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tty/cp437.h"
#include "testing/child_mode.h"
#include "testing/tmux_session.h"

// These tests run the test binary itself in a tmux pane, in a helper mode
// (AUTOPOST_TERMINAL_DEMO set): a small console that draws a known screen
// and edits a line from the keyboard, so that what a real terminal shows can
// be compared with the same demo run in memory.

namespace autopost::tty {
namespace {

using test::TmuxSession;

std::string keyName(const Key& key) {
  switch (key.kind) {
    case Key::Kind::kCharacter:
      return std::string(1, key.character);
    case Key::Kind::kBackspace:
      return "{BS}";
    case Key::Kind::kLeft:
      return "{L}";
    case Key::Kind::kEscape:
      return "{E}";
    case Key::Kind::kEnter:
      return "{N}";
    case Key::Kind::kIgnored:
      return "{I}";
  }
  return "{?}";
}

// The helper's console, the same whether on the terminal or in memory.
class Demo {
 public:
  static constexpr int kPromptRow = 10;
  static constexpr int kKeyRow = 12;
  static constexpr int kEndRow = 25;
  static constexpr int kEndColumn = 5;

  Demo(int width, int lines) : screen(width), lines_(lines) {
    put(1, 1, "autopost terminal demo");
    // Every byte value as a cell, control bytes included.
    for (int i = 1; i < 256; ++i) cell(2 + (i - 1) / width, 1 + (i - 1) % width, i);
    // A hostile record: it must neither retitle, recolour, clear nor switch
    // the terminal's screen.
    put(9, 1,
        "\x1b]0;HACKED\x07\x1b[31mred\x1b[2J\x9b"
        "2J\x1bP1$q\x1b\\\x90q\x9c\x1b[?1049h");
    put(kEndRow, 1, "row 25");
    prompt();
  }

  bool done() const { return entered_ == lines_; }

  void onKey(const Key& key) {
    keys_ += keyName(key);
    clearRow(kKeyRow);
    put(kKeyRow, 1, ("keys: " + keys_).substr(0, static_cast<std::size_t>(screen.width())));
    switch (key.kind) {
      case Key::Kind::kCharacter:
        line_ += key.character;
        break;
      case Key::Kind::kBackspace:
      case Key::Kind::kLeft:
        if (!line_.empty()) line_.pop_back();
        break;
      case Key::Kind::kEscape:
        line_.clear();
        break;
      case Key::Kind::kEnter:
        ++entered_;
        // Move the window up, as the console does on a line end at the foot.
        for (int i = 0; i < 3; ++i) screen.scrollWindow();
        put(24, 1, "entered: " + line_);
        line_.clear();
        break;
      case Key::Kind::kIgnored:
        break;
    }
    prompt();
    if (done()) {
      screen.setCursorVisible(false);
      screen.setCursor(kEndRow, kEndColumn);
    }
  }

  Screen screen;

 private:
  void cell(int row, int column, int byte) {
    screen.setCell(row, column, Cell{static_cast<std::uint8_t>(byte)});
  }
  // Clipped to the row, as a 40-column screen cannot hold the longer lines.
  void put(int row, int column, const std::string& text) {
    for (char c : text) {
      if (column > screen.width()) break;
      cell(row, column++, static_cast<unsigned char>(c));
    }
  }
  void clearRow(int row) {
    for (int c = 1; c <= screen.width(); ++c) cell(row, c, ' ');
  }
  void prompt() {
    clearRow(kPromptRow);
    put(kPromptRow, 1, "Type: " + line_);
    screen.setCursor(kPromptRow, 7 + static_cast<int>(line_.size()));
    screen.setCursorVisible(true);
  }

  int lines_;
  int entered_ = 0;
  std::string line_;
  std::string keys_;
};

int envNumber(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value == nullptr ? fallback : std::atoi(value);
}

bool waitForFile(const char* path) {
  return TmuxSession::waitFor([path] { return std::filesystem::exists(path); },
                              std::chrono::seconds(10));
}

// The helper mode. Options: AUTOPOST_DEMO_GO, a file to wait for before the
// terminal is touched (keys typed meanwhile are typeahead);
// AUTOPOST_DEMO_LINES, the lines to read; AUTOPOST_DEMO_PID, a file for the
// process id; AUTOPOST_DEMO_HOLD, a file to wait for with breaks held, before
// the first key; AUTOPOST_DEMO_MESSAGE, a start-up check's message to show
// and end with, the terminal never taken over.
int runDemo() {
  if (const char* pidFile = std::getenv("AUTOPOST_DEMO_PID")) {
    if (FILE* f = std::fopen(pidFile, "w")) {
      std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
      std::fclose(f);
    }
  }
  if (const char* go = std::getenv("AUTOPOST_DEMO_GO")) waitForFile(go);
  try {
    Terminal terminal;
    if (const char* message = std::getenv("AUTOPOST_DEMO_MESSAGE")) {
      terminal.writeMessage(message);
      return 1;
    }
    terminal.takeOver();
    Demo demo(terminal.width(), envNumber("AUTOPOST_DEMO_LINES", 1));
    std::thread([&terminal] { terminal.toneStarted(); }).join();  // as the tone timer does
    if (const char* release = std::getenv("AUTOPOST_DEMO_HOLD")) {
      terminal.holdBreaks();
      terminal.flush(demo.screen);
      waitForFile(release);
      terminal.releaseBreaks();
    }
    while (!demo.done()) demo.onKey(terminal.readKey(demo.screen));
    terminal.restore(demo.screen);
  } catch (const TerminalUnusable& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

// The binary started again as the helper, in a tmux pane.
const test::ChildMode kDemoMode("terminal-demo", [](const std::string&) { return runDemo(); });

// The demo's command line with its options.
std::string demoCommand(const std::vector<std::string>& options = {}) {
  std::string command = "env " + TmuxSession::quote(kDemoMode.variable());
  for (const std::string& option : options) command += " " + TmuxSession::quote(option);
  return command + " " + TmuxSession::quote(test::ChildMode::executable().string());
}

// The rows the pane should show for `screen`, clipped to `columns`.
std::vector<std::string> expectedRows(const Screen& screen, int rows, int columns) {
  std::vector<std::string> out;
  for (int r = 1; r <= std::min(rows, kScreenRows); ++r) {
    std::string row;
    for (int c = 1; c <= std::min(columns, screen.width()); ++c) {
      row += glyph(screen.at(r, c).character, true);
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    out.push_back(row);
  }
  return out;
}

// The demo in memory after `keys`.
Screen modelAfter(const std::vector<Key>& keys, int lines = 1) {
  Demo demo(80, lines);
  for (const Key& key : keys) demo.onKey(key);
  return demo.screen;
}

// The rows after the terminal scrolled them up by one: the end's line end
// on the terminal's last row.
std::vector<std::string> scrolledOnce(std::vector<std::string> rows) {
  rows.erase(rows.begin());
  rows.emplace_back();
  return rows;
}

void expectPaneShows(TmuxSession& pane, const std::vector<std::string>& expected) {
  std::vector<std::string> shown = pane.capture();
  shown.resize(expected.size());
  for (std::size_t r = 0; r < expected.size(); ++r) {
    EXPECT_EQ(shown[r], expected[r]) << "row " << r + 1;
  }
}

void expectPaneShows(TmuxSession& pane, const Screen& screen, int rows = 25, int columns = 80) {
  expectPaneShows(pane, expectedRows(screen, rows, columns));
}

bool paneShows(TmuxSession& pane, const Screen& screen, int rows = 25, int columns = 80) {
  std::vector<std::string> shown = pane.capture();
  const std::vector<std::string> expected = expectedRows(screen, rows, columns);
  shown.resize(expected.size());
  return shown == expected;
}

const std::vector<std::string> kUtf8Tmux = {"TERM=tmux-256color", "LC_ALL=C.UTF-8"};

class TerminalInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  }
};

// The wrapper that keeps the terminal's modes before and after the program.
std::string withModes(const std::string& command) {
  return "stty -g > before; " + command + "\nrc=$?; stty -g > after; (exit $rc)";
}

TEST_F(TerminalInTmux, DrawsTheConsoleAndEditsALineFromTheKeyboard) {
  TmuxSession pane(withModes(demoCommand()),
                   {.environment = {"TERM=xterm-256color", "LC_ALL=C.UTF-8"}});
  ASSERT_TRUE(pane.started());
  const std::string title = pane.format("#{pane_title}");

  const Screen start = modelAfter({});
  ASSERT_TRUE(pane.waitFor([&] { return paneShows(pane, start); }));
  expectPaneShows(pane, start);
  EXPECT_EQ(pane.cursor(), std::make_pair(Demo::kPromptRow, 7));
  EXPECT_TRUE(pane.cursorVisible());
  EXPECT_EQ(pane.format("#{window_bell_flag}"), "1");

  pane.type("abc");
  pane.press("BSpace");
  pane.press("Left");
  pane.type("\x1bOD");  // the Left arrow in application mode
  pane.type("xy");
  pane.press("C-j");  // 10 after the start is no Enter
  pane.press("Escape");
  ASSERT_TRUE(pane.waitForText("{E}"));
  pane.type("ok\xc3\xa9");
  pane.press("Enter");

  ASSERT_EQ(pane.exitStatus(), 0);
  using K = Key::Kind;
  const Screen end =
      modelAfter({Key::of('a'), Key::of('b'), Key::of('c'), Key{K::kBackspace}, Key{K::kLeft},
                  Key{K::kLeft}, Key::of('x'), Key::of('y'), Key{K::kIgnored}, Key{K::kEscape},
                  Key::of('o'), Key::of('k'), Key{K::kIgnored}, Key{K::kEnter}});
  // The console's cursor stood past column 1 of the last row: the start of
  // the next line scrolls the last screen up by one.
  expectPaneShows(pane, scrolledOnce(expectedRows(end, 25, 80)));
  EXPECT_NE(pane.screenText().find("keys: abc{BS}{L}{L}xy{I}{E}ok{I}{N}"), std::string::npos);

  // The last screen stays on the main screen, the cursor on a line of its
  // own, visible again; the record's sequences changed nothing.
  EXPECT_EQ(pane.format("#{alternate_on}"), "0");
  EXPECT_EQ(pane.cursor(), std::make_pair(Demo::kEndRow, 1));
  EXPECT_TRUE(pane.cursorVisible());
  EXPECT_EQ(pane.format("#{pane_title}"), title);
  EXPECT_EQ(pane.capture(true)[7].find("\x1b[31m"), std::string::npos) << "the record recoloured";
  // A normal end leaves the terminal's modes exactly as they were.
  EXPECT_FALSE(pane.readFile("before").empty());
  EXPECT_EQ(pane.readFile("after"), pane.readFile("before"));
}

TEST_F(TerminalInTmux, KeysTypedBeforeTheStartAreTakenInOrder) {
  TmuxSession pane(
      "stty -g > before; " + demoCommand({"AUTOPOST_DEMO_GO=go", "AUTOPOST_DEMO_LINES=2"}),
      {.environment = kUtf8Tmux});
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(TmuxSession::waitFor([&] { return !pane.readFile("before").empty(); }));
  // Typed in cooked mode: the kernel echoes them, and Enter becomes 10.
  pane.type("ab");
  pane.press("Enter");
  pane.type("cd");
  pane.press("Enter");
  ASSERT_TRUE(pane.waitForText("cd"));
  std::fclose(std::fopen(pane.file("go").c_str(), "w"));

  ASSERT_EQ(pane.exitStatus(), 0);
  using K = Key::Kind;
  const Screen end = modelAfter(
      {Key::of('a'), Key::of('b'), Key{K::kEnter}, Key::of('c'), Key::of('d'), Key{K::kEnter}}, 2);
  expectPaneShows(pane, scrolledOnce(expectedRows(end, 25, 80)));
}

TEST_F(TerminalInTmux, ABreakRestoresTheTerminalAndEndsBySigint) {
  TmuxSession pane(withModes(demoCommand()), {.environment = kUtf8Tmux});
  ASSERT_TRUE(pane.started());
  const Screen start = modelAfter({});
  ASSERT_TRUE(pane.waitFor([&] { return paneShows(pane, start); }));
  pane.press("C-c");

  EXPECT_EQ(pane.exitStatus(), 128 + SIGINT);
  EXPECT_EQ(pane.readFile("after"), pane.readFile("before"));
  EXPECT_FALSE(pane.readFile("before").empty());
  // The console's cursor stood after the prompt: the start of the next row.
  expectPaneShows(pane, start);
  EXPECT_EQ(pane.cursor(), std::make_pair(Demo::kPromptRow + 1, 1));
  EXPECT_TRUE(pane.cursorVisible());
}

// Whether `signal` waits, blocked, for the process.
bool pending(pid_t pid, int signal) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return false;
  unsigned long long mask = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "ShdPnd:", 7) == 0 || std::strncmp(line, "SigPnd:", 7) == 0) {
      mask |= std::strtoull(line + 7, nullptr, 16);
    }
  }
  std::fclose(f);
  return (mask >> (signal - 1) & 1) != 0;
}

// Ctrl-C from the keyboard, and the other ending signals as another program
// sends them.
TEST_F(TerminalInTmux, ASignalWhileBreaksAreHeldWaitsForTheRelease) {
  for (const int signal : {SIGINT, SIGQUIT, SIGUSR1, SIGPIPE, SIGRTMIN}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    TmuxSession pane(
        withModes(demoCommand({"AUTOPOST_DEMO_PID=pid", "AUTOPOST_DEMO_HOLD=release"})),
        {.environment = kUtf8Tmux});
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.waitFor([&] { return paneShows(pane, modelAfter({})); }));
    const pid_t pid = std::atoi(pane.readFile("pid").c_str());
    ASSERT_GT(pid, 0);
    if (signal == SIGINT) {
      pane.press("C-c");
    } else {
      ASSERT_EQ(::kill(pid, signal), 0);
    }
    ASSERT_TRUE(TmuxSession::waitFor([&] { return pending(pid, signal); }));
    // A process on its way out may still show the signal pending: the shell
    // has not seen it end a moment later.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(pane.readFile("after"), "") << "ended while breaks were held";

    std::fclose(std::fopen(pane.file("release").c_str(), "w"));
    EXPECT_EQ(pane.exitStatus(), 128 + signal);
    EXPECT_EQ(pane.readFile("after"), pane.readFile("before"));
  }
}

// Each signal whose default would end the program, faults included: the
// terminal's modes and cursor back first, then the end by that signal.
TEST_F(TerminalInTmux, OtherEndingSignalsRestoreTheTerminalToo) {
  for (const int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGUSR1, SIGUSR2, SIGPIPE,
                           SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPWR, SIGSYS,
                           SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    TmuxSession pane(withModes(demoCommand({"AUTOPOST_DEMO_PID=pid"})), {.environment = kUtf8Tmux});
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.waitFor([&] { return paneShows(pane, modelAfter({})); }));
    const pid_t pid = std::atoi(pane.readFile("pid").c_str());
    ASSERT_GT(pid, 0);
    ::kill(pid, signal);

    EXPECT_EQ(pane.exitStatus(), 128 + signal);
    EXPECT_EQ(pane.readFile("after"), pane.readFile("before"));
    EXPECT_TRUE(pane.cursorVisible());
  }
}

TEST_F(TerminalInTmux, SuspendsAndRedrawsOnResume) {
  TmuxSession pane("exec bash --norc --noprofile -i",
                   {.environment = {"TERM=tmux-256color", "LC_ALL=C.UTF-8", "PS1=PROMPT$ "},
                    .keepExitStatus = false});
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitForText("PROMPT$"));
  pane.type(demoCommand());
  pane.press("Enter");
  const Screen start = modelAfter({});
  ASSERT_TRUE(pane.waitFor([&] { return paneShows(pane, start); }));
  pane.type("a");
  ASSERT_TRUE(pane.waitForText("keys: a"));

  pane.press("C-z");
  ASSERT_TRUE(pane.waitForText("Stopped"));
  EXPECT_TRUE(pane.cursorVisible());
  pane.type("echo SHELL-WROTE-THIS");
  pane.press("Enter");
  pane.type("fg");
  pane.press("Enter");
  const Screen typed = modelAfter({Key::of('a')});
  ASSERT_TRUE(pane.waitFor([&] { return paneShows(pane, typed); }));
  EXPECT_EQ(pane.screenText().find("SHELL-WROTE-THIS"), std::string::npos);
  EXPECT_EQ(pane.format("#{alternate_on}"), "0");

  // The shell gives the prompt back on a line of its own once it ends.
  pane.press("Enter");
  ASSERT_TRUE(pane.waitFor([&] { return pane.row(25) == "PROMPT$" && pane.row(24) == "row 25"; }))
      << pane.screenText();
  pane.type("echo \"rc=$?\"");
  pane.press("Enter");
  EXPECT_TRUE(pane.waitForText("rc=0"));
}

// Whether the process is stopped.
bool stopped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t end = line.rfind(')');
  return end != std::string::npos && line.compare(end + 1, 3, " T ") == 0;
}

// Keys typed before a Ctrl-Z are still queued after fg: neither the suspend
// nor the resume flushes the terminal's input. The demo holds its breaks
// before its first key, so the keys and the Ctrl-Z wait; a shell with job
// control that reads nothing from the terminal meanwhile takes the stop and
// gives the fg.
TEST_F(TerminalInTmux, KeysTypedBeforeASuspendAreThereAfterTheResume) {
  const std::string script =
      "set -m; " + demoCommand({"AUTOPOST_DEMO_PID=pid", "AUTOPOST_DEMO_HOLD=release"}) +
      "; while [ ! -e resume ]; do sleep 0.05; done; fg";
  TmuxSession pane("bash -c " + TmuxSession::quote(script), {.environment = kUtf8Tmux});
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitFor([&] { return paneShows(pane, modelAfter({})); }));
  const pid_t pid = std::atoi(pane.readFile("pid").c_str());
  ASSERT_GT(pid, 0);
  pane.type("xy");
  pane.press("C-z");
  ASSERT_TRUE(TmuxSession::waitFor([&] { return pending(pid, SIGTSTP); }));
  std::fclose(std::fopen(pane.file("release").c_str(), "w"));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return stopped(pid); }));

  std::fclose(std::fopen(pane.file("resume").c_str(), "w"));
  ASSERT_TRUE(pane.waitForText("keys: xy")) << pane.screenText();
  pane.press("Enter");
  EXPECT_EQ(pane.exitStatus(), 0);
  EXPECT_TRUE(pane.waitForText("keys: xy{N}")) << pane.screenText();
}

TEST_F(TerminalInTmux, AResizeRedrawsWhatFits) {
  TmuxSession pane(demoCommand(), {.environment = kUtf8Tmux});
  ASSERT_TRUE(pane.started());
  const Screen start = modelAfter({});
  ASSERT_TRUE(pane.waitFor([&] { return paneShows(pane, start); }));

  pane.resize(50, 26);
  EXPECT_TRUE(pane.waitFor([&] { return paneShows(pane, start, 26, 50); }));
  expectPaneShows(pane, start, 26, 50);

  // The width of the console stays 80: back at 80 columns all of it shows.
  pane.resize(80, 25);
  pane.type("q");
  const Screen typed = modelAfter({Key::of('q')});
  EXPECT_TRUE(pane.waitFor([&] { return paneShows(pane, typed); }));
  expectPaneShows(pane, typed);
  pane.press("Enter");
  EXPECT_EQ(pane.exitStatus(), 0);
}

TEST_F(TerminalInTmux, OnA24RowTerminalRow25IsNotDrawn) {
  TmuxSession pane(demoCommand(), {.height = 24, .environment = kUtf8Tmux});
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitFor([&] { return paneShows(pane, modelAfter({}), 24); }));
  pane.type("z");
  pane.press("Enter");
  ASSERT_EQ(pane.exitStatus(), 0);
  expectPaneShows(pane, scrolledOnce(expectedRows(
                            modelAfter({Key::of('z'), Key{Key::Kind::kEnter}}), 24, 80)));
  EXPECT_EQ(pane.screenText().find("row 25"), std::string::npos);
  // The console's cursor stood on row 25, clamped to the last row, past
  // column 1: the terminal scrolled.
  EXPECT_EQ(pane.cursor(), std::make_pair(24, 1));
}

TEST_F(TerminalInTmux, FortyColumnsBelowEighty) {
  TmuxSession pane(demoCommand(), {.width = 79, .environment = kUtf8Tmux});
  ASSERT_TRUE(pane.started());
  Demo demo(40, 1);
  EXPECT_TRUE(pane.waitFor([&] { return paneShows(pane, demo.screen, 25, 79); }));
  expectPaneShows(pane, demo.screen, 25, 79);
  pane.press("Enter");
  EXPECT_EQ(pane.exitStatus(), 0);
}

TEST_F(TerminalInTmux, OutsideUtf8OnlyAsciiIsShown) {
  TmuxSession pane(demoCommand(), {.environment = {"TERM=tmux-256color", "LC_ALL=C"}});
  ASSERT_TRUE(pane.started());
  const Screen start = modelAfter({});
  std::vector<std::string> expected;
  for (int r = 1; r <= kScreenRows; ++r) {
    std::string row;
    for (int c = 1; c <= 80; ++c) row += glyph(start.at(r, c).character, false);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    expected.push_back(row);
  }
  EXPECT_TRUE(pane.waitFor([&] {
    std::vector<std::string> shown = pane.capture();
    shown.resize(expected.size());
    return shown == expected;
  })) << pane.screenText();
  pane.press("Enter");
  EXPECT_EQ(pane.exitStatus(), 0);
}

TEST_F(TerminalInTmux, AnUnusableTerminalIsToldAndLeftAlone) {
  struct Case {
    const char* what;
    int width;
    int height;
    const char* term;
    const char* message;
  } const cases[] = {
      {"no cursor addressing", 80, 25, "TERM=dumb",
       "autopost-review: the terminal cannot address the cursor"},
      {"unknown terminal", 80, 25, "TERM=no-such-terminal",
       "autopost-review: the terminal cannot address the cursor"},
      {"too few rows", 80, 23, "TERM=tmux-256color",
       "autopost-review: the terminal needs at least 40 columns and 24 rows"},
      {"too few columns", 39, 30, "TERM=tmux-256color",
       "autopost-review: the terminal needs at least 40 columns and 24 rows"},
  };
  for (const Case& c : cases) {
    TmuxSession pane(
        withModes("printf 'before '; " + demoCommand()),
        {.width = c.width, .height = c.height, .environment = {c.term, "LC_ALL=C.UTF-8"}});
    ASSERT_TRUE(pane.started()) << c.what;
    EXPECT_EQ(pane.exitStatus(), 1) << c.what;
    std::string text;
    for (const std::string& row : pane.capture(false, true)) text += row + "\n";
    // Nothing drawn, nothing cleared: the message follows what stood there.
    EXPECT_EQ(text.rfind(std::string("before ") + c.message + "\n", 0), 0u) << c.what << ":\n"
                                                                            << text;
    EXPECT_EQ(pane.readFile("after"), pane.readFile("before")) << c.what;
  }
}

// A start-up check's message is written where the cursor stands, with no
// line end of its own; the shell's prompt must still begin on a fresh line.
TEST_F(TerminalInTmux, TheShellsPromptDoesNotJoinAStartupMessage) {
  TmuxSession pane(withModes("printf 'before '; " +
                             demoCommand({"AUTOPOST_DEMO_MESSAGE=Program too big to fit in memory"}) +
                             "; s=$?; printf 'PROMPT>'; (exit $s)"),
                   {.environment = kUtf8Tmux});
  ASSERT_TRUE(pane.started());
  EXPECT_EQ(pane.exitStatus(), 1);
  const std::vector<std::string> rows = pane.capture(false, true);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0], "before Program too big to fit in memory") << pane.screenText();
  EXPECT_EQ(rows[1], "PROMPT>") << pane.screenText();
  EXPECT_EQ(pane.readFile("after"), pane.readFile("before"));
}

TEST(Terminal, WithoutAControllingTerminal) {
  const std::string command =
      "setsid -w " + demoCommand() + " </dev/null 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(out, "autopost-review: no terminal: No such device or address\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

}  // namespace
}  // namespace autopost::tty
