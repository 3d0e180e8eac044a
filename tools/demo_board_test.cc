// tools/demo-board.sh as a new user runs it: it may replace only a folder it
// made, and its hint stays on the screen until the operator starts.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "testing/scoped_temp_dir.h"
#include "testing/tmux_session.h"

namespace autopost {
namespace {

using test::readHostFile;
using test::ScopedTempDir;
using test::writeHostFile;
using test::TmuxSession;
namespace fs = std::filesystem;

const std::string kScript = std::string(AUTOPOST_SOURCE_DIR) + "/tools/demo-board.sh";

// Runs the script through the shell and gives its exit status, or -1 when the shell did not exit
// normally, so a killed run matches neither the 0 nor the 1 expected below. The quoting keeps a
// path with blanks one argument.
int layBoard(const fs::path& folder) {
  const std::string command =
      "bash " + TmuxSession::quote(kScript) + " " + TmuxSession::quote(folder) + " --no-run" +
      " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DemoBoard, ReplacesOnlyAFolderItMade) {
  ScopedTempDir scratch;
  const fs::path board = scratch.path() / "board";
  ASSERT_EQ(layBoard(board), 0);
  const fs::path autopost = board / "ZEBL" / "DATA" / "AUTOPOST.MSG";
  ASSERT_TRUE(readHostFile(autopost));
  // The size must be a whole multiple of 255 bytes: 510 leaves 0, 511 would leave 1.
  EXPECT_EQ(readHostFile(autopost)->size() % 255, 0U);

  // Its own board is laid afresh.
  writeHostFile(board / "ZEBL" / "DATA" / "BACKUP.MSG", "from the last demo");
  // The planted BACKUP.MSG tells a replaced folder from one merely written over: it is gone only
  // if the old contents were removed.
  EXPECT_EQ(layBoard(board), 0);
  EXPECT_FALSE(fs::exists(board / "ZEBL" / "DATA" / "BACKUP.MSG"));

  // A real board, an empty folder, a file, a link to its own board: refused,
  // and left as they were.
  const fs::path real = scratch.path() / "real";
  fs::create_directories(real / "ZEBL" / "DATA");
  writeHostFile(real / "ZEBL" / "DATA" / "AUTOPOST.MSG", "the only copy");
  const fs::path empty = scratch.path() / "empty";
  fs::create_directory(empty);
  const fs::path file = scratch.path() / "file";
  writeHostFile(file, "a file");
  const fs::path link = scratch.path() / "link";
  fs::create_directory_symlink(board, link);
  // The link leads to a board the script did make, so following it would find a replaceable
  // folder; the refusal has to come from the link itself.
  for (const fs::path& folder : {real, empty, file, link}) {
    SCOPED_TRACE(folder.string());
    EXPECT_EQ(layBoard(folder), 1);
  }
  EXPECT_EQ(readHostFile(real / "ZEBL" / "DATA" / "AUTOPOST.MSG"), "the only copy");
  EXPECT_TRUE(fs::is_empty(empty));
  EXPECT_EQ(readHostFile(file), "a file");
  // is_symlink looks at the link and not its target; the next check makes sure the board behind it
  // kept its autopost.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(readHostFile(autopost));
}

TEST(DemoBoard, TheHintStaysReadableUntilTheReviewStarts) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  TmuxSession pane("AUTOPOST_REVIEW=" + TmuxSession::quote(AUTOPOST_BINARY) + " bash " +
                       TmuxSession::quote(kScript) + " board",
                   {.environment = {"TERM=tmux-256color", "LANG=C.UTF-8"}});
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitForText("Answer y to delete an autopost")) << pane.screenText();
  // waitForText is satisfied by a hint that shows only briefly. The pause gives a review that
  // started without waiting for Enter time to clear it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_NE(pane.screenText().find("Answer y to delete an autopost"), std::string::npos)
      << "the review cleared the hint at once";

  pane.press("Enter");
  EXPECT_TRUE(pane.waitForText("Do you want to delete this autopost (Y or N)?"))
      << pane.screenText();
  pane.press("C-c");
  // 130 is the shell's convention for an end by SIGINT: 128 + 2.
  EXPECT_EQ(pane.exitStatus(), 130);
}

}  // namespace
}  // namespace autopost
