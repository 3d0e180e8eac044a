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
#include <string>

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

bool straceWorks() {
  return std::system("strace -qq -o /dev/null true >/dev/null 2>&1") == 0;
}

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

// A quota or a delayed allocation can refuse the data only when the work
// file is flushed at its close (the second fsync: the first makes its new
// entry durable). strace makes that flush fail.
TEST_F(SharedBoard, ADiskFullAtTheCloseIsDiskFull) {
  if (!straceWorks()) GTEST_SKIP() << "strace is missing or cannot trace here";
  for (const char* error : {"ENOSPC", "EDQUOT"}) {
    SCOPED_TRACE(error);
    TempDrive board;
    board.write("AUTOPOST.MSG", kFirst);
    Review review(board, std::string("strace -qq -f -o /dev/null -e trace=fsync -e inject=fsync:error=") +
                             error + ":when=2");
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
