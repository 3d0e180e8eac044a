#include "files/channels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace autopost {
namespace {

// A one-directory host held in memory, logging every call as a word and its
// argument ("read 128", "write 255", "close 3") and failing chosen calls.
class MemoryDos final : public host::Dos {
 public:
  std::map<std::string, std::string> files;
  std::set<std::string> readOnly;
  std::vector<std::string> log;
  std::optional<std::size_t> diskSpace;  // largest size a file can reach
  // Call word to the DOS code it fails with, every time.
  std::map<std::string, std::uint8_t> failures;
  // Call word to the device failure reported during it (the call succeeds).
  std::map<std::string, std::uint8_t> deviceFailures;

  // Calls logged as `word`, or as `word` and an argument.
  int count(const std::string& word) const {
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& entry) {
      return entry == word || entry.rfind(word + " ", 0) == 0;
    }));
  }

  host::DosResult<host::Handle> openFile(std::string_view name) override {
    if (auto failed = enter<host::Handle>("open", name)) return *failed;
    if (!files.contains(std::string(name))) return host::DosResult<host::Handle>::failure(2);
    return newHandle(name);
  }
  host::DosResult<host::Handle> createFile(std::string_view name) override {
    if (auto failed = enter<host::Handle>("create", name)) return *failed;
    if (readOnly.contains(std::string(name))) return host::DosResult<host::Handle>::failure(5);
    files[std::string(name)].clear();
    return newHandle(name);
  }
  host::DosResult<std::uint16_t> readFile(host::Handle handle, std::span<char> buffer) override {
    if (auto failed = enter<std::uint16_t>("read", std::to_string(buffer.size()))) return *failed;
    Open& open = handles_.at(handle);
    const std::string& data = files.at(open.name);
    const std::size_t n = std::min(buffer.size(), data.size() - std::min(data.size(), open.pos));
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(open.pos), n, buffer.begin());
    open.pos += n;
    return static_cast<std::uint16_t>(n);
  }
  host::DosResult<std::uint16_t> writeFile(host::Handle handle,
                                           std::span<const char> bytes) override {
    if (auto failed = enter<std::uint16_t>("write", std::to_string(bytes.size()))) return *failed;
    Open& open = handles_.at(handle);
    std::string& data = files.at(open.name);
    std::size_t n = bytes.size();
    if (diskSpace) n = std::min(n, *diskSpace - std::min(*diskSpace, open.pos));
    data.resize(std::max(data.size(), open.pos + n));
    std::copy_n(bytes.begin(), n, data.begin() + static_cast<std::ptrdiff_t>(open.pos));
    open.pos += n;
    return static_cast<std::uint16_t>(n);
  }
  host::DosResult<std::uint32_t> seekFile(host::Handle handle, std::int32_t offset,
                                          host::SeekFrom from) override {
    const char* where = from == host::SeekFrom::kEnd ? "end" : "start";
    if (auto failed = enter<std::uint32_t>("seek", where)) return *failed;
    Open& open = handles_.at(handle);
    const std::size_t base = from == host::SeekFrom::kEnd ? files.at(open.name).size() : 0;
    open.pos = base + static_cast<std::size_t>(offset);
    return static_cast<std::uint32_t>(open.pos);
  }
  host::DosStatus closeFile(host::Handle handle) override {
    const bool known = handles_.erase(handle) == 1;
    if (auto failed = enter<host::Done>("close", std::to_string(handle))) return *failed;
    if (!known) return host::DosStatus::failure(6);
    return host::success();
  }

  // Not used by channels.
  void setDiskTransferArea(host::FindBuffer*) override {}
  host::DosStatus findFirst(std::string_view, std::uint8_t) override { return unused(); }
  host::DosStatus findNext() override { return unused(); }
  host::DosStatus deleteFile(std::string_view) override { return unused(); }
  host::DosStatus renameFile(std::string_view, std::string_view) override { return unused(); }
  host::DosStatus changeDirectory(std::string_view) override { return unused(); }
  host::DosVersion version() override { return {3, 30}; }
  host::DosStatus resizeMemoryBlock(std::uint16_t, std::uint16_t&) override { return unused(); }
  host::DosStatus lockCurrentDirectory() override { return unused(); }
  void setCriticalErrorHandler(host::CriticalErrorHandler* handler) override { handler_ = handler; }

  std::size_t openHandles() const { return handles_.size(); }

 private:
  struct Open {
    std::string name;
    std::size_t pos = 0;
  };

  template <class T>
  std::optional<host::DosResult<T>> enter(const std::string& word, std::string_view argument) {
    log.push_back(word + " " + std::string(argument));
    if (auto device = deviceFailures.find(word); device != deviceFailures.end() && handler_) {
      handler_->onDeviceFailure(device->second);
    }
    if (auto failure = failures.find(word); failure != failures.end()) {
      return host::DosResult<T>::failure(failure->second);
    }
    return std::nullopt;
  }

  host::DosResult<host::Handle> newHandle(std::string_view name) {
    handles_[nextHandle_] = Open{std::string(name)};
    return nextHandle_++;
  }

  static host::DosStatus unused() {
    ADD_FAILURE() << "a channel made a call it has no use for";
    return host::DosStatus::failure(1);
  }

  host::CriticalErrorHandler* handler_ = nullptr;
  std::map<host::Handle, Open> handles_;
  host::Handle nextHandle_ = 5;
};

// The number a call raises, or nothing.
template <class Call>
std::optional<int> raised(Call&& call) {
  try {
    call();
    return std::nullopt;
  } catch (const RunError& error) {
    return error.number();
  }
}

// Every byte value but 1Ah, repeated to `size` bytes.
std::string dataOf(std::size_t size) {
  std::string data;
  for (std::size_t i = 0; data.size() < size; ++i) {
    const char byte = static_cast<char>(i % 256);
    if (byte != '\x1A') data.push_back(byte);
  }
  return data;
}

class ChannelTest : public ::testing::Test {
 protected:
  MemoryDos dos;
  SystemCalls calls{dos};
  ChannelTable channels{calls};
};

TEST_F(ChannelTest, RecordsAcrossBlocksAndTheEndOfTheData) {
  // size: whole 255-byte records are returned, atEndOfFile is -1 exactly when
  // no byte is left, and the read that runs past the end raises 62.
  for (const std::size_t size : {0U, 1U, 127U, 128U, 129U, 255U, 256U, 300U, 510U, 640U}) {
    SCOPED_TRACE("file of " + std::to_string(size) + " bytes");
    const std::string data = dataOf(size);
    dos.files["AUTOPOST.MSG"] = data;
    dos.log.clear();

    channels.openChannel(1, "I", "AUTOPOST.MSG");
    EXPECT_EQ(dos.count("read"), 1) << "the first block is fetched at open";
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
    EXPECT_EQ(dos.count("read"), static_cast<int>(size / 128 + 1));
    EXPECT_EQ(dos.count("read 128"), dos.count("read"));
    channels.closeChannel(1);
  }
}

TEST_F(ChannelTest, AnEndOfDataByteEndsTheDataWhereverItStands) {
  std::string data = dataOf(300);
  data[100] = '\x1A';  // mid-block
  data[127] = 'x';
  data[128] = '\x1A';  // first byte of the second block
  dos.files["AUTOPOST.MSG"] = data;

  channels.openChannel(1, "I", "AUTOPOST.MSG");
  EXPECT_EQ(raised([&] { channels.readChars(1, 255); }), 62);

  channels.closeChannel(1);
  channels.openChannel(1, "I", "AUTOPOST.MSG");
  EXPECT_EQ(channels.readChars(1, 100), data.substr(0, 100));
  EXPECT_EQ(channels.atEndOfFile(1), -1) << "1Ah is the next byte in the block";
  EXPECT_EQ(raised([&] { channels.readChars(1, 1); }), 62);

  // At a block edge the test knows only the counts: bytes remain in the file.
  dos.files["AUTOPOST.MSG"][100] = 'y';
  channels.closeChannel(1);
  channels.openChannel(1, "I", "AUTOPOST.MSG");
  EXPECT_EQ(channels.readChars(1, 128), dos.files["AUTOPOST.MSG"].substr(0, 128));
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
  EXPECT_EQ(dos.files["TEMP.MSG"], everyByte + lineEnds);

  channels.openChannel(1, "I", "TEMP.MSG");
  EXPECT_EQ(channels.readChars(1, 255), everyByte);
  EXPECT_EQ(channels.readChars(1, 255), lineEnds);
  EXPECT_EQ(channels.atEndOfFile(1), -1);
}

TEST_F(ChannelTest, EachWriteIsOneHostWriteAppendedAtOnce) {
  dos.files["TEMP.MSG"] = "left from an earlier run";
  channels.openChannel(2, "O", "TEMP.MSG");
  EXPECT_EQ(dos.files["TEMP.MSG"], "") << "truncated at open";
  dos.log.clear();

  const std::string record = dataOf(255);
  for (int kept = 1; kept <= 3; ++kept) {
    channels.writeText(2, record);
    EXPECT_EQ(dos.files["TEMP.MSG"].size(), 255U * static_cast<std::size_t>(kept));
  }
  channels.writeText(2, "");
  EXPECT_EQ(dos.log, (std::vector<std::string>{"write 255", "write 255", "write 255"}));
}

TEST_F(ChannelTest, AFullDiskKeepsThePartThatFitted) {
  dos.diskSpace = 300;
  channels.openChannel(2, "O", "TEMP.MSG");
  const std::string record = dataOf(255);
  channels.writeText(2, record);
  EXPECT_EQ(raised([&] { channels.writeText(2, record); }), 61);
  EXPECT_EQ(dos.files["TEMP.MSG"], record + record.substr(0, 45));
}

TEST_F(ChannelTest, MisuseRaisesItsNumber) {
  dos.files["AUTOPOST.MSG"] = dataOf(300);
  channels.openChannel(1, "I", "AUTOPOST.MSG");
  channels.openChannel(2, "O", "TEMP.MSG");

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
      {"missing input file", [&] { channels.openChannel(3, "I", "NONE.MSG"); }, 53},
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

  EXPECT_FALSE(channels.isOpen(3));
  EXPECT_FALSE(dos.files.contains("NONE.MSG")) << "a missing input file is never created";
  EXPECT_EQ(dos.openHandles(), 2U);
  // The channel that was open already is untouched.
  EXPECT_EQ(channels.readChars(1, 255), dos.files["AUTOPOST.MSG"].substr(0, 255));
}

TEST_F(ChannelTest, ModeAndNameAreTakenAsTheyAreMeant) {
  dos.files["AUTOPOST.MSG"] = "abc";
  channels.openChannel(1, "input", "autopost.msg");  // first letter, any case
  channels.openChannel(2, "oUT", std::string(300, 'n'));
  EXPECT_EQ(dos.log.front(), "open AUTOPOST.MSG");
  EXPECT_TRUE(dos.files.contains(std::string(255, 'N')));
  EXPECT_EQ(dos.files.size(), 2U);

  dos.log.clear();
  EXPECT_EQ(channels.readChars(1, 0), "");
  EXPECT_TRUE(dos.log.empty()) << "a count of 0 reads nothing";
  EXPECT_EQ(channels.readChars(1, 3), "abc");
}

TEST_F(ChannelTest, AFailedOpenLeavesNothingOpen) {
  dos.files["AUTOPOST.MSG"] = "abc";
  dos.failures["seek"] = 6;
  EXPECT_EQ(raised([&] { channels.openChannel(1, "I", "AUTOPOST.MSG"); }), 51);
  EXPECT_FALSE(channels.isOpen(1));
  EXPECT_EQ(dos.openHandles(), 0U);

  dos.failures.clear();
  dos.readOnly.insert("TEMP.MSG");
  EXPECT_EQ(raised([&] { channels.openChannel(2, "O", "TEMP.MSG"); }), 75);
  EXPECT_FALSE(channels.isOpen(2));

  dos.deviceFailures["read"] = 2;  // drive not ready while the first block comes
  EXPECT_EQ(raised([&] { channels.openChannel(1, "I", "AUTOPOST.MSG"); }), 71);
  EXPECT_FALSE(channels.isOpen(1));
  EXPECT_EQ(dos.openHandles(), 0U);
}

TEST_F(ChannelTest, CloseRemovesTheChannelWhateverHappens) {
  dos.files["AUTOPOST.MSG"] = "abc";
  channels.closeChannel(1);  // never opened
  channels.openChannel(1, "I", "AUTOPOST.MSG");
  channels.closeChannel(1);
  channels.closeChannel(1);  // closed twice
  EXPECT_EQ(dos.count("close"), 1);

  channels.openChannel(2, "O", "TEMP.MSG");
  dos.deviceFailures["close"] = 10;  // write fault while the file is flushed
  EXPECT_EQ(raised([&] { channels.closeChannel(2); }), 72);
  EXPECT_FALSE(channels.isOpen(2));
  EXPECT_EQ(dos.openHandles(), 0U);
  dos.deviceFailures.clear();
  channels.openChannel(2, "O", "TEMP.MSG");
  EXPECT_TRUE(channels.isOpen(2));
}

TEST_F(ChannelTest, CloseAllGoesInOpeningOrderAndRaisesNothing) {
  dos.files["A"] = "a";
  channels.openChannel(9, "I", "A");  // handle 5
  channels.openChannel(2, "O", "B");  // handle 6
  channels.openChannel(4, "I", "A");  // handle 7
  dos.log.clear();
  dos.failures["close"] = 6;
  channels.closeAllChannels();
  EXPECT_EQ(dos.log, (std::vector<std::string>{"close 5", "close 6", "close 7"}));
  EXPECT_FALSE(channels.isOpen(9) || channels.isOpen(2) || channels.isOpen(4));
}

TEST(ChannelTableLifetime, ChannelsLeftOpenCloseTheirHandles) {
  MemoryDos dos;
  SystemCalls calls(dos);
  dos.files["A"] = "a";
  {
    ChannelTable channels(calls);
    channels.openChannel(1, "I", "A");
    channels.openChannel(2, "O", "B");
  }
  EXPECT_EQ(dos.count("close"), 2);
  EXPECT_EQ(dos.openHandles(), 0U);
}

}  // namespace
}  // namespace autopost
