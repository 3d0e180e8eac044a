/*
 * Runs mainRoutine from start to end on a fake machine and checks what a run leaves behind: the
 * exit status, the files on the drive, the current directory and the final screen. Tests script
 * the operator's answers and the files before the run, and some also strike one host call by its
 * index in the call log. Such an index comes from a clean probe run on the same board, so the
 * probe and the struck run must be set up alike. A report's counter tells where the program
 * stopped: 6 the change of directory, 7 the lock, 8 and 9 the two opens, 10 the read, 11 the
 * answer, 12 the write, 18 the first rename.
 */
#include "review/main_routine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "host/posix_dos.h"
#include "testing/fake_machine.h"

namespace autopost {
namespace {

using test::FakeDisplay;
using test::FakeMachine;
using test::record;

// The first 18 bytes of a record get a screen row of their own. The 12 letters and 6 blanks here
// fill it, so the next word begins the second row.
const std::string kFirst = record("FIRST RECORD      slice two starts here");
const std::string kSecond = record("SECOND RECORD");
const std::string kThird = record("THIRD RECORD");

TEST(WholeProgram, NormalReviewKeepsAndDeletesAndRotates) {
  FakeMachine m;
  m.drive.write("AUTOPOST.MSG", kFirst + kSecond + kThird);
  m.drive.write("BACKUP.MSG", "old backup");
  // One answer per record: a plain no, a yes behind a leading blank that must still delete, and an
  // empty answer that must keep. The second record alone is therefore dropped.
  m.display.answers = {"n", " yes, please", ""};

  EXPECT_EQ(m.run(), 0);
  EXPECT_EQ(m.drive.read("AUTOPOST.MSG"), kFirst + kThird);
  // The backup is the reviewed file whole, deleted record included, and it takes the place of the
  // older backup.
  EXPECT_EQ(m.drive.read("BACKUP.MSG"), kFirst + kSecond + kThird);
  EXPECT_FALSE(m.drive.exists("TEMP.MSG"));
  EXPECT_EQ(m.currentDirectory, "\\ZEBL");
  EXPECT_TRUE(m.display.tookOver);
  EXPECT_TRUE(m.display.restored);
  // An answer left over would mean that a record was never asked about.
  EXPECT_TRUE(m.display.answers.empty());
}

TEST(WholeProgram, FirstRecordsScreenRowByRow) {
  FakeMachine m;
  std::string bytes;
  // The alphabet's period of 26 makes the four slices start with different letters, A, S, T and U,
  // so a slice cut one byte off cannot match by chance.
  for (int i = 0; i < 255; ++i) bytes += static_cast<char>('A' + i % 26);
  m.drive.write("AUTOPOST.MSG", bytes);
  m.display.answers = {"n"};

  ASSERT_EQ(m.run(), 0);
  // Asserted rather than expected, because the next line indexes the first screen.
  ASSERT_EQ(m.display.promptScreens.size(), 1U);
  const auto& rows = m.display.promptScreens[0];
  EXPECT_EQ(rows[0], "Autopost Review 1.0 - ZEBL board utility");
  EXPECT_EQ(rows[1], "");
  EXPECT_EQ(rows[2], "");
  // The slices are 18 + 79 + 79 + 79 = 255 bytes, the whole record with nothing skipped or shown
  // twice.
  EXPECT_EQ(rows[3], bytes.substr(0, 18));
  EXPECT_EQ(rows[4], bytes.substr(18, 79));
  EXPECT_EQ(rows[5], bytes.substr(97, 79));
  EXPECT_EQ(rows[6], bytes.substr(176, 79));
  EXPECT_EQ(rows[7], "");
  EXPECT_EQ(rows[8], "");
  EXPECT_EQ(rows[9], "Do you want to delete this autopost (Y or N)?");
  for (std::size_t r = 10; r < rows.size(); ++r) EXPECT_EQ(rows[r], "") << "row " << r + 1;
  // After the answer the cursor stands at column 1 of the row below the prompt.
  EXPECT_EQ(m.display.finalRows[9], "Do you want to delete this autopost (Y or N)?  n");
  // The cursor counts from 1 while the rows count from 0: the prompt in rows[9] is screen row 10,
  // so the row below it is 11.
  EXPECT_EQ(m.display.finalCursorRow, 11);
  EXPECT_EQ(m.display.finalCursorColumn, 1);
}

TEST(WholeProgram, TwoRunsInARowKeepEveryRecord) {
  FakeMachine m;
  const std::string original = kFirst + kSecond;
  m.drive.write("AUTOPOST.MSG", original);
  m.display.answers = {"", "n"};
  ASSERT_EQ(m.run(), 0);
  EXPECT_EQ(m.drive.read("AUTOPOST.MSG"), original);
  EXPECT_EQ(m.drive.read("BACKUP.MSG"), original);

  // The second run starts from what the first one left: a BACKUP.MSG already in the way of the
  // rename and \ZEBL as the current directory. Keeping everything must give the same bytes again,
  // with no byte gained or lost at the end of the file.
  m.display.answers = {"N", "no"};
  ASSERT_EQ(m.run(), 0);
  EXPECT_EQ(m.drive.read("AUTOPOST.MSG"), original);
  EXPECT_EQ(m.drive.read("BACKUP.MSG"), original);
  EXPECT_FALSE(m.drive.exists("TEMP.MSG"));
}

// The report row of a fatal error: the last non-empty row of the final screen.
std::string reportRow(const FakeMachine& m) {
  // Searched from the bottom, since the report is the last text written and the rows below it are
  // empty.
  for (auto row = m.display.finalRows.rbegin(); row != m.display.finalRows.rend(); ++row) {
    if (!row->empty()) return *row;
  }
  return "";
}

TEST(WholeProgram, FailuresBeforeTheRotation) {
  struct Row {
    const char* situation;
    std::string autopost;  // "" with noAutopost: absent
    bool noAutopost = false;
    bool noDataDirectory = false;
    bool readOnlyTemp = false;
    // These are exactly the questions expected before the failure; the loop checks that none is
    // left over.
    std::vector<std::string> answers;
    int status;
    const char* report;
    std::optional<std::string> tempAfter;  // nullopt: absent
    const char* directoryAfter;
  };
  // Ordered roughly by how far the program gets. An empty file and a leading 1Ah both fail with 62
  // at the first read, after TEMP.MSG was created, so an empty TEMP.MSG is expected there and not
  // a missing one. In the trailing-piece row the first record is kept and the second deleted, then
  // the 5 bytes of "short" cannot fill a record, which leaves just the first record in TEMP.MSG.
  const Row rows[] = {
      {"missing data directory",
       "",
       true,
       true,
       false,
       {},
       76,
       "Error 76  at pgm-ctr: 6",
       std::nullopt,
       "\\"},
      {"missing AUTOPOST.MSG",
       "",
       true,
       false,
       false,
       {},
       53,
       "Error 53  at pgm-ctr: 8",
       std::nullopt,
       "\\ZEBL\\DATA"},
      {"empty AUTOPOST.MSG",
       "",
       false,
       false,
       false,
       {},
       62,
       "Error 62  at pgm-ctr: 10",
       std::string(),
       "\\ZEBL\\DATA"},
      {"first byte 1Ah",
       "\x1A" + kFirst,
       false,
       false,
       false,
       {},
       62,
       "Error 62  at pgm-ctr: 10",
       std::string(),
       "\\ZEBL\\DATA"},
      {"trailing piece",
       kFirst + kSecond + "short",
       false,
       false,
       false,
       {"n", "y"},
       62,
       "Error 62  at pgm-ctr: 10",
       kFirst,
       "\\ZEBL\\DATA"},
      {"1Ah inside the second record",
       kFirst + "abc\x1A" + kSecond.substr(4),
       false,
       false,
       false,
       {"n"},
       62,
       "Error 62  at pgm-ctr: 10",
       kFirst,
       "\\ZEBL\\DATA"},
      {"read-only TEMP.MSG",
       kFirst,
       false,
       false,
       true,
       {},
       75,
       "Error 75  at pgm-ctr: 9",
       "stale",
       "\\ZEBL\\DATA"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.situation);
    FakeMachine m;
    if (row.noDataDirectory) std::filesystem::remove_all(m.drive.data());
    if (!row.noAutopost) m.drive.write("AUTOPOST.MSG", row.autopost);
    if (row.readOnlyTemp) {
      m.drive.write("TEMP.MSG", "stale");
      m.drive.makeReadOnly("TEMP.MSG");
    }
    m.drive.write("BACKUP.MSG", "old backup");
    // Removed after the BACKUP.MSG write as well, so that the run meets no data directory whatever
    // that write did.
    if (row.noDataDirectory) std::filesystem::remove_all(m.drive.data());
    m.display.answers = {row.answers.begin(), row.answers.end()};

    EXPECT_EQ(m.run(), row.status);
    EXPECT_EQ(reportRow(m), row.report);
    // Compared as an optional: nullopt stands for no file, an empty string for a file of no bytes.
    EXPECT_EQ(m.drive.read("TEMP.MSG"), row.tempAfter);
    EXPECT_EQ(m.currentDirectory, row.directoryAfter);
    EXPECT_TRUE(m.display.answers.empty()) << "questions asked: fewer than scripted";
    if (!row.noDataDirectory) {
      // A failure before the rotation must leave both the reviewed file and the old backup as they
      // were.
      EXPECT_EQ(m.drive.read("BACKUP.MSG"), "old backup");
      if (!row.noAutopost) {
        EXPECT_EQ(m.drive.read("AUTOPOST.MSG"), row.autopost);
      }
    }
  }
}

TEST(WholeProgram, SecondRecordStartingWith1AhEndsTheReviewAndRotates) {
  FakeMachine m;
  // The 1Ah replaces the second record's first byte, so the data ends exactly after 255 bytes.
  // That is a normal end, unlike a 1Ah further inside a record, which leaves a piece and gives
  // error 62.
  const std::string original = kFirst + "\x1A" + kSecond.substr(1);
  m.drive.write("AUTOPOST.MSG", original);
  m.display.answers = {"n"};
  EXPECT_EQ(m.run(), 0);
  EXPECT_EQ(m.drive.read("AUTOPOST.MSG"), kFirst);
  // The backup keeps the bytes from the 1Ah on too, because the reviewed file is renamed and not
  // copied up to its end mark.
  EXPECT_EQ(m.drive.read("BACKUP.MSG"), original);
}

TEST(WholeProgram, ReportStandsBelowAnEmptyRowWhenTheCursorIsInColumnOne) {
  FakeMachine m;  // no data directory: the cursor is at row 4, column 1
  std::filesystem::remove_all(m.drive.data());
  EXPECT_EQ(m.run(), 76);
  const auto& rows = m.display.finalRows;
  EXPECT_EQ(rows[3], "");
  EXPECT_EQ(rows[4], "Error 76  at pgm-ctr: 6");
  // No line end after the report: the cursor stands right after its blank.
  EXPECT_EQ(m.display.finalCursorRow, 5);
  // The report has 23 characters and its blank makes 24, so the cursor stands in column 25.
  EXPECT_EQ(m.display.finalCursorColumn, 25);
}

TEST(WholeProgram, AFatalReportShowsWhileTheLastTonesRing) {
  FakeMachine m;
  // The kept record queues three tones and the piece after it forces the fatal report, so the
  // report is written while tones may still be waiting.
  m.drive.write("AUTOPOST.MSG", record("RINGS \a\a\a") + "piece");
  m.display.answers = {"n"};
  EXPECT_EQ(m.run(), 62);
  ASSERT_FALSE(m.display.flushes.empty()) << "nothing shown before the wait for the last tone";
  const FakeDisplay::Flush& shown = m.display.flushes.back();
  EXPECT_EQ(shown.rows, m.display.finalRows);
  EXPECT_NE(std::find(shown.rows.begin(), shown.rows.end(), "Error 62  at pgm-ctr: 10"),
            shown.rows.end());
  // endProgram must flush the screen before it drains the tones. In the other order the log taken
  // at the last flush would already hold the closing dot of "sss.".
  EXPECT_EQ(shown.speakerLog.find('.'), std::string::npos) << "shown after the last tone";
  EXPECT_EQ(m.speaker.log(), "sss.");
}

TEST(WholeProgram, BoardLockedByAnotherReviewStopsAtTheLock) {
  FakeMachine m;
  m.drive.write("AUTOPOST.MSG", kFirst);
  // A second host on the same drive plays the other operator. It must change directory before it
  // locks, since the lock is on the current directory, and it stays in scope while the program
  // runs.
  host::PosixDos other(m.drive.root().string());
  ASSERT_TRUE(other.changeDirectory("\\ZEBL\\DATA").ok());
  ASSERT_TRUE(other.lockCurrentDirectory().ok());

  EXPECT_EQ(m.run(), 75);
  EXPECT_EQ(reportRow(m), "Error 75  at pgm-ctr: 7");
  // The lock at counter 7 comes before the opens at 8 and 9, so TEMP.MSG is never created.
  EXPECT_FALSE(m.drive.exists("TEMP.MSG")) << "a locked-out review opens nothing";
  EXPECT_EQ(m.drive.read("AUTOPOST.MSG"), kFirst);
}

TEST(WholeProgram, DiskFullWhileWritingAKeptRecord) {
  // Find the second record's write in a clean run's log.
  FakeMachine probe;
  probe.drive.write("AUTOPOST.MSG", kFirst + kSecond);
  probe.display.answers = {"n", "n"};
  ASSERT_EQ(probe.run(), 0);
  std::optional<std::size_t> secondWrite;
  std::size_t writes = 0;
  for (std::size_t i = 0; i < probe.log.size(); ++i) {
    // The count goes up only for writeFile entries, because the second operand is skipped for the
    // others. The index kept is a position among all host calls, which is what faultsAt takes.
    if (probe.log[i].rfind("writeFile", 0) == 0 && ++writes == 2) secondWrite = i;
  }
  ASSERT_TRUE(secondWrite);

  // Strike it, down to a write one byte short: never a short record rotated in.
  const std::uint16_t fits[] = {100, 254};
  for (const std::uint16_t fitted : fits) {
    SCOPED_TRACE(std::to_string(fitted) + " bytes fitted");
    FakeMachine m;
    m.drive.write("AUTOPOST.MSG", kFirst + kSecond);
    m.display.answers = {"n", "n"};
    m.faultsAt.emplace_back(*secondWrite, test::TestDos::shortWrite(fitted));
    EXPECT_EQ(m.run(), 61);
    EXPECT_EQ(reportRow(m), "Error 61  at pgm-ctr: 12");
    EXPECT_EQ(m.drive.read("TEMP.MSG"), kFirst + kSecond.substr(0, fitted));
    EXPECT_EQ(m.drive.read("AUTOPOST.MSG"), kFirst + kSecond);
    // The rotation never began: no backup exists, and the short record stays in TEMP.MSG.
    EXPECT_FALSE(m.drive.exists("BACKUP.MSG"));
  }
}

// 128 records are 32,640 bytes: the data ends exactly on a 128-byte block,
// so that no byte of the last block read is left over.
TEST(WholeProgram, ABoardEndingOnAWholeBlockReviewsAndRotates) {
  std::string board;
  for (int i = 1; i <= 128; ++i) board += record("RECORD " + std::to_string(i));
  ASSERT_EQ(board.size(), 32640U);
  FakeMachine m;
  m.drive.write("AUTOPOST.MSG", board);
  m.display.answers.assign(128, "n");
  // Deleting the last record leaves 127 * 255 = 32,385 bytes, one more than 253 whole blocks, so
  // the kept file does not end on a block although the reviewed one does.
  m.display.answers.back() = "y";

  EXPECT_EQ(m.run(), 0);
  EXPECT_TRUE(m.display.answers.empty());
  EXPECT_EQ(m.drive.read("AUTOPOST.MSG"), board.substr(0, 127 * 255));
  EXPECT_EQ(m.drive.read("BACKUP.MSG"), board);
  EXPECT_FALSE(m.drive.exists("TEMP.MSG"));
  EXPECT_EQ(m.currentDirectory, "\\ZEBL");
}

TEST(WholeProgram, FailedStartupChecksShowTheirMessageAndTouchNothing) {
  struct Row {
    const char* situation;
    std::optional<host::DosVersion> version;
    std::optional<std::uint16_t> largestMemory;
    const char* message;
  };
  // In the last row both checks would fail, and the version's message must win. The 2312 here and
  // the 2313 that passes below pin the memory limit to its exact value.
  const Row rows[] = {
      {"DOS 1.x", host::DosVersion{1, 25}, std::nullopt, "Requires DOS #2.XX/3.XX"},
      {"too little memory", std::nullopt, 2312, "Program too big to fit in memory"},
      {"both: the version is checked first", host::DosVersion{1, 0}, 100,
       "Requires DOS #2.XX/3.XX"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.situation);
    FakeMachine m;
    m.drive.write("AUTOPOST.MSG", kFirst);
    m.version = row.version;
    m.largestMemory = row.largestMemory;
    EXPECT_EQ(m.run(), 1);
    EXPECT_EQ(m.display.message, row.message);
    // startProgram returns before takeOver, and mainRoutine then returns before endProgram, so the
    // terminal is neither taken over nor restored.
    EXPECT_FALSE(m.display.tookOver);
    EXPECT_FALSE(m.display.restored);
    EXPECT_FALSE(m.drive.exists("TEMP.MSG"));
  }
  FakeMachine enough;
  enough.drive.write("AUTOPOST.MSG", kFirst);
  enough.largestMemory = 2313;
  enough.display.answers = {""};
  EXPECT_EQ(enough.run(), 0);
  EXPECT_EQ(enough.display.message, "");
}

// Every host call of a review failed in turn, as a DOS error and as a
// device failure: whatever the program then reports, the reviewed file is
// still whole in AUTOPOST.MSG or BACKUP.MSG, and the kept records are whole
// in AUTOPOST.MSG or TEMP.MSG.
TEST(WholeProgram, FailingAnyHostCallNeverLosesTheBoardsRecords) {
  const std::string original = kFirst + kSecond + kThird;
  const std::string kept = kFirst + kThird;
  auto board = [&](FakeMachine& m) {
    m.drive.write("AUTOPOST.MSG", original);
    m.drive.write("BACKUP.MSG", "old backup");
    m.display.answers = {"n", "y", "n"};
  };
  FakeMachine probe;
  board(probe);
  ASSERT_EQ(probe.run(), 0);

  const test::TestDos::Fault faults[] = {test::TestDos::dosError(5),
                                         test::TestDos::deviceFailure(2),
                                         test::TestDos::deviceFailureOnSuccess(4)};
  // A struck run makes the same calls as the probe up to the fault, so the index names the same
  // call in both. Afterwards the runs may part, as the trap may retry.
  for (std::size_t index = 0; index < probe.log.size(); ++index) {
    for (const auto& fault : faults) {
      SCOPED_TRACE("call " + std::to_string(index) + ": " + probe.log[index]);
      FakeMachine m;
      board(m);
      m.faultsAt.emplace_back(index, fault);
      const int status = m.run();
      m.display.answers.clear();
      EXPECT_TRUE(m.drive.read("AUTOPOST.MSG") == original ||
                  m.drive.read("BACKUP.MSG") == original)
          << "status " << status;
      if (status == 0) {
        EXPECT_EQ(m.drive.read("AUTOPOST.MSG"), kept);
      }
      // While AUTOPOST.MSG is still the reviewed file, TEMP.MSG may be missing or partial, since a
      // new review can start over. Once it is not, the kept set must be whole in one of the two
      // names. If the second rename fails, for example, AUTOPOST.MSG is gone and TEMP.MSG holds
      // the kept records.
      if (status == 0 || m.drive.read("AUTOPOST.MSG") != original) {
        EXPECT_TRUE(m.drive.read("AUTOPOST.MSG") == kept || m.drive.read("TEMP.MSG") == kept)
            << "status " << status;
      }
    }
  }
}

// Which statement an operator is told failed, for a failure of each host call
// of a whole review in turn: the report's counter names the statement, and a
// failure the rotation's trap takes is retried at the first rename.
TEST(WholeProgram, EachFailedHostCallIsReportedAtItsStatementsCounter) {
  auto board = [](FakeMachine& m) {
    m.drive.write("AUTOPOST.MSG", kFirst + kSecond);
    m.drive.write("BACKUP.MSG", "old backup");
    m.display.answers = {"n", "y"};
  };
  struct Row {
    const char* call;  // the logged call, up to its descriptor if it takes one
    int status;
    const char* report;  // "": the review ended normally
  };
  // One row per host call, in the order of a clean run. Failures inside the rotation that end in a
  // report all show 18, because what is reported is the retried first rename failing.
  const Row rows[] = {
      {"setCriticalErrorHandler", 0, ""},
      {"version", 0, ""},
      {"resizeMemoryBlock 65535", 1, ""},
      {"resizeMemoryBlock 65535", 1, ""},
      {"changeDirectory \\ZEBL\\DATA", 76, "Error 76  at pgm-ctr: 6"},
      {"lockCurrentDirectory", 75, "Error 75  at pgm-ctr: 7"},
      {"openFile AUTOPOST.MSG", 75, "Error 75  at pgm-ctr: 8"},
      {"seekFile", 75, "Error 75  at pgm-ctr: 8"},
      {"seekFile", 75, "Error 75  at pgm-ctr: 8"},
      {"readFile", 75, "Error 75  at pgm-ctr: 8"},
      {"createFile TEMP.MSG", 75, "Error 75  at pgm-ctr: 9"},
      {"seekFile", 75, "Error 75  at pgm-ctr: 9"},
      {"readFile", 75, "Error 75  at pgm-ctr: 10"},
      {"writeFile", 75, "Error 75  at pgm-ctr: 12"},
      {"readFile", 75, "Error 75  at pgm-ctr: 10"},
      {"readFile", 75, "Error 75  at pgm-ctr: 10"},
      {"closeFile", 75, "Error 75  at pgm-ctr: 14"},  // AUTOPOST.MSG
      {"closeFile", 75, "Error 75  at pgm-ctr: 15"},  // TEMP.MSG
      {"setDiskTransferArea", 0, ""},
      // The trap retries at the first rename, which BACKUP.MSG still blocks.
      {"findFirst BACKUP.MSG 0", 75, "Error 75  at pgm-ctr: 18"},
      {"deleteFile BACKUP.MSG", 75, "Error 75  at pgm-ctr: 18"},
      {"findNext", 0, ""},
      {"setDiskTransferArea", 0, ""},
      // Retried once, the first rename succeeds.
      {"renameFile AUTOPOST.MSG BACKUP.MSG", 0, ""},
      // Retried, the first rename no longer finds AUTOPOST.MSG.
      {"renameFile TEMP.MSG AUTOPOST.MSG", 53, "Error 53  at pgm-ctr: 18"},
      {"changeDirectory \\ZEBL", 75, "Error 75  at pgm-ctr: 18"},
      {"setCriticalErrorHandler", 0, ""},
  };
  FakeMachine probe;
  board(probe);
  ASSERT_EQ(probe.run(), 0);
  // The table is indexed by call number, so a call added to or removed from the program must
  // change the table too.
  ASSERT_EQ(probe.log.size(), std::size(rows));
  for (std::size_t index = 0; index < probe.log.size(); ++index) {
    const Row& row = rows[index];
    SCOPED_TRACE("call " + std::to_string(index) + ": " + probe.log[index]);
    ASSERT_EQ(probe.log[index].rfind(row.call, 0), 0U) << "expected " << row.call;
    FakeMachine m;
    board(m);
    m.faultsAt.emplace_back(index, test::TestDos::dosError(5));
    EXPECT_EQ(m.run(), row.status);
    if (*row.report != '\0') {
      EXPECT_EQ(reportRow(m), row.report);
    } else if (row.status == 0) {
      EXPECT_EQ(m.drive.read("AUTOPOST.MSG"), kFirst);
    }
  }
}

// A display whose keyboard finds no room, as the answer line's editor would
// when its buffer cannot grow.
class NoRoomDisplay final : public Display {
 public:
  // Everything but readKey is forwarded, so the screen and the restore can still be checked on the
  // wrapped display, which must outlive this one.
  explicit NoRoomDisplay(FakeDisplay& display) : display_(display) {}
  int width() const override { return display_.width(); }
  void writeMessage(std::string_view text) override { display_.writeMessage(text); }
  void takeOver() override { display_.takeOver(); }
  void flush(Screen& screen) override { display_.flush(screen); }
  void restore(Screen& screen) override { display_.restore(screen); }
  Key readKey(Screen&) override { throw std::bad_alloc(); }

 private:
  FakeDisplay& display_;
};

TEST(WholeProgram, NoRoomForATextIsAReportedRunTimeError) {
  FakeMachine m;
  m.drive.write("AUTOPOST.MSG", kFirst);
  host::PosixDos dos(m.drive.root().string());
  NoRoomDisplay display(m.display);
  // Built by hand instead of through m.run(), so that the program gets the throwing display.
  Machine machine{dos, display, m.speaker, m.breaks};
  // mainRoutine catches RunError alone, so the std::bad_alloc must have become error 14 by the
  // time it gets there. Otherwise it would leave mainRoutine without a report and without
  // restoring the display.
  EXPECT_EQ(mainRoutine(machine), 14);
  EXPECT_TRUE(m.display.restored);
  EXPECT_NE(
      std::find(m.display.finalRows.begin(), m.display.finalRows.end(), "Error 14  at pgm-ctr: 11"),
      m.display.finalRows.end());
  EXPECT_EQ(m.drive.read("AUTOPOST.MSG"), kFirst);
  // TEMP.MSG was created at counter 9, but the program stopped at the answer, before the first
  // write.
  EXPECT_EQ(m.drive.read("TEMP.MSG"), std::string());
}

}  // namespace
}  // namespace autopost
