// The order in which the rotation's changes reach the disk, seen in the
// system calls of a real run under strace: the work file is flushed before
// any rename, and each delete and rename is flushed in its directory.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "files/channels.h"
#include "testing/temp_drive.h"
#include "host/posix_dos.h"
#include "review/board_files.h"
#include "review/rotation.h"

extern char** environ;

namespace autopost {
namespace {

using testing::TempDrive;

constexpr char kDriveVariable[] = "AUTOPOST_TRACED_DRIVE";

// Run by the test below, in a child process under strace: the end of a
// review on the drive it names, from writing TEMP.MSG to the rotation.
TEST(RotationTrace, DISABLED_TracedReviewEnd) {
  const char* root = std::getenv(kDriveVariable);
  if (root == nullptr) GTEST_SKIP() << "only run by RotationTrace.ChangesReachTheDiskInOrder";
  host::PosixDos dos(root);
  ASSERT_TRUE(dos.changeDirectory(kDataDirectory).ok());
  SystemCalls calls(dos);
  ChannelTable channels(calls);
  channels.openChannel(2, "O", kWorkFile);
  channels.writeText(2, std::string(255, 'K'));
  channels.closeChannel(2);
  ErrorTrap trap;
  NoBreakGuardian breaks;
  rotateMessageFiles(calls, trap, breaks);
}

std::string ownExecutable() {
  std::string path(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  path.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return path;
}

std::string findStrace() {
  for (const char* candidate : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return "";
}

// Runs `argv` with `variable` added to the environment; its exit status.
int run(const std::vector<std::string>& argv, const std::string& variable) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  std::string assignment = variable;
  env.push_back(assignment.data());
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The traced calls that change or flush something, as "fsync TEMP.MSG",
// "fsync directory", "rename AUTOPOST.MSG BACKUP.MSG", "delete BACKUP.MSG".
std::vector<std::string> eventsOf(const std::string& traceFile) {
  static const std::regex kOpen(R"re(^openat\(.*?, "([^"]*)", ([A-Z_|]+).*\)\s*=\s*(\d+)$)re");
  static const std::regex kFsync(R"re(^f(?:data)?sync\((\d+)\)\s*=\s*0$)re");
  static const std::regex kRename(
      R"re(^renameat2?\(.*?, "([^"]*)", .*?, "([^"]*)".*\)\s*=\s*0$)re");
  static const std::regex kDelete(R"re(^unlinkat\(.*?, "([^"]*)", 0\)\s*=\s*0$)re");
  std::map<std::string, std::string> openFiles;  // fd to what it names
  std::vector<std::string> events;
  std::ifstream in(traceFile);
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, m, kOpen)) {
      const bool directory = m[2].str().find("O_DIRECTORY") != std::string::npos;
      openFiles[m[3]] = directory ? "directory" : m[1].str();
    } else if (std::regex_match(line, m, kFsync)) {
      events.push_back("fsync " + openFiles[m[1]]);
    } else if (std::regex_match(line, m, kRename)) {
      events.push_back("rename " + m[1].str() + " " + m[2].str());
    } else if (std::regex_match(line, m, kDelete)) {
      events.push_back("delete " + m[1].str());
    }
  }
  return events;
}

TEST(RotationTrace, ChangesReachTheDiskInOrder) {
  const std::string strace = findStrace();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";

  TempDrive drive;
  drive.write(kAutopostFile, std::string(510, 'A'));
  drive.write(kBackupFile, "old backup");
  const std::string traceFile = (drive.root() / "trace.txt").string();
  const int status = run(
      {strace, "-qq", "-o", traceFile, "-e",
       "trace=openat,fsync,fdatasync,renameat,renameat2,unlinkat", ownExecutable(),
       "--gtest_also_run_disabled_tests", "--gtest_filter=RotationTrace.DISABLED_TracedReviewEnd"},
      std::string(kDriveVariable) + "=" + drive.root().string());
  const std::vector<std::string> events = eventsOf(traceFile);
  if (status != 0 && events.empty()) GTEST_SKIP() << "strace cannot trace here";
  ASSERT_EQ(status, 0);
  ASSERT_EQ(drive.read(kAutopostFile), std::string(255, 'K')) << "the traced run rotated";

  // The changes, in order, each flushed in its directory before the next.
  std::vector<std::string> changes;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].starts_with("fsync")) continue;
    changes.push_back(events[i]);
    EXPECT_TRUE(i + 1 < events.size() && events[i + 1] == "fsync directory")
        << events[i] << " is not followed by its directory's flush";
  }
  EXPECT_EQ(changes,
            (std::vector<std::string>{"delete BACKUP.MSG", "rename AUTOPOST.MSG BACKUP.MSG",
                                      "rename TEMP.MSG AUTOPOST.MSG"}));
  // The work file's bytes are durable before any rename can expose them.
  const auto flushed = std::find(events.begin(), events.end(), "fsync TEMP.MSG");
  const auto renamed = std::find_if(events.begin(), events.end(),
                                    [](const std::string& e) { return e.starts_with("rename"); });
  EXPECT_TRUE(flushed < renamed) << "no flush of TEMP.MSG before the first rename";
}

}  // namespace
}  // namespace autopost
