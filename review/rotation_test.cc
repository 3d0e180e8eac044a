#include "review/rotation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "files/temp_drive.h"
#include "host/posix_dos.h"
#include "review/board_files.h"

namespace autopost {
namespace {

using testing::TempDrive;

// Wraps the real host: reports a device failure during chosen calls, fails
// the change of directory when told, and notes whether breaks were held
// during each delete and rename.
class FaultyDos final : public host::Dos {
 public:
  explicit FaultyDos(host::Dos& inner) : inner_(inner) {}

  std::set<std::string> deviceFailureDuring;  // "findFirst", "deleteFile", "renameFile"
  std::uint8_t deviceCode = 0;
  bool failChangeDirectory = false;
  const bool* breaksHeld = nullptr;
  int changesWithBreaksFree = 0;  // deletes and renames made while breaks were let through

  host::DosResult<host::Handle> openFile(std::string_view name) override {
    return inner_.openFile(name);
  }
  host::DosResult<host::Handle> createFile(std::string_view name) override {
    return inner_.createFile(name);
  }
  host::DosResult<std::uint16_t> readFile(host::Handle handle, std::span<char> buffer) override {
    return inner_.readFile(handle, buffer);
  }
  host::DosResult<std::uint16_t> writeFile(host::Handle handle,
                                           std::span<const char> bytes) override {
    return inner_.writeFile(handle, bytes);
  }
  host::DosResult<std::uint32_t> seekFile(host::Handle handle, std::int32_t offset,
                                          host::SeekFrom from) override {
    return inner_.seekFile(handle, offset, from);
  }
  host::DosStatus closeFile(host::Handle handle) override { return inner_.closeFile(handle); }
  void setDiskTransferArea(host::FindBuffer* buffer) override {
    inner_.setDiskTransferArea(buffer);
  }
  host::DosStatus findFirst(std::string_view pattern, std::uint8_t attributes) override {
    device("findFirst");
    return inner_.findFirst(pattern, attributes);
  }
  host::DosStatus findNext() override { return inner_.findNext(); }
  host::DosStatus deleteFile(std::string_view name) override {
    change();
    if (device("deleteFile")) return host::DosStatus::failure(5);
    return inner_.deleteFile(name);
  }
  host::DosStatus renameFile(std::string_view from, std::string_view to) override {
    change();
    if (device("renameFile")) return host::DosStatus::failure(5);
    return inner_.renameFile(from, to);
  }
  host::DosStatus changeDirectory(std::string_view path) override {
    if (failChangeDirectory) return host::DosStatus::failure(5);
    return inner_.changeDirectory(path);
  }
  host::DosVersion version() override { return inner_.version(); }
  host::DosStatus resizeMemoryBlock(std::uint16_t paragraphs, std::uint16_t& largest) override {
    return inner_.resizeMemoryBlock(paragraphs, largest);
  }
  void setCriticalErrorHandler(host::CriticalErrorHandler* handler) override {
    handler_ = handler;
    inner_.setCriticalErrorHandler(handler);
  }
  host::DosStatus lockCurrentDirectory() override { return inner_.lockCurrentDirectory(); }

 private:
  bool device(const std::string& call) {
    if (!deviceFailureDuring.contains(call)) return false;
    if (handler_) handler_->onDeviceFailure(deviceCode);
    return true;
  }
  void change() {
    if (breaksHeld && !*breaksHeld) ++changesWithBreaksFree;
  }

  host::Dos& inner_;
  host::CriticalErrorHandler* handler_ = nullptr;
};

class RecordingGuardian final : public BreakGuardian {
 public:
  bool held = false;
  int holds = 0;
  int releases = 0;
  void holdBreaks() override {
    held = true;
    ++holds;
  }
  void releaseBreaks() override {
    held = false;
    ++releases;
  }
};

const std::string kOldBackupBytes = "the previous backup";
const std::string kOldAutopostBytes = std::string(255, 'A') + std::string(255, 'B');
const std::string kKeptBytes = std::string(255, 'B');

// What stands under a name of the data directory.
enum class Entry {
  kAbsent,
  kOldBackup,
  kOldAutopost,
  kKept,
  kUnchanged,  // exactly what the row set up there: type, mode and bytes
};

std::string describe(const TempDrive& drive, const std::string& name) {
  struct stat status {};
  if (::lstat(drive.path(name).c_str(), &status) != 0) return "absent";
  if (S_ISDIR(status.st_mode)) return "directory";
  return "file " + std::to_string(status.st_mode & 07777) + " " + drive.read(name).value_or("?");
}

// The expected state of a name; `before` is what the row set up there.
std::string expected(Entry entry, const std::string& before) {
  switch (entry) {
    case Entry::kAbsent:
      return "absent";
    case Entry::kOldBackup:
      return "old backup";
    case Entry::kOldAutopost:
      return "old autopost";
    case Entry::kKept:
      return "kept";
    case Entry::kUnchanged:
      return before;
  }
  return "";
}

// The state of a name in the terms of expected().
std::string actual(const TempDrive& drive, const std::string& name, Entry entry) {
  const std::string description = describe(drive, name);
  if (entry == Entry::kUnchanged || !description.starts_with("file ")) return description;
  const std::string bytes = drive.read(name).value_or("");
  if (bytes == kOldBackupBytes) return "old backup";
  if (bytes == kOldAutopostBytes) return "old autopost";
  if (bytes == kKeptBytes) return "kept";
  return "other bytes: " + std::to_string(bytes.size());
}

struct Report {
  int number;
  int counter;
  friend bool operator==(const Report&, const Report&) = default;
};

std::ostream& operator<<(std::ostream& out, const std::optional<Report>& report) {
  if (!report) return out << "no report";
  return out << "report " << report->number << " at " << report->counter;
}

enum class Backup { kNone, kOrdinary, kReadOnly, kHidden, kSystem, kDirectory };

struct Row {
  const char* situation;
  Backup backup;
  bool autopost = true;
  bool temp = true;
  std::set<std::string> deviceFailureDuring = {};
  std::uint8_t deviceCode = 0;
  bool failChangeDirectory = false;
  // Expected afterwards.
  Entry backupAfter;
  Entry autopostAfter;
  Entry tempAfter;
  const char* directory;
  std::optional<Report> report;
};

const Row kRows[] = {
    {.situation = "ordinary run",
     .backup = Backup::kOrdinary,
     .backupAfter = Entry::kOldAutopost,
     .autopostAfter = Entry::kKept,
     .tempAfter = Entry::kAbsent,
     .directory = "\\ZEBL",
     .report = std::nullopt},
    {.situation = "first run",
     .backup = Backup::kNone,
     .backupAfter = Entry::kOldAutopost,
     .autopostAfter = Entry::kKept,
     .tempAfter = Entry::kAbsent,
     .directory = "\\ZEBL",
     .report = std::nullopt},
    {.situation = "read-only backup",
     .backup = Backup::kReadOnly,
     .backupAfter = Entry::kUnchanged,
     .autopostAfter = Entry::kOldAutopost,
     .tempAfter = Entry::kKept,
     .directory = "\\ZEBL\\DATA",
     .report = Report{75, 18}},
    {.situation = "hidden file named BACKUP.MSG",
     .backup = Backup::kHidden,
     .backupAfter = Entry::kUnchanged,
     .autopostAfter = Entry::kOldAutopost,
     .tempAfter = Entry::kKept,
     .directory = "\\ZEBL\\DATA",
     .report = Report{75, 18}},
    {.situation = "system file named BACKUP.MSG",
     .backup = Backup::kSystem,
     .backupAfter = Entry::kUnchanged,
     .autopostAfter = Entry::kOldAutopost,
     .tempAfter = Entry::kKept,
     .directory = "\\ZEBL\\DATA",
     .report = Report{75, 18}},
    {.situation = "directory named BACKUP.MSG",
     .backup = Backup::kDirectory,
     .backupAfter = Entry::kUnchanged,
     .autopostAfter = Entry::kOldAutopost,
     .tempAfter = Entry::kKept,
     .directory = "\\ZEBL\\DATA",
     .report = Report{75, 18}},
    {.situation = "AUTOPOST.MSG gone, backup deletable",
     .backup = Backup::kOrdinary,
     .autopost = false,
     .backupAfter = Entry::kAbsent,
     .autopostAfter = Entry::kAbsent,
     .tempAfter = Entry::kKept,
     .directory = "\\ZEBL\\DATA",
     .report = Report{53, 18}},
    {.situation = "AUTOPOST.MSG gone, no backup",
     .backup = Backup::kNone,
     .autopost = false,
     .backupAfter = Entry::kAbsent,
     .autopostAfter = Entry::kAbsent,
     .tempAfter = Entry::kKept,
     .directory = "\\ZEBL\\DATA",
     .report = Report{53, 18}},
    {.situation = "TEMP.MSG gone, backup deletable",
     .backup = Backup::kOrdinary,
     .temp = false,
     .backupAfter = Entry::kOldAutopost,
     .autopostAfter = Entry::kAbsent,
     .tempAfter = Entry::kAbsent,
     .directory = "\\ZEBL\\DATA",
     .report = Report{53, 18}},
    {.situation = "TEMP.MSG gone, no backup",
     .backup = Backup::kNone,
     .temp = false,
     .backupAfter = Entry::kOldAutopost,
     .autopostAfter = Entry::kAbsent,
     .tempAfter = Entry::kAbsent,
     .directory = "\\ZEBL\\DATA",
     .report = Report{53, 19}},
    {.situation = "change of directory fails, ordinary run",
     .backup = Backup::kOrdinary,
     .failChangeDirectory = true,
     .backupAfter = Entry::kOldAutopost,
     .autopostAfter = Entry::kKept,
     .tempAfter = Entry::kAbsent,
     .directory = "\\ZEBL\\DATA",
     .report = Report{75, 18}},
    {.situation = "change of directory fails, first run",
     .backup = Backup::kNone,
     .failChangeDirectory = true,
     .backupAfter = Entry::kOldAutopost,
     .autopostAfter = Entry::kKept,
     .tempAfter = Entry::kAbsent,
     .directory = "\\ZEBL\\DATA",
     .report = Report{76, 20}},
    {.situation = "write-protected in the delete and the rename",
     .backup = Backup::kOrdinary,
     .deviceFailureDuring = {"deleteFile", "renameFile"},
     .deviceCode = 0,
     .backupAfter = Entry::kOldBackup,
     .autopostAfter = Entry::kOldAutopost,
     .tempAfter = Entry::kKept,
     .directory = "\\ZEBL\\DATA",
     .report = Report{70, 18}},
    {.situation = "drive not ready in the delete and the rename, no backup",
     .backup = Backup::kNone,
     .deviceFailureDuring = {"findFirst", "renameFile"},
     .deviceCode = 2,
     .backupAfter = Entry::kAbsent,
     .autopostAfter = Entry::kOldAutopost,
     .tempAfter = Entry::kKept,
     .directory = "\\ZEBL\\DATA",
     .report = Report{71, 18}},
    {.situation = "device fails in the delete only, backup still there",
     .backup = Backup::kOrdinary,
     .deviceFailureDuring = {"findFirst"},
     .deviceCode = 2,
     .backupAfter = Entry::kOldBackup,
     .autopostAfter = Entry::kOldAutopost,
     .tempAfter = Entry::kKept,
     .directory = "\\ZEBL\\DATA",
     .report = Report{75, 18}},
    {.situation = "device fails in the delete only, no backup",
     .backup = Backup::kNone,
     .deviceFailureDuring = {"findFirst"},
     .deviceCode = 2,
     .backupAfter = Entry::kOldAutopost,
     .autopostAfter = Entry::kKept,
     .tempAfter = Entry::kAbsent,
     .directory = "\\ZEBL",
     .report = std::nullopt},
};

void setUp(const TempDrive& drive, const Row& row) {
  switch (row.backup) {
    case Backup::kNone:
      break;
    case Backup::kOrdinary:
      drive.write(kBackupFile, kOldBackupBytes);
      break;
    case Backup::kReadOnly:
      drive.write(kBackupFile, kOldBackupBytes);
      drive.makeReadOnly(kBackupFile);
      break;
    case Backup::kHidden:
      drive.write(kBackupFile, kOldBackupBytes);
      drive.makeHidden(kBackupFile);
      break;
    case Backup::kSystem:
      drive.write(kBackupFile, kOldBackupBytes);
      drive.makeSystem(kBackupFile);
      break;
    case Backup::kDirectory:
      std::filesystem::create_directory(drive.path(kBackupFile));
      break;
  }
  if (row.autopost) drive.write(kAutopostFile, kOldAutopostBytes);
  if (row.temp) drive.write(kWorkFile, kKeptBytes);
}

TEST(RotateMessageFiles, EverySituationEndsAsItShould) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.situation);
    TempDrive drive;
    setUp(drive, row);
    const std::string backupBefore = describe(drive, kBackupFile);

    host::PosixDos posix(drive.root().string());
    ASSERT_TRUE(posix.changeDirectory(kDataDirectory).ok());
    FaultyDos dos(posix);
    dos.deviceFailureDuring = row.deviceFailureDuring;
    dos.deviceCode = row.deviceCode;
    dos.failChangeDirectory = row.failChangeDirectory;
    RecordingGuardian breaks;
    dos.breaksHeld = &breaks.held;
    SystemCalls calls(dos);
    ErrorTrap trap;

    std::optional<Report> report;
    try {
      rotateMessageFiles(calls, trap, breaks);
    } catch (const RunError& error) {
      report = Report{error.number(), static_cast<int>(error.programCounter())};
    }

    EXPECT_EQ(report, row.report);
    EXPECT_EQ(actual(drive, kBackupFile, row.backupAfter), expected(row.backupAfter, backupBefore))
        << "BACKUP.MSG";
    EXPECT_EQ(actual(drive, kAutopostFile, row.autopostAfter), expected(row.autopostAfter, ""))
        << "AUTOPOST.MSG";
    EXPECT_EQ(actual(drive, kWorkFile, row.tempAfter), expected(row.tempAfter, "")) << "TEMP.MSG";
    EXPECT_EQ(posix.currentDirectory(), row.directory);

    EXPECT_EQ(trap.target(), TrapTarget::kFirstRename) << "the trap stays armed";
    EXPECT_EQ(breaks.holds, 1);
    EXPECT_EQ(breaks.releases, 1);
    EXPECT_EQ(dos.changesWithBreaksFree, 0);
  }
}

TEST(RotateMessageFiles, TwoRunsInARowKeepEveryRecord) {
  TempDrive drive;
  host::PosixDos posix(drive.root().string());
  SystemCalls calls(posix);
  NoBreakGuardian breaks;
  drive.write(kAutopostFile, kOldAutopostBytes);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // Nothing deleted: the work file is a copy of the autopost file.
    drive.write(kWorkFile, drive.read(kAutopostFile).value());
    ASSERT_TRUE(posix.changeDirectory(kDataDirectory).ok());
    ErrorTrap trap;
    rotateMessageFiles(calls, trap, breaks);
    EXPECT_EQ(drive.read(kBackupFile), kOldAutopostBytes);
    EXPECT_EQ(drive.read(kAutopostFile), kOldAutopostBytes);
    EXPECT_FALSE(drive.exists(kWorkFile));
    EXPECT_EQ(posix.currentDirectory(), "\\ZEBL");
  }
}

}  // namespace
}  // namespace autopost
