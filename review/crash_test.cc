// Crash consistency: the built program in a real terminal, killed by SIGKILL
// at the entry of each system call of a review that changes a file.
//
// A probe run under strace lists the calls of the program's main thread; each
// later run has strace kill it as it enters one of them (strace counts the
// calls of each name per thread, so "the n-th write" names one call). A death
// changes no file by itself: the files a kill leaves are those after some
// prefix of the changing calls, so a kill at each of them, with the probe that
// runs to the end, covers a kill between any two system calls.
//
// After each kill the operator's way on is tried as well: review again. The
// sweep runs twice, the second time on a file system without the no-replace
// rename (strace fails it), where each rename is a link and an unlink.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/temp_drive.h"
#include "testing/scoped_temp_dir.h"
#include "testing/strace.h"
#include "testing/tmux_session.h"

namespace autopost {
namespace {

using test::ScopedTempDir;
using test::TempDrive;
using test::TmuxSession;

constexpr char kQuestion[] = "Do you want to delete this autopost (Y or N)?";
constexpr std::size_t kRecordLength = 255;

std::string firstRow(int number) {
  std::string row = "RECORD " + std::to_string(number);
  row.resize(18, ' ');
  return row;
}
// Record n: its number in the first row, then a letter of its own.
std::string record(int number) {
  return firstRow(number) + std::string(kRecordLength - 18, static_cast<char>('a' + number));
}

// The board and the operator's answers: delete the first, keep by "n" and by
// Enter alone, delete in the middle, keep the last.
const std::vector<std::string> kAnswers = {"y", "n", "", "y", "n"};
const std::string kOriginal = record(1) + record(2) + record(3) + record(4) + record(5);
const std::string kKept = record(2) + record(3) + record(5);
const std::string kOldBackup = "the backup of the review before";

const std::set<std::string> kMessageFiles = {"AUTOPOST.MSG", "BACKUP.MSG", "TEMP.MSG"};

// ---- The program's system calls, as strace -f shows them --------------------

using Call = test::TracedCall;
using test::Trace;

std::string trimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// What the probe shows about the calls that change files.
struct Changes {
  std::vector<std::size_t> killPoints;  // indices into the trace
  std::optional<std::size_t> workFileClosed;
  std::vector<std::string> elsewhere;  // changes to anything but the message files
};

Changes changesOf(const Trace& trace, const std::filesystem::path& dataDirectory) {
  // Calls that change what a name stands for, and calls on a descriptor that
  // change or flush its file, or release it (close: only the message files').
  static const std::set<std::string> kNameChanges = {
      "creat",   "rename",  "renameat", "renameat2", "unlink",   "unlinkat",  "rmdir",
      "mkdir",   "mkdirat", "link",     "linkat",    "symlink",  "symlinkat", "mknod",
      "mknodat", "chmod",   "fchmodat", "truncate",  "utimensat"};
  static const std::set<std::string> kFileChanges = {
      "write", "writev", "pwrite64", "pwritev", "pwritev2", "ftruncate", "fallocate", "fchmod"};
  // Flushes, the lock, and copies between descriptors: taken as they come.
  static const std::set<std::string> kAlways = {"fsync",    "fdatasync", "sync_file_range",
                                                "syncfs",   "flock",     "copy_file_range",
                                                "sendfile", "splice"};
  const auto isMessageFile = [&](const std::string& name) {
    const std::filesystem::path path(name);
    return kMessageFiles.contains(path.filename().string()) &&
           (!path.has_parent_path() || path.parent_path() == dataDirectory);
  };

  Changes changes;
  std::map<int, std::string> files;  // descriptor to the name it was opened by
  for (std::size_t i = 0; i < trace.calls.size(); ++i) {
    const Call& call = trace.calls[i];
    const std::vector<std::string> names = call.names();
    const int fd = call.firstDescriptor();
    bool change = false;
    bool outside = false;  // a change to anything but the message files
    if (call.name == "openat" || call.name == "open") {
      const std::string name = names.empty() ? "" : names.front();
      if (!call.result.empty() && std::isdigit(static_cast<unsigned char>(call.result[0]))) {
        files[std::atoi(call.result.c_str())] = name;
      }
      const bool writing = call.text.find("O_WRONLY") != std::string::npos ||
                           call.text.find("O_RDWR") != std::string::npos ||
                           call.text.find("O_CREAT") != std::string::npos ||
                           call.text.find("O_TRUNC") != std::string::npos;
      if (writing && name != "/dev/tty") {
        change = true;
        if (!isMessageFile(name)) outside = true;
      }
    } else if (kNameChanges.contains(call.name)) {
      change = true;
      for (const std::string& name : names) {
        if (!isMessageFile(name)) outside = true;
      }
    } else if (kFileChanges.contains(call.name)) {
      // Writes to the terminal, and to descriptors not opened by name (the
      // program's own pipe, inherited ones), change no file of the board.
      const auto file = files.find(fd);
      if (file != files.end() && file->second != "/dev/tty") {
        change = true;
        if (!isMessageFile(file->second)) outside = true;
      }
    } else if (kAlways.contains(call.name)) {
      change = true;
    } else if (call.name == "close") {
      const auto file = files.find(fd);
      if (file != files.end() && isMessageFile(file->second)) {
        change = true;
        if (std::filesystem::path(file->second).filename() == "TEMP.MSG") {
          changes.workFileClosed = i;
        }
      }
      if (file != files.end()) files.erase(file);
    }
    // A call that failed changed nothing (a sanitizer's runtime, for one,
    // makes the directories of its log at start-up, which exist).
    if (call.result.starts_with("-1")) continue;
    if (change) changes.killPoints.push_back(i);
    if (outside) changes.elsewhere.push_back(call.text);
  }
  return changes;
}

std::vector<std::string> actions(const Trace& trace, const std::vector<std::size_t>& indices) {
  std::vector<std::string> all;
  for (const std::size_t i : indices) all.push_back(trace.calls[i].action);
  return all;
}

// ---- The board's files ------------------------------------------------------

struct Files {
  std::optional<std::string> autopost;
  std::optional<std::string> backup;
  std::optional<std::string> work;
  std::vector<std::string> strays;  // any other entry on the drive
};

Files filesOn(const TempDrive& drive) {
  Files files{drive.read("AUTOPOST.MSG"), drive.read("BACKUP.MSG"), drive.read("TEMP.MSG"), {}};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(drive.root())) {
    const std::string relative = entry.path().lexically_relative(drive.root()).string();
    if (relative == "ZEBL" || relative == "ZEBL/DATA") continue;
    const std::string name = entry.path().filename().string();
    if (entry.path().parent_path() == drive.data() && kMessageFiles.contains(name) &&
        entry.is_regular_file() && !entry.is_symlink()) {
      continue;
    }
    files.strays.push_back(relative);
  }
  return files;
}

bool wholeKeptRecords(const std::string& bytes) {
  return bytes.size() % kRecordLength == 0 && kKept.starts_with(bytes);
}

std::string describe(const std::optional<std::string>& bytes) {
  if (!bytes) return "absent";
  if (*bytes == kOriginal) return "the reviewed file";
  if (*bytes == kKept) return "the kept set";
  if (*bytes == kOldBackup) return "the old backup";
  if (wholeKeptRecords(*bytes)) {
    return std::to_string(bytes->size() / kRecordLength) + " kept record(s)";
  }
  return std::to_string(bytes->size()) + " other bytes";
}
std::string describe(const Files& files) {
  std::string text = "AUTOPOST.MSG: " + describe(files.autopost) +
                     "; BACKUP.MSG: " + describe(files.backup) +
                     "; TEMP.MSG: " + describe(files.work);
  for (const std::string& stray : files.strays) text += "; stray: " + stray;
  return text;
}

// How far the review had come, by the files alone. Where no-replace renames
// are missing, a rename is a link and then an unlink: between them the file
// has both names.
enum class Stage {
  kUntouched,
  kReviewing,
  kBackupDeleted,
  kBackupLinked,
  kBetweenRenames,
  kPromotionLinked,
  kRotated
};

std::optional<Stage> stageOf(const Files& f) {
  const bool original = f.autopost == kOriginal;
  if (original && f.backup == kOldBackup && !f.work) return Stage::kUntouched;
  if (original && f.backup == kOldBackup && f.work && wholeKeptRecords(*f.work)) {
    return Stage::kReviewing;
  }
  if (original && !f.backup && f.work == kKept) return Stage::kBackupDeleted;
  if (original && f.backup == kOriginal && f.work == kKept) return Stage::kBackupLinked;
  if (!f.autopost && f.backup == kOriginal && f.work == kKept) return Stage::kBetweenRenames;
  if (f.autopost == kKept && f.backup == kOriginal && f.work == kKept) {
    return Stage::kPromotionLinked;
  }
  if (f.autopost == kKept && f.backup == kOriginal && !f.work) return Stage::kRotated;
  return std::nullopt;
}

// ---- A run -------------------------------------------------------------------

struct Outcome {
  std::optional<int> status;
  Trace trace;
  Files files;
  std::string stalled;  // what the run waited for in vain
};

// The record whose question waits on the screen, and what is typed after it.
std::pair<std::string, std::string> prompt(TmuxSession& pane) {
  const std::vector<std::string> rows = pane.capture();
  for (std::size_t q = rows.size(); q-- > 6;) {
    if (rows[q].starts_with(kQuestion)) {
      const std::string typed = rows[q].substr(std::string(kQuestion).size());
      return {rows[q - 6], typed.substr(std::min(typed.size(), typed.find_first_not_of(' ')))};
    }
  }
  return {};
}

// Answers each record's question once it is asked, until the program ends. A
// key goes only once the program has taken the one before, so that every run
// makes the same calls in the same order as the probe.
std::string answerQuestions(TmuxSession& pane, const std::string& records,
                            const std::vector<std::string>& answers) {
  const auto ended = [&] { return !pane.readFile("status").empty(); };
  for (std::size_t n = 0; n < answers.size(); ++n) {
    const std::string first = trimRight(records.substr(n * kRecordLength, 18));
    if (!TmuxSession::waitFor([&] {
          return ended() ||
                 (prompt(pane) == std::make_pair(first, std::string()) && pane.cursorVisible());
        })) {
      return "the question on record " + std::to_string(n + 1) + ":\n" + pane.screenText();
    }
    if (ended()) return "";
    if (!answers[n].empty()) {
      pane.type(answers[n]);
      if (!TmuxSession::waitFor(
              [&] { return ended() || prompt(pane) == std::make_pair(first, answers[n]); })) {
        return "the echo of \"" + answers[n] + "\":\n" + pane.screenText();
      }
      if (ended()) return "";
    }
    pane.press("Enter");
  }
  return "";
}

class Crash : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    if (const std::string why = test::whyStraceCannotTrace(); !why.empty()) GTEST_SKIP() << why;
  }

  static void layBoard(const TempDrive& drive) {
    drive.write("AUTOPOST.MSG", kOriginal);
    drive.write("BACKUP.MSG", kOldBackup);
  }

  // A review of the board on `drive` under strace with `options`, the
  // records of its AUTOPOST.MSG answered in turn.
  static Outcome review(const TempDrive& drive, const std::string& options,
                        const std::vector<std::string>& answers) {
    const ScopedTempDir scratch;
    const std::filesystem::path traceFile = scratch.path() / "trace";
    const std::string root = TmuxSession::quote(drive.root().string());
    const std::string records = drive.read("AUTOPOST.MSG").value_or("");
    Outcome outcome;
    {
      // Each run has a tmux server of its own: a kill leaves its terminal raw.
      TmuxSession pane("cd " + root + " && ZEBL_DRIVE=" + root + " strace -qq -f -E " +
                           TmuxSession::quote(test::sanitizerOptionsUnderTrace()) + " -o " +
                           TmuxSession::quote(traceFile.string()) + " " + options + " " +
                           AUTOPOST_BINARY,
                       {.environment = {"TERM=tmux-256color", "LANG=C.UTF-8"}});
      if (!pane.started()) {
        outcome.stalled = "the tmux server";
        return outcome;
      }
      outcome.stalled = answerQuestions(pane, records, answers);
      outcome.status = pane.exitStatus();
    }
    outcome.trace = test::readTrace(traceFile);
    outcome.files = filesOn(drive);
    return outcome;
  }

  // What an operator does after a crash: review again, keeping every record
  // (first renaming TEMP.MSG back when AUTOPOST.MSG is missing). It must end
  // normally with the file it reviewed both as AUTOPOST.MSG and BACKUP.MSG.
  static void reviewAgain(const TempDrive& drive, const std::string& fileSystem) {
    if (!drive.exists("AUTOPOST.MSG")) {
      std::filesystem::rename(drive.path("TEMP.MSG"), drive.path("AUTOPOST.MSG"));
    }
    const Files before = filesOn(drive);
    const std::vector<std::string> keepAll(before.autopost.value_or("").size() / kRecordLength);
    const Outcome again = review(drive, fileSystem + " -e trace=%file,%desc", keepAll);
    const std::string change = describe(before) + ", reviewed again: " + describe(again.files);
    EXPECT_EQ(again.stalled, "") << change;
    EXPECT_EQ(again.status, 0) << change;
    EXPECT_TRUE(again.files.autopost == before.autopost) << change;
    EXPECT_TRUE(again.files.backup == before.autopost) << change;
    EXPECT_FALSE(again.files.work.has_value()) << change;
  }

  // A probe of a whole review, then a run killed entering each call of the
  // probe that changes a file. `fileSystem`: strace options for every run,
  // on calls in the traced set (strace tampers only with traced calls).
  static void killAtEveryChange(const std::string& fileSystem) {
    const TempDrive probeDrive;
    layBoard(probeDrive);
    const Outcome probe = review(probeDrive, fileSystem + " -e trace=%file,%desc", kAnswers);
    ASSERT_EQ(probe.stalled, "");
    ASSERT_EQ(probe.status, 0);
    ASSERT_FALSE(probe.trace.calls.empty()) << "strace wrote no trace";
    EXPECT_EQ(probe.files.autopost, kKept) << describe(probe.files);
    EXPECT_EQ(probe.files.backup, kOriginal) << describe(probe.files);
    EXPECT_EQ(probe.files.work, std::nullopt) << describe(probe.files);
    EXPECT_TRUE(probe.files.strays.empty()) << describe(probe.files);

    const Changes changes = changesOf(probe.trace, probeDrive.data());
    for (const std::string& call : changes.elsewhere) {
      ADD_FAILURE() << "a change outside the message files: " << call;
    }
    ASSERT_TRUE(changes.workFileClosed.has_value()) << "TEMP.MSG was never closed";

    std::set<Stage> seen;
    Stage previous = Stage::kUntouched;
    std::size_t previousWork = 0;
    std::vector<std::string> windows;
    for (const std::size_t index : changes.killPoints) {
      const Call& target = probe.trace.calls[index];
      SCOPED_TRACE("killed entering call " + std::to_string(index + 1) + ", " + target.name + " #" +
                   std::to_string(target.ordinal) + ": " + target.action);
      const TempDrive drive;
      layBoard(drive);
      const Outcome run = review(drive,
                                 fileSystem + " -e trace=%file,%desc -e inject=" + target.name +
                                     ":signal=SIGKILL:when=" + std::to_string(target.ordinal),
                                 kAnswers);
      EXPECT_EQ(run.stalled, "");
      EXPECT_EQ(run.status, 128 + 9);
      // The kill landed where it was meant to: entering that very call.
      ASSERT_TRUE(run.trace.killed && !run.trace.calls.empty()) << "the program was not killed";
      // Calls are matched by what they do, not by their place in the trace
      // nor by descriptor: a sanitizer's runtime makes calls of its own.
      const Call& last = run.trace.calls.back();
      EXPECT_EQ(last.action, target.action);
      EXPECT_EQ(last.ordinal, target.ordinal);
      EXPECT_EQ(last.result, "?");
      const auto upToTarget =
          std::find(changes.killPoints.begin(), changes.killPoints.end(), index);
      EXPECT_EQ(actions(run.trace, changesOf(run.trace, drive.data()).killPoints),
                actions(probe.trace, {changes.killPoints.begin(), upToTarget + 1}))
          << "the run took another course than the probe";

      // What an operator relies on after a crash.
      const Files& f = run.files;
      EXPECT_TRUE(f.autopost == kOriginal || f.backup == kOriginal)
          << "the reviewed file is whole in neither AUTOPOST.MSG nor BACKUP.MSG: " << describe(f);
      if (index > *changes.workFileClosed) {
        EXPECT_TRUE(f.work == kKept || f.autopost == kKept)
            << "the kept set is whole in neither TEMP.MSG nor AUTOPOST.MSG: " << describe(f);
      }
      if (!f.autopost) {
        EXPECT_TRUE(f.backup == kOriginal && f.work == kKept)
            << "AUTOPOST.MSG is missing and renaming TEMP.MSG would not restore it: "
            << describe(f);
      }
      EXPECT_TRUE(f.strays.empty()) << describe(f);

      // The stages follow each other, and TEMP.MSG only grows, by whole records.
      const std::optional<Stage> stage = stageOf(f);
      if (!stage) {
        ADD_FAILURE() << "files of no stage of the review: " << describe(f);
        continue;
      }
      EXPECT_GE(*stage, previous) << describe(f);
      if (*stage == Stage::kReviewing) {
        EXPECT_GE(f.work->size(), previousWork) << describe(f);
        previousWork = f.work->size();
      }
      if (*stage == Stage::kBetweenRenames) windows.push_back(target.action);
      previous = *stage;
      seen.insert(*stage);

      reviewAgain(drive, fileSystem);
    }
    EXPECT_TRUE(seen.contains(Stage::kReviewing)) << "no kill landed while records were written";
    EXPECT_TRUE(seen.contains(Stage::kRotated)) << "no kill landed after the last rename";

    // The one moment without AUTOPOST.MSG is inherent to a rotation by renames
    // that never replace; TEMP.MSG then holds the new file.
    std::cout << "[ crash    ] " << changes.killPoints.size() << " kill points\n";
    for (const std::string& call : windows) {
      std::cout << "[ crash    ] AUTOPOST.MSG absent, BACKUP.MSG = reviewed file, TEMP.MSG = "
                   "kept set: killed entering "
                << call << "\n";
    }
  }
};

TEST_F(Crash, AKillAtAnyCallLosesNoRecordAndLeavesNoStrayFile) {
  killAtEveryChange("");
}

// Where the file system lacks the no-replace rename, each rename is a link
// and an unlink; a kill between them leaves one file under two names.
TEST_F(Crash, AKillAtAnyCallLosesNoRecordWithoutTheNoReplaceRename) {
  killAtEveryChange("-e inject=renameat2:error=EINVAL");
}

}  // namespace
}  // namespace autopost
