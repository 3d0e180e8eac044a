// The program as an operator meets it: the built binary in a real terminal
// (a private tmux server), typed at, its screen and files read back.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/scoped_temp_dir.h"
#include "testing/strace.h"
#include "testing/temp_drive.h"
#include "testing/tmux_session.h"

namespace autopost {
namespace {

using test::TempDrive;
using test::TmuxSession;

std::string record(const std::string& text) {
  std::string bytes = text.substr(0, 255);
  bytes.resize(255, ' ');
  return bytes;
}

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

const std::string kFirst = record("FIRST RECORD      " + std::string(79, 'b') +
                                  std::string(79, 'c') + std::string(79, 'd'));
const std::string kSecond = record("SECOND RECORD");
const std::string kThird = record("THIRD RECORD");

// The program on a scratch board in a pane of its own.
class Review {
 public:
  // `before` is a shell command line put before the program's name (a
  // command ending in ";", or a wrapper such as strace); `after` runs after
  // it. The pane's status is still the program's.
  explicit Review(const TempDrive& drive, const std::string& before = "",
                  const std::string& after = "", TmuxSession::Options options = {})
      : pane_(command(drive, before, after), withDefaults(std::move(options))) {}

  TmuxSession& pane() { return pane_; }

  // Waits for the n-th question to be on the screen with the cursor after it.
  bool waitForQuestion(int count = 1) {
    return TmuxSession::waitFor([&] {
      int seen = 0;
      for (const std::string& row : pane_.capture()) {
        if (row.rfind("Do you want to delete this autopost (Y or N)?", 0) == 0) ++seen;
      }
      return seen >= count && pane_.cursorVisible();
    });
  }
  void answer(const std::string& text) {
    pane_.type(text);
    pane_.press("Enter");
  }

 private:
  static std::string command(const TempDrive& drive, const std::string& before,
                             const std::string& after) {
    const std::string root = TmuxSession::quote(drive.root().string());
    return "cd " + root + "; export ZEBL_DRIVE=" + root + "; " + before + " " + AUTOPOST_BINARY +
           "; s=$?; " + after + " (exit $s)";
  }
  static TmuxSession::Options withDefaults(TmuxSession::Options options) {
    if (options.environment.empty()) options.environment = {"TERM=tmux-256color", "LANG=C.UTF-8"};
    return options;
  }

  TmuxSession pane_;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  }
  TempDrive drive;
};

TEST_F(EndToEnd, ReviewKeepsAndDeletesAndLeavesTheLastScreen) {
  drive.write("AUTOPOST.MSG", kFirst + kSecond + kThird);
  Review review(drive);
  ASSERT_TRUE(review.waitForQuestion(1)) << review.pane().screenText();

  const std::vector<std::string> rows = review.pane().capture();
  ASSERT_GE(rows.size(), 10U);
  EXPECT_EQ(rows[0], "Autopost Review 1.0 - ZEBL board utility");
  EXPECT_EQ(rows[1], "");
  EXPECT_EQ(rows[2], "");
  EXPECT_EQ(rows[3], "FIRST RECORD");
  EXPECT_EQ(rows[4], std::string(79, 'b'));
  EXPECT_EQ(rows[5], std::string(79, 'c'));
  EXPECT_EQ(rows[6], std::string(79, 'd'));
  EXPECT_EQ(rows[7], "");
  EXPECT_EQ(rows[8], "");
  EXPECT_EQ(rows[9], "Do you want to delete this autopost (Y or N)?");
  EXPECT_EQ(review.pane().cursor(), std::make_pair(10, 48));

  review.answer("n");
  ASSERT_TRUE(review.waitForQuestion(2));
  review.answer("y");
  ASSERT_TRUE(review.waitForQuestion(3));
  review.answer("");
  EXPECT_EQ(review.pane().exitStatus(), 0);

  EXPECT_EQ(drive.read("AUTOPOST.MSG"), kFirst + kThird);
  EXPECT_EQ(drive.read("BACKUP.MSG"), kFirst + kSecond + kThird);
  EXPECT_FALSE(drive.exists("TEMP.MSG"));
  // The last screen stays on the main screen, the cursor where the program's stood.
  EXPECT_EQ(review.pane().format("#{alternate_on}"), "0");
  EXPECT_TRUE(review.pane().cursorVisible());
  const auto cursor = review.pane().cursor();
  EXPECT_EQ(cursor.second, 1);
  EXPECT_EQ(review.pane().row(cursor.first - 1), "Do you want to delete this autopost (Y or N)?");
}

TEST_F(EndToEnd, TwoRunsInARowKeepEveryRecord) {
  const std::string original = kFirst + kSecond;
  drive.write("AUTOPOST.MSG", original);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    Review review(drive);
    ASSERT_TRUE(review.waitForQuestion(1));
    review.answer("n");
    ASSERT_TRUE(review.waitForQuestion(2));
    review.answer("no");
    EXPECT_EQ(review.pane().exitStatus(), 0);
    EXPECT_EQ(drive.read("AUTOPOST.MSG"), original);
    EXPECT_EQ(drive.read("BACKUP.MSG"), original);
  }
}

TEST_F(EndToEnd, FailuresBeforeTheRotationReportAndExitWithTheNumber) {
  struct Row {
    const char* situation;
    std::optional<std::string> autopost;
    bool readOnlyTemp;
    int answers;
    int status;
    const char* report;
    std::optional<std::string> tempAfter;
  };
  const Row rows[] = {
      {"missing AUTOPOST.MSG", std::nullopt, false, 0, 53, "Error 53  at pgm-ctr: 8", std::nullopt},
      {"empty AUTOPOST.MSG", std::string(), false, 0, 62, "Error 62  at pgm-ctr: 10",
       std::string()},
      {"trailing piece", kFirst + "piece", false, 1, 62, "Error 62  at pgm-ctr: 10", kFirst},
      {"record starting with 1Ah", "\x1A" + kFirst, false, 0, 62, "Error 62  at pgm-ctr: 10",
       std::string()},
      {"read-only TEMP.MSG", kFirst, true, 0, 75, "Error 75  at pgm-ctr: 9", "stale"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.situation);
    TempDrive board;
    if (row.autopost) board.write("AUTOPOST.MSG", *row.autopost);
    if (row.readOnlyTemp) {
      board.write("TEMP.MSG", "stale");
      board.makeReadOnly("TEMP.MSG");
    }
    Review review(board);
    for (int i = 1; i <= row.answers; ++i) {
      ASSERT_TRUE(review.waitForQuestion(i));
      review.answer("n");
    }
    EXPECT_EQ(review.pane().exitStatus(), row.status);
    EXPECT_TRUE(review.pane().waitForText(row.report)) << review.pane().screenText();
    EXPECT_EQ(board.read("TEMP.MSG"), row.tempAfter);
    EXPECT_EQ(board.read("AUTOPOST.MSG"), row.autopost);
    EXPECT_FALSE(board.exists("BACKUP.MSG"));
  }
}

TEST_F(EndToEnd, MissingDataDirectoryReportsRightAfterTheEmptyRows) {
  std::filesystem::remove_all(drive.data());
  Review review(drive);
  EXPECT_EQ(review.pane().exitStatus(), 76);
  EXPECT_EQ(review.pane().row(1), "Autopost Review 1.0 - ZEBL board utility");
  EXPECT_EQ(review.pane().row(4), "");
  EXPECT_EQ(review.pane().row(5), "Error 76  at pgm-ctr: 6");
  // The report has no line end of its own; the end gives the cursor a line
  // of its own for the shell's prompt.
  EXPECT_EQ(review.pane().cursor(), std::make_pair(6, 1));
  EXPECT_TRUE(std::filesystem::is_directory(drive.root() / "ZEBL"));
}

// Whatever the end, the shell's prompt (here what the pane's shell prints
// next) begins a line of its own, below the last screen's text, and the
// terminal's modes are as they were.
TEST_F(EndToEnd, TheShellsPromptBeginsOnALineOfItsOwn) {
  struct Row {
    const char* end;
    std::optional<std::string> autopost;
    const char* typed;  // at the first question; nothing: no question
    const char* key;
    int status;
    const char* lastRow;  // the row above the prompt
  } const rows[] = {
      {"a report", std::nullopt, nullptr, nullptr, 53, "Error 53  at pgm-ctr: 8"},
      {"normal", kSecond, "n", "Enter", 0, "Do you want to delete this autopost (Y or N)?  n"},
      {"a break", kSecond, "ye", "C-c", 130, "Do you want to delete this autopost (Y or N)?  ye"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.end);
    TempDrive board;
    if (row.autopost) board.write("AUTOPOST.MSG", *row.autopost);
    const std::string modes = board.root().string() + "/stty-";
    Review review(board, "stty -g >" + modes + "before;",
                  "stty -g >" + modes + "after; printf 'PROMPT>';");
    if (row.typed != nullptr) {
      ASSERT_TRUE(review.waitForQuestion(1));
      review.pane().type(row.typed);
      review.pane().press(row.key);
    }
    EXPECT_EQ(review.pane().exitStatus(), row.status);
    // The status file can be written before tmux has drawn the shell's last
    // bytes.
    review.pane().waitForText("PROMPT>");
    const std::vector<std::string> shown = review.pane().capture();
    const auto prompt = std::find_if(shown.begin(), shown.end(), [](const std::string& text) {
      return text.find("PROMPT>") != std::string::npos;
    });
    ASSERT_NE(prompt, shown.end()) << review.pane().screenText();
    EXPECT_EQ(*prompt, "PROMPT>") << review.pane().screenText();
    ASSERT_NE(prompt, shown.begin());
    EXPECT_EQ(*(prompt - 1), row.lastRow) << review.pane().screenText();
    EXPECT_FALSE(firstLine(modes + "before").empty());
    EXPECT_EQ(firstLine(modes + "after"), firstLine(modes + "before"));
  }
}

TEST_F(EndToEnd, RedirectedOutputStaysEmptyAndTheScreenIsTheSame) {
  drive.write("AUTOPOST.MSG", kFirst);
  const std::string out = drive.root().string() + "/out";
  Review review(drive, "exec >" + out + " 2>&1;");
  ASSERT_TRUE(review.waitForQuestion(1)) << review.pane().screenText();
  EXPECT_EQ(review.pane().row(1), "Autopost Review 1.0 - ZEBL board utility");
  EXPECT_EQ(review.pane().row(4), "FIRST RECORD");
  review.answer("n");
  EXPECT_EQ(review.pane().exitStatus(), 0);
  EXPECT_EQ(std::filesystem::file_size(out), 0U);
  EXPECT_EQ(drive.read("AUTOPOST.MSG"), kFirst);
}

TEST_F(EndToEnd, SecondReviewOfTheSameBoardStopsAtTheLock) {
  drive.write("AUTOPOST.MSG", kFirst + kSecond);
  Review first(drive);
  ASSERT_TRUE(first.waitForQuestion(1));
  {
    Review second(drive);
    EXPECT_EQ(second.pane().exitStatus(), 75);
    EXPECT_TRUE(second.pane().waitForText("Error 75  at pgm-ctr: 7"));
  }
  EXPECT_EQ(drive.read("TEMP.MSG"), std::string()) << "the second review touched TEMP.MSG";
  first.answer("y");
  ASSERT_TRUE(first.waitForQuestion(2));
  first.answer("n");
  EXPECT_EQ(first.pane().exitStatus(), 0);
  EXPECT_EQ(drive.read("AUTOPOST.MSG"), kSecond);
  EXPECT_EQ(drive.read("BACKUP.MSG"), kFirst + kSecond);
}

TEST_F(EndToEnd, CtrlCAtThePromptRestoresTheTerminalAndTouchesNoMessageFile) {
  drive.write("AUTOPOST.MSG", kFirst + kSecond);
  const std::string before = drive.root().string() + "/stty-before";
  const std::string after = drive.root().string() + "/stty-after";
  Review review(drive, "stty -g >" + before + ";", "stty -g >" + after + ";");
  ASSERT_TRUE(review.waitForQuestion(1));
  review.answer("y");
  ASSERT_TRUE(review.waitForQuestion(2));
  review.pane().type("ye");
  review.pane().press("C-c");
  EXPECT_EQ(review.pane().exitStatus(), 130);
  EXPECT_EQ(drive.read("AUTOPOST.MSG"), kFirst + kSecond);
  EXPECT_FALSE(drive.exists("BACKUP.MSG"));
  EXPECT_EQ(drive.read("TEMP.MSG"), std::string()) << "the deleted first record was kept";
  EXPECT_EQ(review.pane().format("#{alternate_on}"), "0");
  EXPECT_TRUE(review.pane().cursorVisible());
  EXPECT_FALSE(firstLine(before).empty());
  EXPECT_EQ(firstLine(after), firstLine(before));
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The pane closed under the program: the terminal hangs up, its reads give
// no more bytes, and the program ends as a hangup ends it, the files as they
// stand. The shell around it outlives the hangup to tell the status.
TEST_F(EndToEnd, AHangupOfTheTerminalEndsTheProgramAsSighup) {
  drive.write("AUTOPOST.MSG", kFirst + kSecond);
  const std::string status = drive.root().string() + "/status-after-hangup";
  const std::string pidFile = drive.root().string() + "/pid";
  // The program's own process id, so that one that outlives the hangup (a
  // fault) is ended here rather than left spinning.
  Review review(drive,
                "trap : HUP; sh -c 'echo $$ >" + pidFile + "; exec \"$0\"'",
                "echo $s >" + status + ";", {.environment = {}, .keepExitStatus = false});
  ASSERT_TRUE(review.waitForQuestion(1));
  review.answer("n");
  ASSERT_TRUE(review.waitForQuestion(2));
  review.pane().tmux("kill-pane -t main");

  const bool ended = TmuxSession::waitFor([&] { return !firstLine(status).empty(); });
  if (const pid_t pid = std::atoi(firstLine(pidFile).c_str()); !ended && pid > 0) {
    ::kill(pid, SIGKILL);
  }
  ASSERT_TRUE(ended) << "the program outlived the hangup";
  EXPECT_EQ(firstLine(status), std::to_string(128 + SIGHUP));
  EXPECT_EQ(drive.read("AUTOPOST.MSG"), kFirst + kSecond);
  EXPECT_EQ(drive.read("TEMP.MSG"), kFirst) << "the kept first record is in the work file";
  EXPECT_FALSE(drive.exists("BACKUP.MSG"));
}

// A break or another ending signal during the rotation waits until the
// rotation is done: each rename is slowed down under strace, and the signal
// comes while the first one is under way. Both answers are typed ahead, so
// the program never waited on the second record's screen: it must still be
// the last screen left in view.
TEST_F(EndToEnd, ASignalDuringTheRotationTakesEffectWhenItIsDone) {
  if (const std::string why = test::whyStraceCannotTrace(); !why.empty()) GTEST_SKIP() << why;
  for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGPIPE}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    TempDrive board;
    board.write("AUTOPOST.MSG", kFirst + kSecond);
    board.write("BACKUP.MSG", "old backup");
    const std::string trace = board.root().string() + "/trace";
    const std::string modes = board.root().string() + "/stty-";
    Review review(board,
                  "stty -g >" + modes + "before; strace -f -E " +
                      TmuxSession::quote(test::sanitizerOptionsUnderTrace()) + " -o " + trace +
                      " -e trace=renameat2 -e inject=renameat2:delay_enter=300000",
                  "stty -g >" + modes + "after;");
    ASSERT_TRUE(review.waitForQuestion(1));
    review.pane().press("y Enter n Enter");
    ASSERT_TRUE(TmuxSession::waitFor(
        [&] { return fileText(trace).find("renameat2(") != std::string::npos; }))
        << "no rename";
    const int pid = std::atoi(fileText(trace).c_str());  // strace -f starts each line with it
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, signal), 0);

    EXPECT_EQ(review.pane().exitStatus(), 128 + signal);
    const std::vector<std::string> shown = review.pane().capture();
    ASSERT_GE(shown.size(), 17U);
    EXPECT_EQ(shown[10], "SECOND RECORD") << review.pane().screenText();
    EXPECT_EQ(shown[16], "Do you want to delete this autopost (Y or N)?  n");
    EXPECT_EQ(board.read("AUTOPOST.MSG"), kSecond);
    EXPECT_EQ(board.read("BACKUP.MSG"), kFirst + kSecond);
    EXPECT_FALSE(board.exists("TEMP.MSG"));
    EXPECT_FALSE(firstLine(modes + "before").empty());
    EXPECT_EQ(firstLine(modes + "after"), firstLine(modes + "before"));
  }
}

// Each tone lasts about a quarter of a second and 32 wait in the queue: a
// record of bells keeps the program busy for many seconds, and the screen
// must not wait with it.
TEST_F(EndToEnd, ARecordOfBellsShowsAtOnceWhileItsTonesQueue) {
  drive.write("AUTOPOST.MSG", record("SHOWN AT ONCE" + std::string(100, '\a')) + kSecond);
  const std::string modes = drive.root().string() + "/stty-";
  Review review(drive, "stty -g >" + modes + "before;", "stty -g >" + modes + "after;");
  ASSERT_TRUE(review.pane().waitForText("SHOWN AT ONCE", std::chrono::seconds(3)))
      << review.pane().screenText();
  EXPECT_EQ(review.pane().screenText().find("Do you want"), std::string::npos)
      << "the tones were not queued yet";
  review.pane().press("C-c");
  EXPECT_EQ(review.pane().exitStatus(), 128 + SIGINT);
  EXPECT_EQ(firstLine(modes + "after"), firstLine(modes + "before"));
  EXPECT_FALSE(drive.exists("BACKUP.MSG"));
}

TEST_F(EndToEnd, AFatalReportShowsWhileTheLastTonesRing) {
  drive.write("AUTOPOST.MSG", record("RINGS" + std::string(20, '\a')) + "piece");
  Review review(drive);
  ASSERT_TRUE(review.waitForQuestion(1));
  review.answer("n");
  // The 20 tones take about five seconds.
  EXPECT_TRUE(review.pane().waitForText("Error 62  at pgm-ctr: 10", std::chrono::seconds(2)))
      << review.pane().screenText();
  EXPECT_EQ(review.pane().readFile("status"), "") << "ended before the tones did";
  EXPECT_EQ(review.pane().exitStatus(std::chrono::seconds(10)), 62);
}

// With ZEBL_DRIVE unset the drive is the host's root. Shown in a private
// mount namespace (root only) whose root is a scratch tmpfs holding this
// board's ZEBL, and the system's /usr, /etc, /dev and /proc for the program
// to run: the machine's own /ZEBL is never touched.
TEST_F(EndToEnd, WithoutZeblDriveTheDriveIsTheRootInAPrivateMountNamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
  drive.write("AUTOPOST.MSG", kFirst + kSecond);
  drive.write("BACKUP.MSG", "old backup");
  const std::filesystem::path newRoot = drive.root() / "namespace-root";
  std::filesystem::create_directory(newRoot);
  const std::string hostNamespace = std::filesystem::read_symlink("/proc/self/ns/mnt").string();
  const std::string binaryDirectory = std::filesystem::path(AUTOPOST_BINARY).parent_path().string();
  const auto q = [](const std::string& word) { return TmuxSession::quote(word); };
  // Run as "sh -ec SCRIPT sh PROGRAM": mounts only ever made in the new
  // namespace (the first line stops the script anywhere else), the system's
  // own directories read-only, and the program started in the new root, in
  // its /ZEBL (not the drive).
  const std::string script =
      "[ \"$(readlink /proc/self/ns/mnt)\" != " + q(hostNamespace) + " ]\n"
      "new=" + q(newRoot.string()) + "\n"
      "mount -t tmpfs -o mode=0755 autopost-root \"$new\"\n"
      "for d in usr etc; do mkdir \"$new/$d\"; mount --rbind \"/$d\" \"$new/$d\";"
      " mount -o remount,bind,ro \"$new/$d\"; done\n"
      "for d in dev proc; do mkdir \"$new/$d\"; mount --rbind \"/$d\" \"$new/$d\"; done\n"
      "for d in bin sbin lib lib32 lib64 libx32; do\n"
      "  if [ -L \"/$d\" ]; then ln -s \"$(readlink \"/$d\")\" \"$new/$d\";\n"
      "  elif [ -d \"/$d\" ]; then mkdir \"$new/$d\"; mount --rbind \"/$d\" \"$new/$d\"; fi\n"
      "done\n"
      "mkdir \"$new/ZEBL\"; mount --bind " + q((drive.root() / "ZEBL").string()) + " \"$new/ZEBL\"\n"
      "mkdir -p \"$new\"" + q(binaryDirectory) + "; mount --bind " + q(binaryDirectory) + " \"$new\"" +
      q(binaryDirectory) + "\n"
      "cd /\n"
      "exec chroot \"$new\" /usr/bin/env -u ZEBL_DRIVE -C /ZEBL \"$@\"\n";
  const std::string inNamespace = "unshare -m --propagation private sh -ec " + q(script) + " sh";
  if (std::system((inNamespace + " true >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "no private mount namespace with a root of its own here";
  }
  Review review(drive, inNamespace);
  ASSERT_TRUE(review.waitForQuestion(1)) << review.pane().screenText();
  review.answer("n");
  ASSERT_TRUE(review.waitForQuestion(2));
  review.answer("y");
  EXPECT_EQ(review.pane().exitStatus(), 0) << review.pane().screenText();
  EXPECT_EQ(drive.read("AUTOPOST.MSG"), kFirst);
  EXPECT_EQ(drive.read("BACKUP.MSG"), kFirst + kSecond);
  EXPECT_FALSE(drive.exists("TEMP.MSG"));
}

TEST_F(EndToEnd, KeysTypedBeforeTheProgramReadsAreTakenInOrder) {
  drive.write("AUTOPOST.MSG", kFirst + kSecond + kThird);
  // The keys arrive while the program sleeps before it starts: three answers.
  Review review(drive, "sleep 0.5;");
  review.pane().type("n");
  review.pane().press("Enter");
  review.pane().type("y");
  review.pane().press("Enter");
  review.pane().type("xy");
  review.pane().press("BSpace BSpace Enter");
  EXPECT_EQ(review.pane().exitStatus(), 0) << review.pane().screenText();
  EXPECT_EQ(drive.read("AUTOPOST.MSG"), kFirst + kThird);
}

TEST_F(EndToEnd, ExitStatusesOfTheChecksThatTouchNothing) {
  drive.write("AUTOPOST.MSG", kFirst);
  struct Row {
    const char* situation;
    std::string command;
    int status;
    const char* text;  // on the pane (the program's standard error goes there too)
  };
  const std::string binary = AUTOPOST_BINARY;
  const std::string root = TmuxSession::quote(drive.root().string());
  const Row rows[] = {
      {"--help", binary + " --help", 0, "usage: autopost-review"},
      {"--version", binary + " --version", 0, "autopost-review 1.0.0"},
      {"a bad argument", binary + " -x", 2, "usage: autopost-review [--help | --version]"},
      {"--help and another argument", binary + " --help -x", 2,
       "usage: autopost-review [--help | --version]"},
      {"--version and another argument", binary + " --version --help", 2,
       "usage: autopost-review [--help | --version]"},
      {"a bad drive", "ZEBL_DRIVE=/nonexistent/board " + binary, 1,
       "autopost-review: ZEBL_DRIVE: /nonexistent/board: not a directory"},
      {"a dumb terminal", "TERM=dumb ZEBL_DRIVE=" + root + " " + binary, 1,
       "autopost-review: the terminal cannot address the cursor"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.situation);
    TmuxSession pane(row.command, {80, 25, {"TERM=tmux-256color", "LANG=C.UTF-8"}, true});
    EXPECT_EQ(pane.exitStatus(), row.status);
    EXPECT_TRUE(pane.waitForText(row.text)) << pane.screenText();
    EXPECT_FALSE(drive.exists("TEMP.MSG"));
  }
}

// What the shell's redirection gives the program: status and standard error.
std::pair<int, std::string> runRedirected(const std::string& arguments) {
  const test::ScopedTempDir scratch;
  const std::string err = (scratch.path() / "stderr").string();
  const int status =
      std::system((std::string(AUTOPOST_BINARY) + " " + arguments + " 2>" + err).c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, fileText(err)};
}

// Whether this build runs under a sanitizer, whose runtime reserves more
// address space than any limit meant for the program leaves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The memory check fails under an address-space limit of 8 MB (it keeps
// 8 MiB for the host beside what the program maps): the message on the
// terminal, exit status 1, nothing touched. The program loads under about
// 5 MB and passes the check from about 12 MB, so the limit stands well
// inside, where a smaller start-up mapping does not move it out.
TEST_F(EndToEnd, AFailedStartupCheckEndsWithStatus1) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's runtime cannot start under the limit";
  drive.write("AUTOPOST.MSG", kFirst);
  TmuxSession pane("ulimit -v 8000; ZEBL_DRIVE=" + TmuxSession::quote(drive.root().string()) +
                       " " + AUTOPOST_BINARY,
                   {80, 25, {"TERM=tmux-256color", "LANG=C.UTF-8"}, true});
  EXPECT_EQ(pane.exitStatus(), 1);
  EXPECT_TRUE(pane.waitForText("Program too big to fit in memory")) << pane.screenText();
  EXPECT_FALSE(drive.exists("TEMP.MSG"));
  EXPECT_EQ(drive.read("AUTOPOST.MSG"), kFirst);
}

TEST(EndToEndOutput, HelpAndVersionFailWhenStandardOutputCannotBeWritten) {
  struct Row {
    const char* arguments;
    int status;
    const char* error;
  } const rows[] = {
      {"--help >/dev/full", 1, "autopost-review: standard output: No space left on device\n"},
      {"--version >/dev/full", 1, "autopost-review: standard output: No space left on device\n"},
      {"--help >&-", 1, "autopost-review: standard output: Bad file descriptor\n"},
      {"--version >/dev/null", 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments);
    EXPECT_EQ(runRedirected(row.arguments), std::make_pair(row.status, std::string(row.error)));
  }
}

TEST_F(EndToEnd, TerminalTooSmall) {
  drive.write("AUTOPOST.MSG", kFirst);
  TmuxSession pane(
      "ZEBL_DRIVE=" + TmuxSession::quote(drive.root().string()) + " " + AUTOPOST_BINARY,
      {39, 25, {"TERM=tmux-256color", "LANG=C.UTF-8"}, true});
  EXPECT_EQ(pane.exitStatus(), 1);
  EXPECT_TRUE(pane.waitForText("autopost-review: the terminal needs at")) << pane.screenText();
  EXPECT_FALSE(drive.exists("TEMP.MSG"));
}

TEST_F(EndToEnd, WithoutATerminal) {
  drive.write("AUTOPOST.MSG", kFirst);
  const std::string err = drive.root().string() + "/err";
  const std::string command = "setsid -w env ZEBL_DRIVE=" + drive.root().string() + " " +
                              AUTOPOST_BINARY + " </dev/null >/dev/null 2>" + err;
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream in(err);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line.rfind("autopost-review: no terminal: ", 0), 0U) << line;
  EXPECT_FALSE(drive.exists("TEMP.MSG"));
}

}  // namespace
}  // namespace autopost
