/*
 * Gives readTrace short traces written out by hand, so neither strace nor the right to use ptrace
 * is needed. The tests cover the choice of thread, the joining of split calls, the kill, the
 * splitting of arguments and the naming of descriptors. Each goes through traceOf, which puts the
 * text in a scratch file, and compares the calls that come back.
 */
#include "testing/strace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/scoped_temp_dir.h"

namespace autopost::test {
namespace {

Trace traceOf(const std::string& text) {
  const test::ScopedTempDir temp;
  const std::filesystem::path file = temp.path() / "trace";
  // The stream is a temporary, closed at the end of this statement, so all the text is in the file
  // before readTrace opens it.
  std::ofstream(file) << text;
  return readTrace(file);
}

// Puts text and result together again, so one comparison covers which calls were kept, their order
// and both their parts.
std::vector<std::string> texts(const Trace& trace) {
  std::vector<std::string> out;
  for (const TracedCall& call : trace.calls) out.push_back(call.text + " = " + call.result);
  return out;
}

// What strace -f writes when a second thread cuts into the main thread's calls
// and the main thread is killed entering one.
TEST(ReadTrace, KeepsTheMainThreadJoinsSplitCallsAndSeesTheKill) {
  // The line of thread 101 falls between the two halves of the main thread's write, and the fsync
  // is never resumed.
  const Trace trace = traceOf(
      "100   openat(AT_FDCWD, \"TEMP.MSG\", O_WRONLY|O_CREAT, 0666) = 3\n"
      "100   write(3, \"a, b\", 4 <unfinished ...>\n"
      "101   write(5, \"x\", 1)   = 1\n"
      "100   <... write resumed>) = 4\n"
      "101   +++ exited with 0 +++\n"
      "100   --- SIGWINCH {si_signo=SIGWINCH} ---\n"
      "100   write(3, \"c\", 1)   = -1 ENOSPC (No space left on device)\n"
      "100   fsync(3 <unfinished ...>\n"
      "100   +++ killed by SIGKILL +++\n");
  // The padding before " = " is gone, the signal and exit lines have left no call, and the fsync
  // has "?" for its result and no closing parenthesis.
  EXPECT_EQ(texts(trace),
            (std::vector<std::string>{
                "openat(AT_FDCWD, \"TEMP.MSG\", O_WRONLY|O_CREAT, 0666) = 3",
                "write(3, \"a, b\", 4) = 4",
                "write(3, \"c\", 1) = -1 ENOSPC (No space left on device)",
                "fsync(3 = ?"}));
  EXPECT_TRUE(trace.killed);
  ASSERT_EQ(trace.calls.size(), 4u);
  // Thread 101 wrote in between; had its call been counted, this would be 3.
  EXPECT_EQ(trace.calls[2].ordinal, 2) << "the second write of its thread";
  EXPECT_EQ(trace.calls[3].name, "fsync");
  EXPECT_FALSE(trace.calls[3].value().has_value());
  // The descriptor is found although the text ends right after it.
  EXPECT_EQ(trace.calls[3].firstDescriptor(), 3);
  EXPECT_FALSE(trace.calls[2].succeeded());
  EXPECT_EQ(trace.calls[1].arguments(), (std::vector<std::string>{"3", "\"a, b\"", "4"}));
  EXPECT_EQ(trace.calls[1].firstDescriptor(), 3);
  EXPECT_EQ(trace.calls[0].firstDescriptor(), -1);
  EXPECT_EQ(trace.calls[0].names(), std::vector<std::string>{"TEMP.MSG"});
}

TEST(ReadTrace, WithoutProcessIdsAndWithStructuredArguments) {
  const Trace trace = traceOf(
      "renameat2(3, \"AUTOPOST.MSG\", 4, \"BACKUP.MSG\", RENAME_NOREPLACE) = 0\n"
      "rt_sigprocmask(SIG_BLOCK, [HUP INT], [], 8) = 0\n"
      "unlinkat(3, \"say \\\"hi\\\", then\", 0) = 0\n"
      "+++ exited with 0 +++\n");
  // Four lines give three calls, since the exit line is none, and a normal exit does not set
  // `killed`.
  ASSERT_EQ(trace.calls.size(), 3u);
  EXPECT_FALSE(trace.killed);
  EXPECT_EQ(trace.calls[0].names(), (std::vector<std::string>{"AUTOPOST.MSG", "BACKUP.MSG"}));
  EXPECT_EQ(trace.calls[0].value(), 0);
  // The signals in a set are parted by spaces and stay together, and an empty set still counts as
  // an argument.
  EXPECT_EQ(trace.calls[1].arguments(),
            (std::vector<std::string>{"SIG_BLOCK", "[HUP INT]", "[]", "8"}));
  EXPECT_EQ(trace.calls[2].arguments().size(), 3u) << "an escaped quote ends no string";
}

// Two runs of one program whose descriptors differ (a sanitizer's runtime
// holds some of its own) do the same things on the same files.
TEST(ReadTrace, ActionsNameDescriptorsByWhatOpenedThem) {
  const auto actionsOf = [](const std::string& text) {
    std::vector<std::string> actions;
    // The loop runs over a member of the temporary Trace, which lives until the loop ends.
    for (const TracedCall& call : traceOf(text).calls) actions.push_back(call.action);
    return actions;
  };
  // Descriptor 5 is opened twice, first for TEMP.MSG and after its close for AUTOPOST.MSG, so the
  // later fsync(5) must carry the second name.
  const std::vector<std::string> first = actionsOf(
      "openat(AT_FDCWD, \"/drive\", O_RDONLY|O_DIRECTORY) = 3\n"
      "openat(3, \"DATA\", O_RDONLY|O_DIRECTORY) = 4\n"
      "openat(4, \"TEMP.MSG\", O_RDWR|O_CREAT, 0666) = 5\n"
      "write(5, \"a\", 1) = 1\n"
      "close(5) = 0\n"
      "openat(4, \"AUTOPOST.MSG\", O_RDONLY) = 5\n"
      "renameat2(4, \"AUTOPOST.MSG\", 4, \"BACKUP.MSG\", RENAME_NOREPLACE) = 0\n"
      "fsync(5) = 0\n"
      "write(1, \"x\", 1) = 1\n"
      "lseek(5, 0, SEEK_SET) = 0\n");
  // Both descriptors of renameat2 are named. Descriptor 1 was opened by no call here and keeps its
  // number, and the offset 0 of lseek is left alone because only its first argument is a
  // descriptor.
  EXPECT_EQ(
      first,
      (std::vector<std::string>{
          "openat(AT_FDCWD, \"/drive\", O_RDONLY|O_DIRECTORY)",
          "openat(</drive>, \"DATA\", O_RDONLY|O_DIRECTORY)",
          "openat(<DATA>, \"TEMP.MSG\", O_RDWR|O_CREAT, 0666)", "write(<TEMP.MSG>, \"a\", 1)",
          "close(<TEMP.MSG>)", "openat(<DATA>, \"AUTOPOST.MSG\", O_RDONLY)",
          "renameat2(<DATA>, \"AUTOPOST.MSG\", <DATA>, \"BACKUP.MSG\", RENAME_NOREPLACE)",
          "fsync(<AUTOPOST.MSG>)", "write(1, \"x\", 1)", "lseek(<AUTOPOST.MSG>, 0, SEEK_SET)"}));

  // The same run with every descriptor shifted, a kill in the middle of it.
  const std::vector<std::string> shifted = actionsOf(
      "open(\"/proc/self/maps\", O_RDONLY) = 3\n"
      "openat(AT_FDCWD, \"/drive\", O_RDONLY|O_DIRECTORY) = 7\n"
      "openat(7, \"DATA\", O_RDONLY|O_DIRECTORY) = 9\n"
      "openat(9, \"TEMP.MSG\", O_RDWR|O_CREAT, 0666) = 8\n"
      "write(8, \"a\", 1 <unfinished ...>\n"
      "+++ killed by SIGKILL +++\n");
  // The extra open, the three opens of the program and the write cut short by the kill.
  ASSERT_EQ(shifted.size(), 5u);
  // Leaves out the extra open and compares the other four with the start of the first run. The cut
  // write matches the finished one because an action holds no result and always ends in a
  // parenthesis.
  EXPECT_EQ(std::vector<std::string>(shifted.begin() + 1, shifted.end()),
            std::vector<std::string>(first.begin(), first.begin() + 4));
}

}  // namespace
}  // namespace autopost::test
