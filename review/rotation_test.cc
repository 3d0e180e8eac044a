/*
 * Runs the rotation on a temporary drive and checks what the three message names hold afterwards,
 * which directory is current and which error came out. A table lists the situations; the main test
 * builds each one, wraps the real file calls in a TestDos that injects faults and records calls,
 * and lets a guardian note where breaks were held. Since the three byte strings differ, a name's
 * bytes tell which file ended up there. A second test repeats the rotation on its own result.
 */
#include "review/rotation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_drive.h"
#include "host/posix_dos.h"
#include "testing/test_dos.h"

namespace autopost {
namespace {

using test::TestDos;
using test::TempDrive;

// Notes where in the host's call log breaks were held and let through again.
class RecordingGuardian final : public BreakGuardian {
 public:
  explicit RecordingGuardian(const TestDos& dos) : dos_(dos) {}
  std::optional<std::size_t> heldAt;
  std::optional<std::size_t> releasedAt;
  int holds = 0;
  int releases = 0;
  void holdBreaks() override {
    // The log's length serves as the index of the next call, so the hold covers calls from heldAt
    // on and releasedAt bounds them from above.
    heldAt = dos_.log().size();
    ++holds;
  }
  void releaseBreaks() override {
    releasedAt = dos_.log().size();
    ++releases;
  }

 private:
  // Not owned: the TestDos must outlive the guardian, so the test declares it first.
  const TestDos& dos_;
};

const std::string kOldBackupBytes = "the previous backup";
// Two 255-byte records; kKeptBytes is the second alone, as if the operator had deleted the first.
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

// Puts a name's state into one string, so that a single comparison covers type, mode and bytes.
// The mode is printed in decimal: a file with mode 0644 reads "file 420 " and then its contents.
// lstat does not follow a symbolic link, and a failed lstat counts as absent.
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
  // For kUnchanged the full description is returned, to match the one taken before the run. Absent
  // names and directories also pass through as they are, so they cannot match a label that stands
  // for contents.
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

// A row names only what departs from the usual: both message files exist and no fault strikes
// unless it says otherwise. Designated initializers must follow the order of these fields.
struct Row {
  const char* situation;
  Backup backup;
  bool autopost = true;
  bool temp = true;
  // Faults of the host, each striking the first call of its kind.
  std::vector<std::pair<TestDos::Call, TestDos::Fault>> faults = {};
  // Expected afterwards.
  Entry backupAfter;
  Entry autopostAfter;
  Entry tempAfter;
  const char* directory;
  std::optional<Report> report;
};

// Counters 18, 19 and 20 belong to the two renames and the change of directory. The trap takes one
// error and resumes at 18, so the reported error is the second one. With TEMP.MSG gone and a
// deletable backup, the rename at 19 fails first; back at 18 AUTOPOST.MSG has already moved, hence
// 53 at 18. With no backup, the delete has used up the trap, so the failure at 19 leaves directly.
// A fault in the delete alone does no harm if no backup stands in the way: the first rename then
// succeeds.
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
     .faults = {{TestDos::Call::kChangeDirectory, TestDos::dosError(5)}},
     .backupAfter = Entry::kOldAutopost,
     .autopostAfter = Entry::kKept,
     .tempAfter = Entry::kAbsent,
     .directory = "\\ZEBL\\DATA",
     .report = Report{75, 18}},
    {.situation = "change of directory fails, first run",
     .backup = Backup::kNone,
     .faults = {{TestDos::Call::kChangeDirectory, TestDos::dosError(5)}},
     .backupAfter = Entry::kOldAutopost,
     .autopostAfter = Entry::kKept,
     .tempAfter = Entry::kAbsent,
     .directory = "\\ZEBL\\DATA",
     .report = Report{76, 20}},
    {.situation = "write-protected in the delete and the rename",
     .backup = Backup::kOrdinary,
     .faults = {{TestDos::Call::kDeleteFile, TestDos::deviceFailure(0)},
                {TestDos::Call::kRenameFile, TestDos::deviceFailure(0)}},
     .backupAfter = Entry::kOldBackup,
     .autopostAfter = Entry::kOldAutopost,
     .tempAfter = Entry::kKept,
     .directory = "\\ZEBL\\DATA",
     .report = Report{70, 18}},
    {.situation = "drive not ready in the delete and the rename, no backup",
     .backup = Backup::kNone,
     .faults = {{TestDos::Call::kFindFirst, TestDos::deviceFailure(2)},
                {TestDos::Call::kRenameFile, TestDos::deviceFailure(2)}},
     .backupAfter = Entry::kAbsent,
     .autopostAfter = Entry::kOldAutopost,
     .tempAfter = Entry::kKept,
     .directory = "\\ZEBL\\DATA",
     .report = Report{71, 18}},
    {.situation = "device fails in the delete only, backup still there",
     .backup = Backup::kOrdinary,
     .faults = {{TestDos::Call::kFindFirst, TestDos::deviceFailure(2)}},
     .backupAfter = Entry::kOldBackup,
     .autopostAfter = Entry::kOldAutopost,
     .tempAfter = Entry::kKept,
     .directory = "\\ZEBL\\DATA",
     .report = Report{75, 18}},
    {.situation = "device fails in the delete only, no backup",
     .backup = Backup::kNone,
     .faults = {{TestDos::Call::kFindFirst, TestDos::deviceFailure(2)}},
     .backupAfter = Entry::kOldAutopost,
     .autopostAfter = Entry::kKept,
     .tempAfter = Entry::kAbsent,
     .directory = "\\ZEBL",
     .report = std::nullopt},
};

// Gives the drive the files the row asks for. The read-only, hidden and system backups hold the
// ordinary bytes, so only their attributes can make the outcome differ.
void setUp(const TempDrive& drive, const Row& row) {
  switch (row.backup) {
    case Backup::kNone:
      break;
    case Backup::kOrdinary:
      drive.write("BACKUP.MSG", kOldBackupBytes);
      break;
    case Backup::kReadOnly:
      drive.write("BACKUP.MSG", kOldBackupBytes);
      drive.makeReadOnly("BACKUP.MSG");
      break;
    case Backup::kHidden:
      drive.write("BACKUP.MSG", kOldBackupBytes);
      drive.makeHidden("BACKUP.MSG");
      break;
    case Backup::kSystem:
      drive.write("BACKUP.MSG", kOldBackupBytes);
      drive.makeSystem("BACKUP.MSG");
      break;
    case Backup::kDirectory:
      std::filesystem::create_directory(drive.path("BACKUP.MSG"));
      break;
  }
  if (row.autopost) drive.write("AUTOPOST.MSG", kOldAutopostBytes);
  if (row.temp) drive.write("TEMP.MSG", kKeptBytes);
}

TEST(RotateMessageFiles, EverySituationEndsAsItShould) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.situation);
    TempDrive drive;
    setUp(drive, row);
    // Taken before the rotation: kUnchanged is judged against this.
    const std::string backupBefore = describe(drive, "BACKUP.MSG");

    host::PosixDos posix(drive.root().string());
    // The rotation expects the data directory to be current. Going through posix rather than dos
    // keeps this call out of the record and leaves an injected kChangeDirectory fault for the
    // rotation's own change.
    ASSERT_TRUE(posix.changeDirectory("\\ZEBL\\DATA").ok());
    TestDos dos(posix);
    // The trap takes a device error in the delete, so a row that expects one reported injects a
    // second into the rename: 70 at 18, for example.
    for (const auto& [call, fault] : row.faults) dos.inject(call, 1, fault);
    RecordingGuardian breaks(dos);
    SystemCalls calls(dos);
    // New for each row, because a trap takes only one error.
    ErrorTrap trap;

    std::optional<Report> report;
    try {
      rotateMessageFiles(calls, trap, breaks);
    } catch (const RunError& error) {
      report = Report{error.number(), static_cast<int>(error.programCounter())};
    }

    EXPECT_EQ(report, row.report);
    EXPECT_EQ(actual(drive, "BACKUP.MSG", row.backupAfter), expected(row.backupAfter, backupBefore))
        << "BACKUP.MSG";
    // The empty string is never compared: no row expects kUnchanged for this name or for TEMP.MSG.
    EXPECT_EQ(actual(drive, "AUTOPOST.MSG", row.autopostAfter), expected(row.autopostAfter, ""))
        << "AUTOPOST.MSG";
    EXPECT_EQ(actual(drive, "TEMP.MSG", row.tempAfter), expected(row.tempAfter, "")) << "TEMP.MSG";
    EXPECT_EQ(posix.currentDirectory(), row.directory);

    EXPECT_EQ(trap.target(), TrapTarget::kFirstRename) << "the trap stays armed";
    // Breaks are held once, around every delete and rename.
    EXPECT_EQ(breaks.holds, 1);
    // One release even when an error leaves the rotation, since the holder's destructor does it
    // while the stack unwinds.
    EXPECT_EQ(breaks.releases, 1);
    ASSERT_TRUE(breaks.heldAt && breaks.releasedAt);
    const auto& made = dos.calls();
    for (std::size_t i = 0; i < made.size(); ++i) {
      if (made[i].call == TestDos::Call::kDeleteFile ||
          made[i].call == TestDos::Call::kRenameFile) {
        // The upper bound is exclusive: with a hold at 0 and a release at 4, calls 0 to 3 were
        // made under the hold.
        EXPECT_TRUE(*breaks.heldAt <= i && i < *breaks.releasedAt) << made[i].text;
      }
    }
  }
}

// The first run finds no backup, so its delete fails and the trap takes the error; the second
// deletes the backup that the first left. Both must end the same way.
TEST(RotateMessageFiles, TwoRunsInARowKeepEveryRecord) {
  TempDrive drive;
  host::PosixDos posix(drive.root().string());
  SystemCalls calls(posix);
  NoBreakGuardian breaks;
  drive.write("AUTOPOST.MSG", kOldAutopostBytes);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // Nothing deleted: the work file is a copy of the autopost file.
    drive.write("TEMP.MSG", drive.read("AUTOPOST.MSG").value());
    // A finished rotation leaves \ZEBL current, so each run has to enter the data directory again.
    ASSERT_TRUE(posix.changeDirectory("\\ZEBL\\DATA").ok());
    ErrorTrap trap;
    rotateMessageFiles(calls, trap, breaks);
    EXPECT_EQ(drive.read("BACKUP.MSG"), kOldAutopostBytes);
    EXPECT_EQ(drive.read("AUTOPOST.MSG"), kOldAutopostBytes);
    EXPECT_FALSE(drive.exists("TEMP.MSG"));
    EXPECT_EQ(posix.currentDirectory(), "\\ZEBL");
  }
}

}  // namespace
}  // namespace autopost
