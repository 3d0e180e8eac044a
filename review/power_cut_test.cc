// Power cuts: a whole review with its rotation, on a drive in memory that
// knows what a power cut at each point of it may leave (what was flushed is
// kept; what was not may be lost, in part, in order or in any order). For
// every cut point and for the states the cut allows, what an operator relies
// on afterwards is checked, and a review is run again on what was left.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "console/machine.h"
#include "review/main_routine.h"
#include "testing/fake_console.h"
#include "testing/fake_machine.h"
#include "testing/power_cut_dos.h"
#include "testing/test_dos.h"

namespace autopost {
namespace {

using test::DirectoryOrder;
using test::DiskImage;
using test::DiskModel;
using test::PowerCutDos;
using test::Step;

constexpr std::size_t kRecordLength = 255;
// Where a cut allows more states than this, a seeded sample of this many.
constexpr std::size_t kStatesPerCut = 400;

const std::string kData = test::kDataDirectoryPath;

// Record n: its number, then a letter of its own.
std::string record(int number) {
  std::string bytes = "RECORD " + std::to_string(number) + ' ';
  bytes.resize(kRecordLength, static_cast<char>('a' + number % 26));
  return bytes;
}

struct Board {
  std::string original;  // the reviewed AUTOPOST.MSG
  std::string kept;      // what the review keeps of it
  std::vector<std::string> answers;
};

// Every third record deleted, the rest kept.
Board boardOf(int records) {
  Board board;
  for (int n = 1; n <= records; ++n) {
    board.original += record(n);
    const bool remove = n % 3 == 1;
    board.answers.push_back(remove ? "y" : "n");
    if (!remove) board.kept += record(n);
  }
  return board;
}

const std::string kOldBackup = "the backup of the review before";
// Long enough to fill more than a sector.
const std::string kStaleWork = std::string(600, '~') + "a work file a review cut short left";

struct Scenario {
  const char* name;
  int records;
  bool backup;             // BACKUP.MSG is there when the review starts
  bool backupUndeletable;  // its delete fails: the trap goes to the first rename
  bool noReplaceRename;    // else each rename is a link and an unlink
  DirectoryOrder order;
  bool staleWorkFile;  // TEMP.MSG is there, left by a review cut short
};

std::ostream& operator<<(std::ostream& out, const Scenario& scenario) {
  return out << scenario.name;
}

struct Outcome {
  int status = 0;
  std::vector<std::string> finalRows;
};

// The whole program on `dos`, each question answered in turn.
Outcome runProgram(host::Dos& dos, const std::vector<std::string>& answers) {
  test::FakeDisplay display(80);
  display.answers.assign(answers.begin(), answers.end());
  test::FakeSpeaker speaker;
  NoBreakGuardian breaks;
  Machine machine{dos, display, speaker, breaks};
  Outcome run;
  run.status = mainRoutine(machine);
  run.finalRows = display.finalRows;
  return run;
}

bool holdsReport(const Outcome& run) {
  const std::string report = "Error " + std::to_string(run.status) + "  at pgm-ctr: ";
  for (const std::string& row : run.finalRows) {
    if (row.find(report) != std::string::npos) return true;
  }
  return false;
}

std::string describe(const std::optional<std::string>& bytes, const Board& board) {
  if (!bytes) return "absent";
  if (*bytes == board.original) return "the reviewed file";
  if (*bytes == board.kept) return "the kept set";
  if (*bytes == kOldBackup) return "the old backup";
  if (*bytes == kStaleWork) return "the stale work file";
  return std::to_string(bytes->size()) + " bytes";
}
std::string describe(const DiskImage& image, const Board& board) {
  std::string text;
  for (const auto& [path, entries] : image.directories) {
    for (const auto& [name, file] : entries) {
      text += (text.empty() ? "" : "; ") + path + '/' + name + ": " +
              describe(image.files.at(file), board) + " (file " + std::to_string(file) + ")";
    }
  }
  return text.empty() ? "an empty drive" : text;
}

class PowerCut : public ::testing::TestWithParam<Scenario> {
 protected:
  // What must hold of any state a power cut leaves; an empty string when it does.
  std::string checkState(const DiskImage& image) const {
    const std::optional<std::string> autopost = image.read(kData, "AUTOPOST.MSG");
    const std::optional<std::string> backup = image.read(kData, "BACKUP.MSG");
    const std::optional<std::string> work = image.read(kData, "TEMP.MSG");
    for (std::size_t at = 0; at < board_.original.size(); at += kRecordLength) {
      const std::string wanted = board_.original.substr(at, kRecordLength);
      const auto holds = [&](const std::optional<std::string>& file) {
        if (!file) return false;
        for (std::size_t i = 0; i + kRecordLength <= file->size(); i += kRecordLength) {
          if (file->compare(i, kRecordLength, wanted) == 0) return true;
        }
        return false;
      };
      if (!holds(autopost) && !holds(backup)) {
        return "record " + std::to_string(at / kRecordLength + 1) +
               " is whole in neither AUTOPOST.MSG nor BACKUP.MSG";
      }
    }
    // What a later review reads: the reviewed file or every kept record, in
    // order; or, with AUTOPOST.MSG gone, TEMP.MSG renamed back.
    if (autopost && *autopost != board_.original && *autopost != board_.kept) {
      return "AUTOPOST.MSG is neither the reviewed file nor the kept set";
    }
    if (!autopost && work != board_.kept) {
      return "AUTOPOST.MSG is missing and TEMP.MSG is not the kept set";
    }
    for (const auto& [path, entries] : image.directories) {
      for (const auto& [name, file] : entries) {
        const std::string& bytes = image.files.at(file);
        if (path != kData ||
            (name != "AUTOPOST.MSG" && name != "BACKUP.MSG" && name != "TEMP.MSG")) {
          return "a stray file " + path + '/' + name;
        }
        if (!board_.original.starts_with(bytes) && !board_.kept.starts_with(bytes) &&
            !kOldBackup.starts_with(bytes) && !kStaleWork.starts_with(bytes)) {
          return name + " holds bytes that were never written to it";
        }
      }
    }
    return "";
  }

  // A review of what the cut left, every record kept: it ends normally with
  // the file it reviewed as both AUTOPOST.MSG and BACKUP.MSG, or stops with
  // a report.
  std::string reviewAgain(const DiskImage& image) const {
    PowerCutDos dos(image, {.noReplaceRename = GetParam().noReplaceRename});
    const std::optional<std::string> reviewed = image.read(kData, "AUTOPOST.MSG");
    const std::size_t records = reviewed ? reviewed->size() / kRecordLength : 0;
    const Outcome run = runProgram(dos, std::vector<std::string>(records, "n"));
    if (run.status != 0) {
      return holdsReport(run) ? ""
                              : "ended with status " + std::to_string(run.status) +
                                    " and no report on the screen";
    }
    const DiskImage after = dos.image();
    if (after.read(kData, "AUTOPOST.MSG") != reviewed ||
        after.read(kData, "BACKUP.MSG") != reviewed || after.read(kData, "TEMP.MSG")) {
      return "ended normally with " + describe(after, board_);
    }
    return "";
  }

  std::string verdictOn(const DiskImage& image) {
    const auto known = verdicts_.find(image);
    if (known != verdicts_.end()) return known->second;
    std::string verdict = checkState(image);
    if (verdict.empty()) {
      const std::string again = reviewAgain(image);
      if (!again.empty()) verdict = "reviewed again, it " + again;
    }
    return verdicts_.emplace(image, verdict).first->second;
  }

  Board board_;
  std::map<DiskImage, std::string> verdicts_;
};

TEST_P(PowerCut, NoCutLosesARecordOrLeavesWhatAReviewCannotTake) {
  const Scenario& scenario = GetParam();
  const auto started = std::chrono::steady_clock::now();
  board_ = boardOf(scenario.records);
  std::map<std::string, std::string> files = {{"AUTOPOST.MSG", board_.original}};
  if (scenario.backup) files["BACKUP.MSG"] = kOldBackup;
  if (scenario.staleWorkFile) files["TEMP.MSG"] = kStaleWork;
  const DiskImage initial = DiskImage::board(files);

  // The review itself, to the end, journalled.
  PowerCutDos dos(initial, {.noReplaceRename = scenario.noReplaceRename});
  test::TestDos faults(dos);
  if (scenario.backupUndeletable) {
    faults.inject(test::TestDos::Call::kDeleteFile, 1, test::TestDos::dosError(5));
  }
  const Outcome review = runProgram(faults, board_.answers);
  if (scenario.backupUndeletable) {
    // The first rename, where the trap sends the failed delete, finds
    // BACKUP.MSG still there: a report, and the files as they were.
    EXPECT_NE(review.status, 0);
    EXPECT_TRUE(holdsReport(review));
    EXPECT_EQ(dos.image().read(kData, "AUTOPOST.MSG"), board_.original);
    EXPECT_EQ(dos.image().read(kData, "BACKUP.MSG"), kOldBackup);
    EXPECT_EQ(dos.image().read(kData, "TEMP.MSG"), board_.kept);
  } else {
    ASSERT_EQ(review.status, 0);
    EXPECT_EQ(dos.image().read(kData, "AUTOPOST.MSG"), board_.kept);
    EXPECT_EQ(dos.image().read(kData, "BACKUP.MSG"), board_.original);
    EXPECT_EQ(dos.image().read(kData, "TEMP.MSG"), std::nullopt);
  }

  // A cut before each step of the journal, and after the last.
  const std::vector<Step>& journal = dos.journal();
  DiskModel model(initial);
  std::mt19937 random(20261224);
  std::size_t calls = 0;
  std::size_t statesChecked = 0;
  std::size_t sampledCuts = 0;
  std::size_t mostAtOneCut = 0;
  std::size_t failures = 0;
  std::size_t undurable = 0;
  std::string lastCall = "(before the first call)";
  for (std::size_t cut = 0; cut <= journal.size(); ++cut) {
    if (cut > 0) {
      model.apply(journal[cut - 1]);
      if (journal[cut - 1].kind == Step::Kind::kCall) {
        ++calls;
        lastCall = journal[cut - 1].bytes;
      }
    }
    const bool callBoundary = cut == journal.size() || journal[cut].kind == Step::Kind::kCall;
    // What a call returned is durable: its directory changes, and its
    // writes once their file is closed.
    if (callBoundary && cut > 0 && undurable < 5) {
      if (!model.directoriesDurable()) {
        ++undurable;
        ADD_FAILURE() << "a directory change is not durable after " << lastCall;
      }
      for (const int file : model.filesWithPendingChanges()) {
        if (!model.openForOutput().contains(file)) {
          ++undurable;
          ADD_FAILURE() << "file " << file << " is closed with data not durable, after "
                        << lastCall;
        }
      }
    }
    const std::size_t possible = model.possibleStates(scenario.order);
    mostAtOneCut = std::max(mostAtOneCut, possible);
    if (possible > kStatesPerCut) ++sampledCuts;
    for (const DiskImage& state : model.statesAfterCut(scenario.order, kStatesPerCut, random)) {
      ++statesChecked;
      const std::string verdict = verdictOn(state);
      if (!verdict.empty() && ++failures <= 5) {
        ADD_FAILURE() << "power cut at step " << cut << " of " << journal.size()
                      << " (in or after: " << lastCall << "): " << verdict
                      << "\n  the drive: " << describe(state, board_);
      }
    }
  }
  EXPECT_EQ(failures, 0u) << "states that lost or spoiled records";

  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "[ powercut ] " << scenario.name << ": " << calls << " host calls, "
            << journal.size() + 1 << " cut points (" << sampledCuts << " sampled, at most "
            << mostAtOneCut << " states at one), " << statesChecked << " states checked, "
            << verdicts_.size() << " distinct, " << seconds << " s\n";
}

constexpr Scenario kScenarios[] = {
    {"WithBackup", 12, true, false, true, DirectoryOrder::kInOrder, false},
    {"WithBackupReordered", 12, true, false, true, DirectoryOrder::kAnyOrder, false},
    {"WithoutBackup", 12, false, false, true, DirectoryOrder::kInOrder, false},
    {"WithoutBackupReordered", 12, false, false, true, DirectoryOrder::kAnyOrder, false},
    {"UndeletableBackup", 12, true, true, true, DirectoryOrder::kInOrder, false},
    {"UndeletableBackupReordered", 12, true, true, true, DirectoryOrder::kAnyOrder, false},
    {"LinkAndUnlink", 12, true, false, false, DirectoryOrder::kInOrder, false},
    {"LinkAndUnlinkReordered", 12, true, false, false, DirectoryOrder::kAnyOrder, false},
    {"LinkAndUnlinkWithoutBackup", 12, false, false, false, DirectoryOrder::kInOrder, false},
    {"LinkAndUnlinkWithoutBackupReordered", 12, false, false, false, DirectoryOrder::kAnyOrder,
     false},
    {"LinkAndUnlinkUndeletableBackupReordered", 12, true, true, false, DirectoryOrder::kAnyOrder,
     false},
    {"StaleWorkFile", 12, true, false, true, DirectoryOrder::kInOrder, true},
    {"StaleWorkFileLinkAndUnlinkReordered", 12, true, false, false, DirectoryOrder::kAnyOrder,
     true},
    // Enough records that the work file's unflushed tail allows more states
    // than are checked at one cut: those cuts are sampled.
    {"LargeBoardReordered", 60, true, false, false, DirectoryOrder::kAnyOrder, false},
};

INSTANTIATE_TEST_SUITE_P(Sweep, PowerCut, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace autopost
