// The built binary on a board that it shares with the rest of a Linux host:
// other owners, other programs saving the files, names that differ only in
// case, a disk that fills up only as data are flushed. Each run is in a real
// terminal (a private tmux server); the files, their owners and modes and
// the exit status are read back.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "testing/scoped_temp_dir.h"
#include "testing/strace.h"
#include "testing/temp_drive.h"
#include "testing/tmux_session.h"

namespace autopost {
namespace {

namespace fs = std::filesystem;
using test::TempDrive;
using test::TmuxSession;

std::string record(char fill) {
  return std::string(255, fill);
}

const std::string kFirst = record('a');
const std::string kSecond = record('b');

// The program on a scratch board in a pane of its own; `before` is a shell
// command line put before the program's name (a wrapper such as strace, or
// commands ending in ";").
class Review {
 public:
  explicit Review(const TempDrive& drive, const std::string& before = "")
      : pane_(command(drive, before), {80, 25, {"TERM=tmux-256color", "LANG=C.UTF-8"}, true}) {}

  TmuxSession& pane() { return pane_; }

  bool waitForQuestion(int count) {
    return TmuxSession::waitFor([&] {
      int seen = 0;
      for (const std::string& row : pane_.capture()) {
        if (row.rfind("Do you want to delete this autopost (Y or N)?", 0) == 0) ++seen;
      }
      return seen >= count && pane_.cursorVisible();
    });
  }
  // Answers the first `count` questions with "n", keeping every record.
  ::testing::AssertionResult keep(int count) {
    for (int i = 1; i <= count; ++i) {
      if (!waitForQuestion(i)) {
        return ::testing::AssertionFailure() << "no question " << i << ":\n" << pane_.screenText();
      }
      pane_.type("n");
      pane_.press("Enter");
    }
    return ::testing::AssertionSuccess();
  }

 private:
  static std::string command(const TempDrive& drive, const std::string& before) {
    const std::string root = TmuxSession::quote(drive.root().string());
    return "cd " + root + "; export ZEBL_DRIVE=" + root + "; " + before + " " + AUTOPOST_BINARY;
  }

  TmuxSession pane_;
};

class SharedBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  }
  TempDrive drive;
};

// BACKUP.MSG's twins in other cases are not the program's to delete; the
// rename then meets one of them and is refused, and nothing is lost.
TEST_F(SharedBoard, DeletingTheBackupLeavesItsTwinsInOtherCases) {
  drive.write("AUTOPOST.MSG", kFirst + kSecond);
  drive.write("BACKUP.MSG", "upper");
  drive.write("backup.msg", "lower");
  drive.write("Backup.Msg", "mixed");
  Review review(drive);
  ASSERT_TRUE(review.keep(2));
  EXPECT_EQ(review.pane().exitStatus(), 75);
  EXPECT_TRUE(review.pane().waitForText("Error 75  at pgm-ctr: 18")) << review.pane().screenText();
  EXPECT_FALSE(drive.exists("BACKUP.MSG"));
  EXPECT_EQ(drive.read("backup.msg"), "lower");
  EXPECT_EQ(drive.read("Backup.Msg"), "mixed");
  EXPECT_EQ(drive.read("AUTOPOST.MSG"), kFirst + kSecond);
  EXPECT_EQ(drive.read("TEMP.MSG"), kFirst + kSecond);
}

// Another program saves AUTOPOST.MSG while the operator reviews it, by
// rename (the usual safe save) or by appending: the rotation moves nothing
// that was not shown, and the kept records wait in TEMP.MSG.
TEST_F(SharedBoard, AFileSavedDuringTheReviewStaysAutopost) {
  const std::string other = record('z');
  struct Save {
    const char* how;
    void (*save)(const TempDrive& board, const std::string& bytes);
    std::string autopostAfter;
    // An appended record is read on past the end found at the open, so it
    // is shown, and kept, too.
    int questions;
  };
  const Save saves[] = {
      {"by rename",
       [](const TempDrive& board, const std::string& bytes) {
         board.write("SAVE.TMP", bytes);
         fs::rename(board.path("SAVE.TMP"), board.path("AUTOPOST.MSG"));
       },
       other, 2},
      {"by appending",
       [](const TempDrive& board, const std::string& bytes) {
         std::ofstream(board.path("AUTOPOST.MSG"), std::ios::app | std::ios::binary) << bytes;
       },
       kFirst + kSecond + other, 3},
  };
  for (const Save& save : saves) {
    for (const bool withBackup : {false, true}) {
      SCOPED_TRACE(std::string(save.how) + (withBackup ? ", a backup there" : ", a first run"));
      TempDrive board;
      board.write("AUTOPOST.MSG", kFirst + kSecond);
      if (withBackup) board.write("BACKUP.MSG", "old backup");
      Review review(board);
      ASSERT_TRUE(review.waitForQuestion(1));
      save.save(board, other);
      ASSERT_TRUE(review.keep(save.questions));
      EXPECT_EQ(review.pane().exitStatus(), 75);
      EXPECT_TRUE(review.pane().waitForText("Error 75  at pgm-ctr: 18"))
          << review.pane().screenText();
      EXPECT_EQ(board.read("AUTOPOST.MSG"), save.autopostAfter);
      EXPECT_EQ(board.read("TEMP.MSG"),
                save.questions == 2 ? kFirst + kSecond : kFirst + kSecond + other);
      EXPECT_FALSE(board.exists("BACKUP.MSG"));
    }
  }
}

constexpr int kBoardUid = 4711;
constexpr int kBoardGid = 4712;
constexpr int kOperatorUid = 4721;
constexpr int kOperatorGid = 4722;

// The board as its own user keeps it: the data directory and the message
// files the board user's, writable by its group.
void giveToTheBoardUser(const TempDrive& drive) {
  for (const fs::path& directory : {drive.root(), drive.root() / "ZEBL"}) {
    fs::permissions(directory, fs::perms(0755));
  }
  ASSERT_EQ(::chown(drive.data().c_str(), kBoardUid, kBoardGid), 0);
  fs::permissions(drive.data(), fs::perms(0770));
  for (const char* name : {"AUTOPOST.MSG", "BACKUP.MSG"}) {
    ASSERT_EQ(::chown(drive.path(name).c_str(), kBoardUid, kBoardGid), 0);
    fs::permissions(drive.path(name), fs::perms(0660));
  }
}

struct Owner {
  unsigned uid;
  unsigned gid;
  unsigned mode;
  friend bool operator==(const Owner&, const Owner&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Owner& o) {
    return out << o.uid << ":" << o.gid << " " << std::oct << o.mode << std::dec;
  }
};

Owner ownerOf(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return {0, 0, 0};
  return {status.st_uid, status.st_gid, status.st_mode & 07777};
}

// A review run by root, or by an operator in the board's group, under a
// strict umask, leaves AUTOPOST.MSG with the board's group and bits, and
// the board's owner where root could set it.
TEST_F(SharedBoard, TheBoardKeepsItsOwnerGroupAndModeAfterAReview) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a board of another user";
  struct Run {
    const char* who;
    std::string before;
    Owner autopost;
  };
  const Run runs[] = {
      {"root", "umask 077;", {kBoardUid, kBoardGid, 0660}},
      {"an operator in the board's group",
       "umask 077; setpriv --reuid=" + std::to_string(kOperatorUid) +
           " --regid=" + std::to_string(kOperatorGid) + " --groups=" + std::to_string(kBoardGid),
       {kOperatorUid, kBoardGid, 0660}},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.who);
    TempDrive board;
    board.write("AUTOPOST.MSG", kFirst + kSecond);
    board.write("BACKUP.MSG", "old backup");
    giveToTheBoardUser(board);
    Review review(board, run.before);
    ASSERT_TRUE(review.keep(2));
    EXPECT_EQ(review.pane().exitStatus(), 0) << review.pane().screenText();
    EXPECT_EQ(board.read("AUTOPOST.MSG"), kFirst + kSecond);
    EXPECT_EQ(ownerOf(board.path("AUTOPOST.MSG")), run.autopost);
    EXPECT_EQ(ownerOf(board.path("BACKUP.MSG")), (Owner{kBoardUid, kBoardGid, 0660}));
    EXPECT_FALSE(board.exists("TEMP.MSG"));
  }
}

// A drive named through a link, whose data directory is an absolute link
// that names the drive by the same spelling.
TEST_F(SharedBoard, ADriveReachedThroughALinkKeepsLinksThatNameItSo) {
  test::ScopedTempDir elsewhere;
  const fs::path via = elsewhere.path() / "board";
  fs::create_directory_symlink(drive.root(), via);
  fs::rename(drive.data(), drive.root() / "ZEBL" / "REAL");
  fs::create_directory_symlink(via / "ZEBL" / "REAL", drive.data());
  drive.write("AUTOPOST.MSG", kFirst);
  Review review(drive, "export ZEBL_DRIVE=" + TmuxSession::quote(via.string()) + ";");
  ASSERT_TRUE(review.keep(1));
  EXPECT_EQ(review.pane().exitStatus(), 0) << review.pane().screenText();
  EXPECT_EQ(drive.read("AUTOPOST.MSG"), kFirst);
  EXPECT_EQ(drive.read("BACKUP.MSG"), kFirst);
}

// A drive root that its user may pass through but not list.
TEST_F(SharedBoard, ADriveRootThatMayOnlyBeSearchedServes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to review as another user";
  drive.write("AUTOPOST.MSG", kFirst);
  fs::permissions(drive.path("AUTOPOST.MSG"), fs::perms(0666));
  for (const fs::path& directory : {drive.root() / "ZEBL", drive.data()}) {
    fs::permissions(directory, fs::perms(0777));
  }
  fs::permissions(drive.root(), fs::perms(0311));
  Review review(drive, "setpriv --reuid=" + std::to_string(kOperatorUid) +
                           " --regid=" + std::to_string(kOperatorGid) + " --clear-groups");
  ASSERT_TRUE(review.keep(1));
  EXPECT_EQ(review.pane().exitStatus(), 0) << review.pane().screenText();
  fs::permissions(drive.root(), fs::perms(0755));
  EXPECT_EQ(drive.read("AUTOPOST.MSG"), kFirst);
  EXPECT_EQ(drive.read("BACKUP.MSG"), kFirst);
}

// A quota or a delayed allocation can refuse the data only when the work
// file is flushed at its close (the second fsync: the first makes its new
// entry durable). strace makes that flush fail.
TEST_F(SharedBoard, ADiskFullAtTheCloseIsDiskFull) {
  if (const std::string why = test::whyStraceCannotTrace(); !why.empty()) GTEST_SKIP() << why;
  for (const char* error : {"ENOSPC", "EDQUOT"}) {
    SCOPED_TRACE(error);
    TempDrive board;
    board.write("AUTOPOST.MSG", kFirst);
    Review review(board,
                  "strace -qq -f -E " + TmuxSession::quote(test::sanitizerOptionsUnderTrace()) +
                      " -o /dev/null -e trace=fsync -e inject=fsync:error=" + error + ":when=2");
    ASSERT_TRUE(review.keep(1));
    EXPECT_EQ(review.pane().exitStatus(), 61);
    EXPECT_TRUE(review.pane().waitForText("Error 61  at pgm-ctr: 15"))
        << review.pane().screenText();
    EXPECT_EQ(board.read("AUTOPOST.MSG"), kFirst);
    EXPECT_FALSE(board.exists("BACKUP.MSG"));
  }
}

}  // namespace
}  // namespace autopost
