// The order in which the rotation's changes reach the disk, seen in the
// system calls of a real run under strace: the work file is flushed before
// any rename, and its creation and each delete and rename are flushed in
// their directory.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "files/channels.h"
#include "testing/child_mode.h"
#include "testing/strace.h"
#include "testing/temp_drive.h"
#include "host/posix_dos.h"
#include "review/rotation.h"

namespace autopost {
namespace {

using test::TempDrive;

// Run by the test below, in a child process under strace: the end of a
// review on the drive it is handed, from writing TEMP.MSG to the rotation.
const test::ChildMode kTracedReviewEnd("traced-review-end", [](const std::string& root) {
  host::PosixDos dos(root);
  if (!dos.changeDirectory("\\ZEBL\\DATA").ok()) return 3;
  SystemCalls calls(dos);
  ChannelTable channels(calls);
  channels.openChannel(2, "O", "TEMP.MSG");
  channels.writeText(2, std::string(255, 'K'));
  channels.closeChannel(2);
  ErrorTrap trap;
  NoBreakGuardian breaks;
  rotateMessageFiles(calls, trap, breaks);
  return 0;
});

// The traced calls that change or flush something, as "create TEMP.MSG",
// "fsync TEMP.MSG", "fsync directory", "rename AUTOPOST.MSG BACKUP.MSG",
// "delete BACKUP.MSG".
std::vector<std::string> eventsOf(const test::Trace& trace) {
  std::map<int, std::string> openFiles;  // fd to what it names
  std::vector<std::string> events;
  for (const test::TracedCall& call : trace.calls) {
    if (!call.succeeded()) continue;
    const std::vector<std::string> arguments = call.arguments();
    const std::vector<std::string> names = call.names();
    if (call.name == "openat" && arguments.size() >= 3 && !names.empty()) {
      const bool directory = arguments[2].find("O_DIRECTORY") != std::string::npos;
      openFiles[static_cast<int>(*call.value())] = directory ? "directory" : names.front();
      if (arguments[2].find("O_CREAT") != std::string::npos) {
        events.push_back("create " + names.front());
      }
    } else if (call.name == "fsync" || call.name == "fdatasync") {
      events.push_back("fsync " + openFiles[call.firstDescriptor()]);
    } else if ((call.name == "renameat" || call.name == "renameat2") && names.size() >= 2) {
      events.push_back("rename " + names[0] + " " + names[1]);
    } else if (call.name == "unlinkat" && arguments.size() == 3 && arguments[2] == "0" &&
               !names.empty()) {
      events.push_back("delete " + names.front());
    }
  }
  return events;
}

TEST(RotationTrace, ChangesReachTheDiskInOrder) {
  const auto strace = test::findStrace();
  if (!strace) GTEST_SKIP() << "strace is not installed";

  TempDrive drive;
  drive.write("AUTOPOST.MSG", std::string(510, 'A'));
  drive.write("BACKUP.MSG", "old backup");
  const std::string traceFile = (drive.root() / "trace.txt").string();
  const int status =
      test::runChild({strace->string(), "-qq", "-E", test::sanitizerOptionsUnderTrace(), "-o",
                      traceFile, "-e", "trace=openat,fsync,fdatasync,renameat,renameat2,unlinkat",
                      test::ChildMode::executable().string()},
                     {.environment = {kTracedReviewEnd.variable(drive.root().string())}});
  const std::vector<std::string> events = eventsOf(test::readTrace(traceFile));
  if (status != 0 && events.empty()) GTEST_SKIP() << "strace cannot trace here";
  ASSERT_EQ(status, 0);
  ASSERT_EQ(drive.read("AUTOPOST.MSG"), std::string(255, 'K')) << "the traced run rotated";

  // The changes, in order, each flushed in its directory before the next.
  std::vector<std::string> changes;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].starts_with("fsync")) continue;
    changes.push_back(events[i]);
    EXPECT_TRUE(i + 1 < events.size() && events[i + 1] == "fsync directory")
        << events[i] << " is not followed by its directory's flush";
  }
  EXPECT_EQ(changes,
            (std::vector<std::string>{"create TEMP.MSG", "delete BACKUP.MSG",
                                      "rename AUTOPOST.MSG BACKUP.MSG",
                                      "rename TEMP.MSG AUTOPOST.MSG"}));
  // The work file's bytes are durable before any rename can expose them.
  const auto flushed = std::find(events.begin(), events.end(), "fsync TEMP.MSG");
  const auto renamed = std::find_if(events.begin(), events.end(),
                                    [](const std::string& e) { return e.starts_with("rename"); });
  EXPECT_TRUE(flushed < renamed) << "no flush of TEMP.MSG before the first rename";
}

}  // namespace
}  // namespace autopost
