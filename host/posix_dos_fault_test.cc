// PosixDos against real faults: a full disk and a read-only file system, each
// on a tmpfs mounted in a private mount namespace of a child process; and the
// fsync calls that make files and directory updates durable, seen by strace.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/posix_dos.h"
#include "testing/child_mode.h"
#include "testing/scoped_temp_dir.h"
#include "testing/strace.h"
#include "testing/test_dos.h"

namespace autopost::host {
namespace {

namespace fs = std::filesystem;
using test::readHostFile;
using test::RecordingHandler;
using test::ScopedTempDir;
using test::writeHostFile;

constexpr int kSkipped = 77;

// What the child found wrong, sent back through a pipe.
class ChildReport {
 public:
  explicit ChildReport(int fd) : fd_(fd) {}
  void say(const std::string& text) const {
    const std::string line = text + "\n";
    if (::write(fd_, line.data(), line.size()) < 0) ::_exit(2);
  }
  void check(bool condition, const std::string& what) {
    if (!condition) {
      say("failed: " + what);
      failed_ = true;
    }
  }
  bool failed() const { return failed_; }

 private:
  int fd_;
  bool failed_ = false;
};

struct ChildOutcome {
  int status;  // exit status; kSkipped when the mount could not be made
  std::string report;
};

// Runs `body` in a child with its own mount namespace, where a tmpfs with
// `options` is mounted on `mountPoint`.
template <class Body>
ChildOutcome withTmpfs(const fs::path& mountPoint, const char* options, Body&& body) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {1, "pipe failed"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    ChildReport report(pipeFds[1]);
    const auto skip = [&](const char* step) {
      report.say(std::string(step) + ": " + std::strerror(errno));
      ::_exit(kSkipped);
    };
    if (::unshare(CLONE_NEWNS) != 0) skip("unshare(CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) skip("private /");
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0) {
      skip("mount tmpfs");
    }
    body(report);
    ::_exit(report.failed() ? 1 : 0);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text};
}

#define EXPECT_CHILD_PASSES(outcome)                                                        \
  do {                                                                                      \
    const ChildOutcome result_ = (outcome);                                                 \
    if (result_.status == kSkipped) GTEST_SKIP() << "no private tmpfs: " << result_.report; \
    EXPECT_EQ(result_.status, 0) << result_.report;                                         \
  } while (false)

std::string recordBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 1);
  return bytes;
}

TEST(PosixDosFaults, FullDiskGivesAShortWriteThatKeepsWhatFitted) {
  ScopedTempDir temp;
  const fs::path mountPoint = temp.path();
  EXPECT_CHILD_PASSES(withTmpfs(mountPoint, "size=64k,nr_inodes=16", [&](ChildReport& report) {
    PosixDos dos(mountPoint.string());
    RecordingHandler handler;
    dos.setCriticalErrorHandler(&handler);

    // Out of inodes: a create is refused with code 5.
    std::optional<int> createFailure;
    int created = 0;
    for (; created < 32 && !createFailure; ++created) {
      const auto handle = dos.createFile("F" + std::to_string(created));
      if (!handle.ok()) {
        createFailure = *handle.error();
      } else {
        report.check(dos.closeFile(handle.value()).ok(), "close of an empty file");
      }
    }
    report.check(createFailure == 5, "create with no inode left gives code 5, got " +
                                         std::to_string(createFailure.value_or(-1)));
    for (int i = 0; i + 1 < created; ++i) {
      report.check(dos.deleteFile("F" + std::to_string(i)).ok(), "delete F" + std::to_string(i));
    }

    // Out of blocks: a write stores what fits and says how much.
    const std::string chunk = recordBytes(60000);
    const auto handle = dos.createFile("TEMP.MSG");
    report.check(handle.ok(), "create TEMP.MSG");
    if (!handle.ok()) return;
    std::size_t total = 0;
    bool stoppedShort = false;
    for (int i = 0; i < 4 && !stoppedShort; ++i) {
      const auto written = dos.writeFile(handle.value(), chunk);
      report.check(written.ok(), "a write on a full disk still succeeds");
      if (!written.ok()) return;
      total += written.value();
      stoppedShort = written.value() < chunk.size();
    }
    report.check(stoppedShort, "the disk fills up");
    report.check(total > 0 && total <= 65536, "bytes stored: " + std::to_string(total));
    const auto nothing = dos.writeFile(handle.value(), chunk);
    report.check(nothing.ok() && nothing.value() == 0, "a write on a full disk stores nothing");
    report.check(dos.closeFile(handle.value()).ok(), "close after the disk filled");
    const auto bytes = readHostFile(mountPoint / "TEMP.MSG");
    report.check(bytes && *bytes == (chunk + chunk).substr(0, total),
                 "the file holds exactly the bytes that fitted");
    report.check(handler.codes.empty(), "a full disk is no device failure");
  }));
}

TEST(PosixDosFaults, ReadOnlyFileSystemIsWriteProtectedDevice) {
  ScopedTempDir temp;
  const fs::path mountPoint = temp.path();
  EXPECT_CHILD_PASSES(withTmpfs(mountPoint, "size=64k", [&](ChildReport& report) {
    fs::create_directories(mountPoint / "ZEBL" / "DATA");
    const fs::path data = mountPoint / "ZEBL" / "DATA";
    writeHostFile(data / "AUTOPOST.MSG", "records");
    writeHostFile(data / "TEMP.MSG", "kept");
    if (::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      report.say(std::string("remount read-only: ") + std::strerror(errno));
      ::_exit(kSkipped);
    }
    PosixDos dos(mountPoint.string());
    RecordingHandler handler;
    dos.setCriticalErrorHandler(&handler);
    report.check(dos.changeDirectory("\\ZEBL\\DATA").ok(), "change directory");

    const auto expectWriteProtected = [&](bool failed, const std::string& what) {
      report.check(failed, what + " fails");
      report.check(handler.codes == std::vector<int>{0},
                   what + " reports device code 0 once, got " +
                       std::to_string(handler.codes.size()) + " reports");
      handler.codes.clear();
    };
    expectWriteProtected(!dos.createFile("NEW.MSG").ok(), "create of a new file");
    expectWriteProtected(!dos.createFile("TEMP.MSG").ok(), "create over a file");
    expectWriteProtected(!dos.deleteFile("TEMP.MSG").ok(), "delete");
    expectWriteProtected(!dos.renameFile("TEMP.MSG", "BACKUP.MSG").ok(), "rename");
    // Reading goes on as before.
    const auto input = dos.openFile("AUTOPOST.MSG");
    report.check(input.ok(), "open for reading");
    if (input.ok()) report.check(dos.closeFile(input.value()).ok(), "close after reading");
    report.check(handler.codes.empty(), "reading reports no device failure");
    report.check(readHostFile(data / "TEMP.MSG") == "kept", "TEMP.MSG untouched");
  }));
}

// ---- Durability, seen by strace -----------------------------------------------------

// The calls whose fsyncs the test below looks for, run in a child under strace
// on the drive it is handed.
const test::ChildMode kDurabilityWorkload("host-durability", [](const std::string& drive) {
  PosixDos dos(drive);
  if (!dos.changeDirectory("\\ZEBL\\DATA").ok()) return 3;
  const auto handle = dos.createFile("TEMP.MSG");
  if (!handle.ok() || !dos.writeFile(handle.value(), std::string("record")).ok() ||
      !dos.closeFile(handle.value()).ok() || !dos.deleteFile("BACKUP.MSG").ok() ||
      !dos.renameFile("AUTOPOST.MSG", "BACKUP.MSG").ok() ||
      !dos.renameFile("TEMP.MSG", "AUTOPOST.MSG").ok() ||
      !dos.renameFile("BACKUP.MSG", "..\\MOVED.MSG").ok()) {
    return 4;
  }
  return 0;
});

using test::TracedCall;

// Whether, after calls[from], the descriptor `fd` is fsynced before it is
// closed.
bool fsyncedBeforeClose(const std::vector<TracedCall>& calls, std::size_t from,
                        const std::string& fd) {
  for (std::size_t i = from + 1; i < calls.size(); ++i) {
    const std::vector<std::string> arguments = calls[i].arguments();
    if (arguments.empty() || arguments[0] != fd) continue;
    if (calls[i].name == "fsync") return calls[i].value() == 0;
    if (calls[i].name == "close") return false;
  }
  return false;
}

// The durability workload run in a child under strace with `filters` (its -e
// options), on a drive holding AUTOPOST.MSG and BACKUP.MSG; `skip` says why
// not where strace is missing or cannot trace here.
struct TracedWorkload {
  std::string skip;
  int status = -1;
  std::vector<TracedCall> calls;
};

TracedWorkload traceDurabilityWorkload(const std::vector<std::string>& filters) {
  TracedWorkload run;
  const auto strace = test::findStrace();
  if (!strace) {
    run.skip = "strace is not installed";
    return run;
  }
  ScopedTempDir temp;
  const fs::path drive = temp.path() / "drive";
  fs::create_directories(drive / "ZEBL" / "DATA");
  writeHostFile(drive / "ZEBL" / "DATA" / "AUTOPOST.MSG", "old");
  writeHostFile(drive / "ZEBL" / "DATA" / "BACKUP.MSG", "older");
  const std::string trace = (temp.path() / "trace").string();

  std::vector<std::string> command = {strace->string(), "-f", "-qq", "-E",
                                      test::sanitizerOptionsUnderTrace()};
  for (const std::string& filter : filters) {
    command.push_back("-e");
    command.push_back(filter);
  }
  command.insert(command.end(), {"-o", trace, test::ChildMode::executable().string()});
  run.status = test::runChild(
      command, {.environment = {kDurabilityWorkload.variable(drive.string())}, .quiet = true});
  run.calls = test::readTrace(trace).calls;
  if (run.calls.empty()) run.skip = "strace could not trace (no ptrace here?)";
  return run;
}

TEST(PosixDosDurability, FsyncsFilesAndDirectoriesAsStraceShows) {
  const TracedWorkload run =
      traceDurabilityWorkload({"trace=openat,fsync,close,unlinkat,renameat2"});
  if (!run.skip.empty()) GTEST_SKIP() << run.skip;
  ASSERT_EQ(run.status, 0);
  const std::vector<TracedCall>& calls = run.calls;

  bool sawCreate = false;
  int renames = 0;
  bool sawDelete = false;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const TracedCall& call = calls[i];
    if (!call.succeeded()) continue;
    const std::vector<std::string> arguments = call.arguments();
    if (call.name == "openat" && arguments.size() >= 3 &&
        arguments[1] == "\"TEMP.MSG\"" &&
        arguments[2].find("O_CREAT") != std::string::npos) {
      sawCreate = true;
      EXPECT_TRUE(fsyncedBeforeClose(calls, i, std::to_string(*call.value())))
          << "the created file is fsynced before its close";
    } else if (call.name == "unlinkat" && arguments.size() >= 2 &&
               arguments[1] == "\"BACKUP.MSG\"") {
      sawDelete = true;
      EXPECT_TRUE(fsyncedBeforeClose(calls, i, arguments[0]))
          << "the directory is fsynced after the delete";
    } else if (call.name == "renameat2" && arguments.size() >= 4) {
      ++renames;
      EXPECT_NE(arguments.back().find("RENAME_NOREPLACE"), std::string::npos);
      EXPECT_TRUE(fsyncedBeforeClose(calls, i, arguments[2]))
          << "the target directory is fsynced after rename " << renames;
      // The third moves the file up into \ZEBL: both directories changed.
      if (renames == 3) {
        EXPECT_TRUE(fsyncedBeforeClose(calls, i, arguments[0]))
            << "the source directory is fsynced after the move";
      }
    }
  }
  EXPECT_TRUE(sawCreate);
  EXPECT_TRUE(sawDelete);
  EXPECT_EQ(renames, 3);
}

// Where the file system lacks the no-replace rename (strace fails it), each
// rename is a link and an unlink, and the link is flushed in its directory
// before the unlink: a file system that reorders directory changes across a
// power cut could otherwise keep the unlink alone.
TEST(PosixDosDurability, ALinkIsFlushedBeforeItsUnlinkWithoutTheNoReplaceRename) {
  const TracedWorkload run = traceDurabilityWorkload(
      {"trace=openat,fsync,close,unlinkat,renameat2,linkat", "inject=renameat2:error=EINVAL"});
  if (!run.skip.empty()) GTEST_SKIP() << run.skip;
  ASSERT_EQ(run.status, 0);
  const std::vector<TracedCall>& calls = run.calls;

  int links = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].name != "linkat" || !calls[i].succeeded()) continue;
    ++links;
    const std::vector<std::string> link = calls[i].arguments();
    ASSERT_GE(link.size(), 4u) << calls[i].text;
    bool flushed = false;
    bool unlinked = false;
    for (std::size_t j = i + 1; j < calls.size() && !unlinked; ++j) {
      const std::vector<std::string> arguments = calls[j].arguments();
      if (arguments.empty()) continue;
      if (calls[j].name == "fsync" && arguments[0] == link[2] && calls[j].value() == 0) {
        flushed = true;
      } else if (calls[j].name == "unlinkat" && arguments.size() >= 2 &&
                 arguments[0] == link[0] && arguments[1] == link[1]) {
        unlinked = true;
        EXPECT_TRUE(flushed) << "unlinked before the link was flushed: " << calls[i].text;
        // The source and target are the same directory, apart from the
        // third, which moves the file up into \ZEBL.
        EXPECT_TRUE(fsyncedBeforeClose(calls, j, links == 3 ? arguments[0] : link[2]))
            << "the directory is fsynced after the unlink of " << arguments[1];
      }
    }
    EXPECT_TRUE(unlinked) << "the old name stays: " << calls[i].text;
  }
  EXPECT_EQ(links, 3);
}

}  // namespace
}  // namespace autopost::host
