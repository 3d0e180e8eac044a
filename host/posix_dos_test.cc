#include "host/posix_dos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/scoped_temp_dir.h"

namespace autopost::host {
namespace {

namespace fs = std::filesystem;

using testing::readHostFile;
using testing::ScopedTempDir;
using testing::writeHostFile;

std::optional<int> errorOf(const DosStatus& status) {
  return status.error() ? std::optional<int>(*status.error()) : std::nullopt;
}
template <class T>
std::optional<int> errorOf(const DosResult<T>& result) {
  return result.error() ? std::optional<int>(*result.error()) : std::nullopt;
}

// A drive with \ZEBL\DATA, its host's view, and the layer on it.
class PosixDosTest : public ::testing::Test {
 protected:
  PosixDosTest() {
    drive = temp.path() / "drive";
    fs::create_directories(drive / "ZEBL" / "DATA");
    dos.emplace(drive.string());
  }

  fs::path data() const { return drive / "ZEBL" / "DATA"; }

  // The whole content of a DOS file read through the layer.
  std::optional<std::string> readThroughDos(std::string_view name) {
    const auto handle = dos->openFile(name);
    if (!handle.ok()) return std::nullopt;
    std::string bytes;
    char buffer[100];
    for (;;) {
      const auto n = dos->readFile(handle.value(), buffer);
      if (!n.ok() || n.value() == 0) break;
      bytes.append(buffer, n.value());
    }
    EXPECT_TRUE(dos->closeFile(handle.value()).ok());
    return bytes;
  }

  ScopedTempDir temp;
  fs::path drive;
  std::optional<PosixDos> dos;
};

TEST_F(PosixDosTest, CreateWriteCloseThenOpenReadSeek) {
  ASSERT_TRUE(dos->changeDirectory("\\ZEBL\\DATA").ok());
  const auto out = dos->createFile("TEMP.MSG");
  ASSERT_TRUE(out.ok());
  const std::string record = "hello, board";
  const auto written = dos->writeFile(out.value(), record);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value(), record.size());
  ASSERT_TRUE(dos->closeFile(out.value()).ok());
  EXPECT_EQ(readHostFile(data() / "TEMP.MSG"), record);

  const auto in = dos->openFile("temp.msg");
  ASSERT_TRUE(in.ok());
  const auto end = dos->seekFile(in.value(), 0, SeekFrom::kEnd);
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(end.value(), record.size());
  ASSERT_TRUE(dos->seekFile(in.value(), 7, SeekFrom::kStart).ok());
  char buffer[32];
  const auto n = dos->readFile(in.value(), buffer);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buffer, n.value()), "board");
  EXPECT_EQ(dos->readFile(in.value(), buffer).value(), 0);
  // Read handles do not write.
  EXPECT_EQ(errorOf(dos->writeFile(in.value(), std::string("x"))), 5);
  ASSERT_TRUE(dos->closeFile(in.value()).ok());
  // The handle is gone.
  EXPECT_EQ(errorOf(dos->closeFile(in.value())), 6);
  EXPECT_EQ(errorOf(dos->readFile(in.value(), buffer)), 6);
}

TEST_F(PosixDosTest, CreateTruncatesAnExistingFile) {
  writeHostFile(data() / "TEMP.MSG", "old contents");
  ASSERT_TRUE(dos->changeDirectory("\\ZEBL\\DATA").ok());
  const auto out = dos->createFile("TEMP.MSG");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(readHostFile(data() / "TEMP.MSG"), "");
  ASSERT_TRUE(dos->closeFile(out.value()).ok());
}

TEST_F(PosixDosTest, DeleteAndRename) {
  writeHostFile(data() / "AUTOPOST.MSG", "a");
  writeHostFile(data() / "BACKUP.MSG", "b");
  ASSERT_TRUE(dos->changeDirectory("\\ZEBL\\DATA").ok());
  ASSERT_TRUE(dos->deleteFile("BACKUP.MSG").ok());
  EXPECT_FALSE(fs::exists(data() / "BACKUP.MSG"));
  EXPECT_EQ(errorOf(dos->deleteFile("BACKUP.MSG")), 2);
  ASSERT_TRUE(dos->renameFile("AUTOPOST.MSG", "BACKUP.MSG").ok());
  EXPECT_EQ(readHostFile(data() / "BACKUP.MSG"), "a");
  EXPECT_FALSE(fs::exists(data() / "AUTOPOST.MSG"));
  EXPECT_EQ(errorOf(dos->renameFile("AUTOPOST.MSG", "X.MSG")), 2);
  // Into another directory of the drive.
  ASSERT_TRUE(dos->renameFile("BACKUP.MSG", "..\\MOVED.MSG").ok());
  EXPECT_EQ(readHostFile(drive / "ZEBL" / "MOVED.MSG"), "a");
}

TEST_F(PosixDosTest, FindFirstAndNextInByteOrder) {
  for (const char* name : {"B.MSG", "A.MSG", "C.TXT", "a.msg"}) writeHostFile(data() / name, name);
  FindBuffer buffer;
  dos->setDiskTransferArea(&buffer);
  ASSERT_TRUE(dos->findFirst("\\ZEBL\\DATA\\*.MSG", 0).ok());
  std::vector<std::string> found{buffer.name};
  while (dos->findNext().ok()) found.push_back(buffer.name);
  EXPECT_EQ(found, (std::vector<std::string>{"A.MSG", "B.MSG", "a.msg"}));
  EXPECT_EQ(errorOf(dos->findNext()), 18);
  EXPECT_EQ(errorOf(dos->findFirst("\\ZEBL\\DATA\\*.DOC", 0)), 2);
  EXPECT_EQ(errorOf(dos->findFirst("\\ZEBL\\NONE\\*.*", 0)), 3);
}

TEST_F(PosixDosTest, ChangeDirectoryKeepsItsOwnCurrentDirectory) {
  const fs::path before = fs::current_path();
  EXPECT_EQ(dos->currentDirectory(), "\\");
  ASSERT_TRUE(dos->changeDirectory("zebl\\data").ok());
  EXPECT_EQ(dos->currentDirectory(), "\\ZEBL\\DATA");
  ASSERT_TRUE(dos->changeDirectory("..").ok());
  EXPECT_EQ(dos->currentDirectory(), "\\ZEBL");
  EXPECT_EQ(errorOf(dos->changeDirectory("\\NOWHERE")), 3);
  EXPECT_EQ(dos->currentDirectory(), "\\ZEBL");
  EXPECT_EQ(fs::current_path(), before);
}

}  // namespace
}  // namespace autopost::host
