/*
 * Runs TestDos over a PosixDos on a scratch directory and checks what it logs, which call each
 * fault strikes, and what the caller, the handler and the disk see afterwards. The fixture makes
 * two calls before each test body, so the body's first call stands at log()[2]. Occurrences are
 * counted by kind, so those two calls do not shift the count of an openFile or a writeFile. The
 * last test goes through SystemCalls and checks the error numbers it raises.
 */
#include "testing/test_dos.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/posix_dos.h"
#include "testing/scoped_temp_dir.h"
#include "lifecycle/system_call.h"

namespace autopost::test {
namespace {

namespace fs = std::filesystem;
using Call = TestDos::Call;

// A TestDos on a real drive holding \ZEBL\DATA\AUTOPOST.MSG.
class TestDosTest : public ::testing::Test {
 protected:
  TestDosTest() : real(prepare()), dos(real) {
    dos.setCriticalErrorHandler(&handler);
    // Later file names are relative to this directory, the one data() names on the host.
    EXPECT_TRUE(dos.changeDirectory("\\ZEBL\\DATA").ok());
  }

  std::string prepare() {
    fs::create_directories(temp.path() / "ZEBL" / "DATA");
    writeHostFile(data() / "AUTOPOST.MSG", "records");
    return temp.path().string();
  }
  fs::path data() const { return temp.path() / "ZEBL" / "DATA"; }

  // The order of these members matters: real's initializer calls prepare(), which needs temp
  // already built, and dos refers to real.
  ScopedTempDir temp;
  host::PosixDos real;
  TestDos dos;
  RecordingHandler handler;
};

TEST_F(TestDosTest, ForwardsAndLogsEveryCall) {
  const auto in = dos.openFile("AUTOPOST.MSG");
  ASSERT_TRUE(in.ok());
  char buffer[128];
  const auto n = dos.readFile(in.value(), buffer);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buffer, n.value()), "records");
  ASSERT_TRUE(dos.seekFile(in.value(), 0, host::SeekFrom::kEnd).ok());
  ASSERT_TRUE(dos.closeFile(in.value()).ok());
  const auto out = dos.createFile("TEMP.MSG");
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(dos.writeFile(out.value(), std::string(255, 'r')).ok());
  ASSERT_TRUE(dos.closeFile(out.value()).ok());
  host::FindBuffer found;
  dos.setDiskTransferArea(&found);
  ASSERT_TRUE(dos.findFirst("*.MSG", 0).ok());
  // Succeeds because two files match, AUTOPOST.MSG and the new TEMP.MSG.
  ASSERT_TRUE(dos.findNext().ok());
  ASSERT_TRUE(dos.renameFile("TEMP.MSG", "NEW.MSG").ok());
  ASSERT_TRUE(dos.deleteFile("NEW.MSG").ok());
  ASSERT_TRUE(dos.lockCurrentDirectory().ok());
  std::uint16_t largest = 0;
  // Called for its log line only; the result is not checked.
  dos.resizeMemoryBlock(4096, largest);
  EXPECT_EQ(dos.version().major, 3);

  // The target chooses the handle numbers, so the expected lines are built from the values it
  // returned.
  const std::string in_ = std::to_string(in.value());
  const std::string out_ = std::to_string(out.value());
  EXPECT_EQ(dos.log(), (std::vector<std::string>{
                           "setCriticalErrorHandler",
                           "changeDirectory \\ZEBL\\DATA",
                           "openFile AUTOPOST.MSG",
                           "readFile " + in_ + " 128",
                           "seekFile " + in_ + " 0 end",
                           "closeFile " + in_,
                           "createFile TEMP.MSG",
                           "writeFile " + out_ + " 255",
                           "closeFile " + out_,
                           "setDiskTransferArea",
                           "findFirst *.MSG 0",
                           "findNext",
                           "renameFile TEMP.MSG NEW.MSG",
                           "deleteFile NEW.MSG",
                           "lockCurrentDirectory",
                           "resizeMemoryBlock 4096",
                           "version",
                       }));
  EXPECT_EQ(dos.calls()[2].call, Call::kOpenFile);
  EXPECT_FALSE(fs::exists(data() / "NEW.MSG"));
}

TEST_F(TestDosTest, DosErrorByKindAndOccurrenceOrByIndex) {
  // The second openFile stands at log()[3], just before the call struck by index, so neither fault
  // gets in the other's way.
  dos.inject(Call::kOpenFile, 2, TestDos::dosError(4));
  dos.injectAt(4, TestDos::dosError(5));            // the 5th call from the start
  const auto first = dos.openFile("AUTOPOST.MSG");  // log()[2]
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(dos.openFile("AUTOPOST.MSG").error(), 4);    // log()[3]
  // Struck by position alone: the index matches whatever kind of call stands there.
  EXPECT_EQ(dos.deleteFile("AUTOPOST.MSG").error(), 5);  // log()[4]: not made
  EXPECT_TRUE(fs::exists(data() / "AUTOPOST.MSG"));
  // Each fault strikes once.
  const auto third = dos.openFile("AUTOPOST.MSG");
  EXPECT_TRUE(third.ok());
  EXPECT_TRUE(dos.closeFile(first.value()).ok());
  EXPECT_TRUE(dos.closeFile(third.value()).ok());
  // A plain DOS error goes back in the result and does not involve the handler.
  EXPECT_TRUE(handler.codes.empty());
}

TEST_F(TestDosTest, DeviceFailureInPlaceOfTheCall) {
  dos.inject(Call::kCreateFile, 1, TestDos::deviceFailure(2));  // drive not ready
  const auto created = dos.createFile("TEMP.MSG");
  // The caller sees only code 0; the device code 2 goes to the handler.
  EXPECT_EQ(created.error(), 0);
  EXPECT_EQ(handler.codes, std::vector<int>{2});
  EXPECT_FALSE(fs::exists(data() / "TEMP.MSG"));
}

TEST_F(TestDosTest, DeviceFailureOnACallThatSucceeds) {
  dos.inject(Call::kRenameFile, 1, TestDos::deviceFailureOnSuccess(4));  // CRC
  // The rename really happens and reports success, although the handler is told of a failure.
  EXPECT_TRUE(dos.renameFile("AUTOPOST.MSG", "BACKUP.MSG").ok());
  EXPECT_EQ(handler.codes, std::vector<int>{4});
  EXPECT_TRUE(fs::exists(data() / "BACKUP.MSG"));
}

TEST_F(TestDosTest, ShortWriteStoresOnlyThePrefix) {
  dos.inject(Call::kWriteFile, 2, TestDos::shortWrite(100));
  const auto out = dos.createFile("TEMP.MSG");
  ASSERT_TRUE(out.ok());
  const std::string record(255, 'r');
  EXPECT_EQ(dos.writeFile(out.value(), record).value(), 255);
  // A short write is a success with a smaller count, so a caller notices it only by comparing the
  // count with the size it asked for.
  EXPECT_EQ(dos.writeFile(out.value(), record).value(), 100);
  ASSERT_TRUE(dos.closeFile(out.value()).ok());
  // 255 bytes from the full write and 100 from the short one make 355.
  EXPECT_EQ(readHostFile(data() / "TEMP.MSG"), std::string(355, 'r'));
}

TEST_F(TestDosTest, VersionAndMemoryAreSettable) {
  dos.setVersion({2, 10});
  EXPECT_EQ(dos.version().major, 2);
  EXPECT_EQ(dos.version().minor, 10);
  dos.setLargestMemory(1000);
  std::uint16_t largest = 0;
  // A request equal to the limit still fits; one paragraph more fails with code 8.
  EXPECT_TRUE(dos.resizeMemoryBlock(1000, largest).ok());
  EXPECT_EQ(dos.resizeMemoryBlock(1001, largest).error(), 8);
  EXPECT_EQ(largest, 1000);
}

// The faults reach the program's error numbers through its system-call
// wrapper, which installs itself as the handler.
TEST_F(TestDosTest, InjectedFaultsAsTheProgramSeesThem) {
  SystemCalls calls(dos);
  // Gives the number of the RunError thrown by the call, or nothing when it returns normally. The
  // call's own result is dropped, so a lambda must store whatever the test needs later.
  const auto raised = [&](auto&& call) -> std::optional<int> {
    try {
      calls.callSystem(call);
      return std::nullopt;
    } catch (const RunError& error) {
      return error.number();
    }
  };
  dos.inject(Call::kOpenFile, 1, TestDos::deviceFailure(2));
  // Device code 2 comes out as error 71, although the DOS result itself holds only code 0.
  EXPECT_EQ(raised([](host::Dos& d) { return d.openFile("AUTOPOST.MSG"); }), 71);
  dos.inject(Call::kReadFile, 1, TestDos::deviceFailureOnSuccess(4));
  host::Handle handle = 0;
  // This is the second openFile; the fault struck the first, so the file opens and its handle can
  // be kept.
  EXPECT_EQ(raised([&](host::Dos& d) {
              const auto opened = d.openFile("AUTOPOST.MSG");
              handle = opened.value();
              return opened;
            }),
            std::nullopt);
  char buffer[128];
  // The read itself is carried out, yet device code 4 told to the handler still raises error 72.
  EXPECT_EQ(raised([&](host::Dos& d) { return d.readFile(handle, buffer); }), 72);
  EXPECT_EQ(raised([&](host::Dos& d) { return d.closeFile(handle); }), std::nullopt);
  dos.inject(Call::kDeleteFile, 1, TestDos::dosError(5));
  // DOS error 5 arrives through the result, not the handler, and comes out as 75.
  EXPECT_EQ(raised([](host::Dos& d) { return d.deleteFile("AUTOPOST.MSG"); }), 75);
}

}  // namespace
}  // namespace autopost::test
