#include "files/channels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/temp_drive.h"
#include "host/posix_dos.h"
#include "testing/test_dos.h"
#include "testing/raised.h"

namespace autopost {
namespace {

using test::TestDos;
using test::raised;
using test::TempDrive;

// Every byte value but 1Ah, repeated to `size` bytes.
std::string dataOf(std::size_t size) {
  std::string data;
  for (std::size_t i = 0; data.size() < size; ++i) {
    const char byte = static_cast<char>(i % 256);
    if (byte != '\x1A') data.push_back(byte);
  }
  return data;
}

std::vector<std::string> wordsOf(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Channels on the data directory of a scratch drive, through a host that
// logs each call and fails the ones a test chooses.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(posix.changeDirectory("\\ZEBL\\DATA").ok()); }

  // Starts a new stretch of the call log.
  void mark() { mark_ = dos.log().size(); }
  // The calls since the mark, each as its words ("readFile", handle, size).
  std::vector<std::vector<std::string>> callsSinceMark() const {
    const std::vector<std::string> log = dos.log();
    std::vector<std::vector<std::string>> made;
    for (std::size_t i = mark_; i < log.size(); ++i) made.push_back(wordsOf(log[i]));
    return made;
  }
  int countSinceMark(const std::string& name) const {
    const auto made = callsSinceMark();
    return static_cast<int>(
        std::count_if(made.begin(), made.end(), [&](const auto& c) { return c[0] == name; }));
  }
  // Fails the next call of that kind.
  void failNext(TestDos::Call call, TestDos::Fault fault) {
    const auto& all = dos.calls();
    const auto made =
        std::count_if(all.begin(), all.end(), [&](const auto& c) { return c.call == call; });
    dos.inject(call, static_cast<int>(made) + 1, fault);
  }
  // The handle of the channel opened last, named by the last call of its open.
  std::string lastHandle() const { return wordsOf(dos.log().back())[1]; }

  TempDrive drive;
  host::PosixDos posix{drive.root().string()};
  TestDos dos{posix};
  SystemCalls calls{dos};
  ChannelTable channels{calls};

 private:
  std::size_t mark_ = 0;
};

TEST_F(ChannelTest, RecordsAcrossBlocksAndTheEndOfTheData) {
  // size: whole 255-byte records are returned, atEndOfFile is -1 exactly when
  // no byte is left, and the read that runs past the end raises 62.
  // 32,640 bytes are 128 records that end exactly on a block.
  for (const std::size_t size :
       {0U, 1U, 127U, 128U, 129U, 255U, 256U, 300U, 510U, 640U, 32640U}) {
    SCOPED_TRACE("file of " + std::to_string(size) + " bytes");
    const std::string data = dataOf(size);
    drive.write("AUTOPOST.MSG", data);
    mark();

    channels.openChannel(1, "I", "AUTOPOST.MSG");
    EXPECT_EQ(countSinceMark("readFile"), 1) << "the first block is fetched at open";
    EXPECT_EQ(channels.atEndOfFile(1), size == 0 ? -1 : 0);
    std::size_t offset = 0;
    while (offset + 255 <= size) {
      EXPECT_EQ(channels.readChars(1, 255), data.substr(offset, 255));
      offset += 255;
      EXPECT_EQ(channels.atEndOfFile(1), offset == size ? -1 : 0) << "after " << offset;
    }
    EXPECT_EQ(raised([&] { channels.readChars(1, 255); }), 62);
    // One host read per block, each of a whole block, and one more that
    // finds the end when the data fills its last block.
    EXPECT_EQ(countSinceMark("readFile"), static_cast<int>(size / 128 + 1));
    for (const auto& call : callsSinceMark()) {
      if (call[0] == "readFile") {
        EXPECT_EQ(call[2], "128");
      }
    }
    channels.closeChannel(1);
  }
}

TEST_F(ChannelTest, AnEndOfDataByteEndsTheDataWhereverItStands) {
  std::string data = dataOf(300);
  data[100] = '\x1A';  // mid-block
  data[127] = 'x';
  data[128] = '\x1A';  // first byte of the second block
  drive.write("AUTOPOST.MSG", data);

  channels.openChannel(1, "I", "AUTOPOST.MSG");
  EXPECT_EQ(raised([&] { channels.readChars(1, 255); }), 62);

  channels.closeChannel(1);
  channels.openChannel(1, "I", "AUTOPOST.MSG");
  EXPECT_EQ(channels.readChars(1, 100), data.substr(0, 100));
  EXPECT_EQ(channels.atEndOfFile(1), -1) << "1Ah is the next byte in the block";
  EXPECT_EQ(raised([&] { channels.readChars(1, 1); }), 62);

  // At a block edge the test knows only the counts: bytes remain in the file.
  data[100] = 'y';
  drive.write("AUTOPOST.MSG", data);
  channels.closeChannel(1);
  channels.openChannel(1, "I", "AUTOPOST.MSG");
  EXPECT_EQ(channels.readChars(1, 128), data.substr(0, 128));
  EXPECT_EQ(channels.atEndOfFile(1), 0);
  EXPECT_EQ(raised([&] { channels.readChars(1, 1); }), 62);
  EXPECT_EQ(channels.atEndOfFile(1), -1) << "the fetched block starts with 1Ah";
}

TEST_F(ChannelTest, EveryOtherByteValuePassesBothWaysUnchanged) {
  const std::string everyByte = dataOf(255);  // each value but 1Ah once
  std::string lineEnds;
  while (lineEnds.size() < 255) lineEnds += std::string("\r\n\0", 3);
  lineEnds.resize(255);
  channels.openChannel(2, "O", "TEMP.MSG");
  channels.writeText(2, everyByte);
  channels.writeText(2, lineEnds);
  channels.closeChannel(2);
  EXPECT_EQ(drive.read("TEMP.MSG"), everyByte + lineEnds);

  channels.openChannel(1, "I", "TEMP.MSG");
  EXPECT_EQ(channels.readChars(1, 255), everyByte);
  EXPECT_EQ(channels.readChars(1, 255), lineEnds);
  EXPECT_EQ(channels.atEndOfFile(1), -1);
}

TEST_F(ChannelTest, EachWriteIsOneHostWriteAppendedAtOnce) {
  drive.write("TEMP.MSG", "left from an earlier run");
  channels.openChannel(2, "O", "TEMP.MSG");
  EXPECT_EQ(drive.read("TEMP.MSG"), "") << "truncated at open";
  mark();

  const std::string record = dataOf(255);
  for (std::size_t kept = 1; kept <= 3; ++kept) {
    channels.writeText(2, record);
    EXPECT_EQ(drive.read("TEMP.MSG")->size(), 255 * kept) << "written through at once";
  }
  channels.writeText(2, "");
  const auto made = callsSinceMark();
  ASSERT_EQ(made.size(), 3U) << "one host call per record, none for the empty text";
  for (const auto& call : made) {
    EXPECT_EQ(call[0], "writeFile");
    EXPECT_EQ(call[2], "255");
  }
}

TEST_F(ChannelTest, AFullDiskKeepsThePartThatFitted) {
  // Down to a write one byte short of the record: any short write is 61.
  const std::uint16_t fits[] = {0, 45, 254};
  for (const std::uint16_t fitted : fits) {
    SCOPED_TRACE(std::to_string(fitted) + " bytes fitted");
    channels.openChannel(2, "O", "TEMP.MSG");
    const std::string record = dataOf(255);
    channels.writeText(2, record);
    failNext(TestDos::Call::kWriteFile, TestDos::shortWrite(fitted));
    EXPECT_EQ(raised([&] { channels.writeText(2, record); }), 61);
    channels.closeChannel(2);
    EXPECT_EQ(drive.read("TEMP.MSG"), record + record.substr(0, fitted));
  }
}

TEST_F(ChannelTest, MisuseRaisesItsNumber) {
  drive.write("AUTOPOST.MSG", dataOf(300));
  channels.openChannel(1, "I", "AUTOPOST.MSG");
  channels.openChannel(2, "O", "TEMP.MSG");
  mark();

  struct Case {
    const char* what;
    std::function<void()> call;
    int number;
  };
  const Case cases[] = {
      {"empty mode", [&] { channels.openChannel(3, "", "X"); }, 54},
      {"unknown mode", [&] { channels.openChannel(3, "R", "X"); }, 54},
      {"mode checked before name", [&] { channels.openChannel(3, "A", ""); }, 54},
      {"empty name", [&] { channels.openChannel(3, "I", ""); }, 64},
      {"name checked before the number", [&] { channels.openChannel(1, "I", ""); }, 64},
      {"number already open", [&] { channels.openChannel(1, "I", "AUTOPOST.MSG"); }, 55},
      {"read from output", [&] { channels.readChars(2, 1); }, 54},
      {"read from closed", [&] { channels.readChars(7, 1); }, 54},
      {"negative count", [&] { channels.readChars(1, -1); }, 5},
      {"closed checked before count", [&] { channels.readChars(7, -1); }, 54},
      {"write to input", [&] { channels.writeText(1, "x"); }, 54},
      {"write to closed", [&] { channels.writeText(7, "x"); }, 54},
      {"end test on output", [&] { channels.atEndOfFile(2); }, 54},
      {"end test on closed", [&] { channels.atEndOfFile(7); }, 54},
  };
  for (const Case& c : cases) EXPECT_EQ(raised(c.call), c.number) << c.what;
  EXPECT_TRUE(callsSinceMark().empty()) << "misuse reaches no host";
  EXPECT_FALSE(channels.isOpen(3));

  // The channel that was open already is untouched.
  EXPECT_EQ(channels.readChars(1, 255), drive.read("AUTOPOST.MSG")->substr(0, 255));
}

TEST_F(ChannelTest, ModeAndNameAreTakenAsTheyAreMeant) {
  drive.write("AUTOPOST.MSG", "abc");
  mark();
  channels.openChannel(1, "input", "autopost.msg");  // first letter, any case
  EXPECT_EQ(callsSinceMark().front(), (std::vector<std::string>{"openFile", "AUTOPOST.MSG"}));
  channels.openChannel(2, "oUT", std::string(300, 'n'));
  EXPECT_TRUE(drive.exists(std::string(255, 'N')));

  mark();
  EXPECT_EQ(channels.readChars(1, 0), "");
  EXPECT_TRUE(callsSinceMark().empty()) << "a count of 0 reads nothing";
  EXPECT_EQ(channels.readChars(1, 3), "abc");
}

TEST_F(ChannelTest, AFailedOpenLeavesNothingOpen) {
  EXPECT_EQ(raised([&] { channels.openChannel(1, "I", "AUTOPOST.MSG"); }), 53);
  EXPECT_FALSE(drive.exists("AUTOPOST.MSG")) << "a missing input file is never created";

  drive.write("TEMP.MSG", "read-only");
  drive.makeReadOnly("TEMP.MSG");
  EXPECT_EQ(raised([&] { channels.openChannel(2, "O", "TEMP.MSG"); }), 75);
  EXPECT_EQ(drive.read("TEMP.MSG"), "read-only");
  EXPECT_FALSE(channels.isOpen(2));

  // Failures after the file was opened close it again.
  drive.write("AUTOPOST.MSG", "abc");
  const TestDos::Fault afterOpen[] = {TestDos::dosError(6), TestDos::deviceFailure(2)};
  const TestDos::Call failing[] = {TestDos::Call::kSeekFile, TestDos::Call::kReadFile};
  for (const TestDos::Call call : failing) {
    for (const TestDos::Fault& fault : afterOpen) {
      SCOPED_TRACE(std::string(TestDos::callName(call)) + " fails");
      failNext(call, fault);
      mark();
      EXPECT_EQ(raised([&] { channels.openChannel(1, "I", "AUTOPOST.MSG"); }),
                fault.kind == TestDos::Fault::Kind::kDosError ? 51 : 71);
      EXPECT_FALSE(channels.isOpen(1));
      EXPECT_EQ(callsSinceMark().back()[0], "closeFile");
    }
  }
}

TEST_F(ChannelTest, CloseRemovesTheChannelWhateverHappens) {
  drive.write("AUTOPOST.MSG", "abc");
  mark();
  channels.closeChannel(1);  // never opened
  channels.openChannel(1, "I", "AUTOPOST.MSG");
  channels.closeChannel(1);
  channels.closeChannel(1);  // closed twice
  EXPECT_EQ(countSinceMark("closeFile"), 1);

  channels.openChannel(2, "O", "TEMP.MSG");
  channels.writeText(2, "kept");
  // A write fault while the file is made durable.
  failNext(TestDos::Call::kCloseFile, TestDos::deviceFailureOnSuccess(10));
  EXPECT_EQ(raised([&] { channels.closeChannel(2); }), 72);
  EXPECT_FALSE(channels.isOpen(2));
  EXPECT_EQ(raised([&] { channels.writeText(2, "x"); }), 54);
  channels.openChannel(2, "O", "TEMP.MSG");
  EXPECT_TRUE(channels.isOpen(2));
  // A disk that fills only as the data are flushed (a quota, a delayed allocation).
  failNext(TestDos::Call::kCloseFile, TestDos::diskFullAtClose());
  EXPECT_EQ(raised([&] { channels.closeChannel(2); }), 61);
  EXPECT_FALSE(channels.isOpen(2));
}

TEST_F(ChannelTest, CloseAllGoesInOpeningOrderAndRaisesNothing) {
  drive.write("A", "a");
  std::vector<std::string> handles;
  channels.openChannel(9, "I", "A");
  handles.push_back(lastHandle());
  channels.openChannel(2, "O", "B");
  handles.push_back(lastHandle());
  channels.openChannel(4, "I", "A");
  handles.push_back(lastHandle());
  failNext(TestDos::Call::kCloseFile, TestDos::deviceFailureOnSuccess(12));
  mark();
  channels.closeAllChannels();

  std::vector<std::string> closed;
  for (const auto& call : callsSinceMark()) closed.push_back(call[0] + " " + call[1]);
  EXPECT_EQ(closed, (std::vector<std::string>{"closeFile " + handles[0], "closeFile " + handles[1],
                                              "closeFile " + handles[2]}));
  EXPECT_FALSE(channels.isOpen(9) || channels.isOpen(2) || channels.isOpen(4));
}

TEST_F(ChannelTest, ChannelsLeftOpenCloseTheirHandles) {
  drive.write("A", "a");
  {
    ChannelTable other(calls);
    other.openChannel(1, "I", "A");
    other.openChannel(2, "O", "B");
    mark();
  }
  EXPECT_EQ(countSinceMark("closeFile"), 2);
}

}  // namespace
}  // namespace autopost
