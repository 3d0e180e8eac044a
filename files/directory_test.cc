/*
 * Checks name conversion on plain strings, and the delete, rename, change and lock calls against a
 * PosixDos rooted in a temporary drive. Each fixture test starts in the data directory with a
 * drive of its own, so relative names land there and nothing carries over between tests. Files are
 * set up and inspected through the drive or std::filesystem, while the calls under test go through
 * SystemCalls; a wrong result in the DOS layer therefore can't hide itself. Failures are compared
 * by the error number raised, and usually also by what is left on disk.
 */
#include "files/directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/temp_drive.h"
#include "host/posix_dos.h"
#include "testing/raised.h"

namespace autopost {
namespace {

using test::raised;
using test::TempDrive;

TEST(ToSystemName, BytesAsTheyAreUpToANulAndAt255) {
  EXPECT_EQ(toSystemName(" backup.msg "), " backup.msg ");
  // The explicit length keeps the bytes after the NUL in the input; a bare literal would end at
  // "AB" and prove nothing.
  EXPECT_EQ(toSystemName(std::string("AB\0CD", 5)), "AB");
  EXPECT_EQ(toSystemName(std::string(300, 'x')), std::string(255, 'x'));
  // The NUL sits at index 254, one below the cap, so it decides the cut and not the limit of 255.
  EXPECT_EQ(toSystemName(std::string(254, 'x') + std::string("\0y", 2)), std::string(254, 'x'));
  EXPECT_EQ(toSystemName("\xE9\xFF"), "\xE9\xFF");
}

// The data directory of a scratch drive, current as in the review.
class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dos.changeDirectory("\\ZEBL\\DATA").ok()); }

  // The names in the data directory.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(drive.data())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  TempDrive drive;
  // Built from the drive's root and then referred to by `calls`, so the three members must stay
  // declared in this order.
  host::PosixDos dos{drive.root().string()};
  SystemCalls calls{dos};
};

TEST_F(DirectoryTest, DeleteMatchesOrdinaryFilesOnly) {
  drive.write("KEEP.MSG", "k");
  EXPECT_EQ(raised([&] { deleteFiles(calls, "BACKUP.MSG"); }), 53) << "missing";
  EXPECT_EQ(entries(), std::set<std::string>{"KEEP.MSG"});

  // A read-only file still matches a search with attribute 0, so the failure comes from the
  // deletion (75) and not from the search (53).
  drive.write("BACKUP.MSG", "read-only");
  drive.makeReadOnly("BACKUP.MSG");
  EXPECT_EQ(raised([&] { deleteFiles(calls, "BACKUP.MSG"); }), 75);
  EXPECT_EQ(drive.read("BACKUP.MSG"), "read-only");
  std::filesystem::remove(drive.path("BACKUP.MSG"));

  // Entries that a search with attribute 0 never matches.
  struct Case {
    const char* what;
    void (*make)(const TempDrive&);
  };
  const Case cases[] = {
      {"hidden file",
       [](const TempDrive& d) {
         d.write("BACKUP.MSG", "h");
         d.makeHidden("BACKUP.MSG");
       }},
      {"system file",
       [](const TempDrive& d) {
         d.write("BACKUP.MSG", "s");
         d.makeSystem("BACKUP.MSG");
       }},
      {"directory",
       [](const TempDrive& d) { std::filesystem::create_directory(d.path("BACKUP.MSG")); }},
  };
  for (const Case& c : cases) {
    c.make(drive);
    EXPECT_EQ(raised([&] { deleteFiles(calls, "BACKUP.MSG"); }), 53) << c.what;
    EXPECT_TRUE(drive.exists("BACKUP.MSG")) << c.what;
    // The cases share one name, so each entry must go before the next is made; this remove takes
    // an empty directory as well as a file.
    std::filesystem::remove(drive.path("BACKUP.MSG"));
  }
}

TEST_F(DirectoryTest, NamesReachTheHostWithoutCaseChangeAndAreFound) {
  drive.write("BACKUP.MSG", "b");
  deleteFiles(calls, "backup.msg");
  EXPECT_FALSE(drive.exists("BACKUP.MSG"));

  drive.write("AUTOPOST.MSG", "a");
  renameFile(calls, "autopost.msg", "Backup.Msg");
  EXPECT_EQ(drive.read("Backup.Msg"), "a") << "a new name is made exactly as given";
}

// A case-sensitive host can hold names that DOS would take for one.
TEST_F(DirectoryTest, APlainNameDeletesOnlyItsLookupsEntryAWildcardEveryCase) {
  // Writing again restores the twins that an earlier delete took and overwrites any still there.
  const auto writeTwins = [&] {
    for (const char* name : {"BACKUP.MSG", "backup.msg", "Backup.Msg"}) drive.write(name, name);
  };
  writeTwins();
  deleteFiles(calls, "BACKUP.MSG");
  EXPECT_EQ(entries(), (std::set<std::string>{"Backup.Msg", "backup.msg"})) << "exact match";
  // No entry is spelled "backup.MSG", so the lookup falls back to ignoring case: "Backup.Msg" goes
  // before "backup.msg" because 'B' (0x42) sorts below 'b' (0x62).
  deleteFiles(calls, "backup.MSG");
  EXPECT_EQ(entries(), std::set<std::string>{"backup.msg"}) << "first in byte order";

  writeTwins();
  deleteFiles(calls, "BACKUP.*");
  EXPECT_EQ(entries(), std::set<std::string>{});
  writeTwins();
  deleteFiles(calls, "b?CKUP.MSG");
  EXPECT_EQ(entries(), std::set<std::string>{});
}

TEST_F(DirectoryTest, ADirectoryOrDriveAloneMeansEveryOrdinaryFileThere) {
  std::filesystem::create_directory(drive.path("SUB"));
  std::filesystem::create_directory(drive.path("SUB/INNER"));
  // Has no extension, to show that the "*.*" added to a bare directory also matches names without
  // a dot.
  drive.write("SUB/ONE", "1");
  drive.write("SUB/TWO.MSG", "2");
  drive.write("SUB/HIDDEN", "h");
  drive.makeHidden("SUB/HIDDEN");
  drive.write("HERE.MSG", "here");

  // Searched as "SUB\*.*", with "SUB\" put before each name found.
  deleteFiles(calls, "SUB\\");
  EXPECT_FALSE(drive.exists("SUB/ONE"));
  EXPECT_FALSE(drive.exists("SUB/TWO.MSG"));
  EXPECT_TRUE(drive.exists("SUB/HIDDEN"));
  EXPECT_TRUE(drive.exists("SUB/INNER"));
  EXPECT_EQ(drive.read("HERE.MSG"), "here");
  EXPECT_EQ(raised([&] { deleteFiles(calls, "SUB\\"); }), 53) << "nothing left to match";

  // "/" separates as "\" does: the matches are deleted in SUB, not here.
  drive.write("SUB/HERE.MSG", "sub");
  deleteFiles(calls, "SUB/*.MSG");
  EXPECT_FALSE(drive.exists("SUB/HERE.MSG"));
  EXPECT_EQ(drive.read("HERE.MSG"), "here");

  deleteFiles(calls, "C:");  // the drive's current directory
  EXPECT_FALSE(drive.exists("HERE.MSG"));
  EXPECT_TRUE(drive.exists("SUB"));

  EXPECT_EQ(raised([&] { deleteFiles(calls, "NOWHERE\\*.*"); }), 76);
  EXPECT_EQ(raised([&] { deleteFiles(calls, ""); }), 5);
  // The pattern is cut at its leading NUL before the empty check, so it counts as empty although
  // its size is 2.
  EXPECT_EQ(raised([&] { deleteFiles(calls, std::string("\0X", 2)); }), 5);
}

TEST_F(DirectoryTest, AFailingMatchStopsTheDeleteWithTheEarlierOnesGone) {
  for (const char* name : {"A.TMP", "B.TMP", "C.TMP", "D.TMP"}) drive.write(name, name);
  // The order in which the host's search returns the matches.
  host::FindBuffer buffer;
  dos.setDiskTransferArea(&buffer);
  // The search order is recorded and not assumed, since the test depends on which match comes
  // third.
  std::vector<std::string> order;
  for (auto found = dos.findFirst("*.TMP", 0); found.ok(); found = dos.findNext()) {
    order.push_back(buffer.name);
  }
  dos.setDiskTransferArea(nullptr);
  ASSERT_EQ(order.size(), 4U);
  // With the third of four matches undeletable, the first two must be gone and the last two left.
  drive.makeReadOnly(order[2]);

  EXPECT_EQ(raised([&] { deleteFiles(calls, "*.TMP"); }), 75);
  EXPECT_FALSE(drive.exists(order[0]));
  EXPECT_FALSE(drive.exists(order[1]));
  EXPECT_TRUE(drive.exists(order[2]));
  EXPECT_TRUE(drive.exists(order[3])) << "later matches are not deleted";
}

TEST_F(DirectoryTest, RenameNeverReplacesAndChecksItsNames) {
  drive.write("AUTOPOST.MSG", "a");
  drive.write("BACKUP.MSG", "b");
  EXPECT_EQ(raised([&] { renameFile(calls, "AUTOPOST.MSG", "BACKUP.MSG"); }), 75);
  EXPECT_EQ(drive.read("AUTOPOST.MSG"), "a");
  EXPECT_EQ(drive.read("BACKUP.MSG"), "b");
  EXPECT_EQ(raised([&] { renameFile(calls, "TEMP.MSG", "NEW.MSG"); }), 53);
  EXPECT_EQ(raised([&] { renameFile(calls, "AUTOPOST.MSG", "NOWHERE\\X"); }), 76);

  const std::string name127(127, 'N');
  const std::string name128(128, 'N');
  EXPECT_EQ(raised([&] { renameFile(calls, "AUTOPOST.MSG", name128); }), 64);
  EXPECT_EQ(raised([&] { renameFile(calls, name128, "NEW.MSG"); }), 64);
  // At exactly 127 characters the length check passes and the host reports the missing file. This
  // must precede the next rename, which creates that very name.
  EXPECT_EQ(raised([&] { renameFile(calls, name127, "NEW.MSG"); }), 53) << "passed on";
  renameFile(calls, "AUTOPOST.MSG", name127);
  EXPECT_EQ(drive.read(name127), "a");
  EXPECT_FALSE(drive.exists("AUTOPOST.MSG"));
}

TEST_F(DirectoryTest, ChangeDirectoryRaises76ForAnyFailure) {
  drive.write("FILE.MSG", "f");
  EXPECT_EQ(raised([&] { changeDirectory(calls, "\\ZEBL\\NOWHERE"); }), 76);
  EXPECT_EQ(raised([&] { changeDirectory(calls, "FILE.MSG"); }), 76);
  EXPECT_EQ(raised([&] { changeDirectory(calls, "Q:\\ZEBL"); }), 76) << "invalid drive";
  // The failed changes must leave the current directory as it was; the ".." below starts from it.
  EXPECT_EQ(dos.currentDirectory(), "\\ZEBL\\DATA");
  changeDirectory(calls, "..");
  EXPECT_EQ(dos.currentDirectory(), "\\ZEBL");
}

TEST_F(DirectoryTest, ABoardLockedByAnotherReviewRaises75) {
  // A second PosixDos on the same root plays the other process. It has its own current directory,
  // so it must enter the data directory before it locks.
  host::PosixDos other(drive.root().string());
  ASSERT_TRUE(other.changeDirectory("\\ZEBL\\DATA").ok());
  SystemCalls otherCalls(other);
  lockCurrentDirectory(otherCalls);

  EXPECT_EQ(raised([&] { lockCurrentDirectory(calls); }), 75);
  changeDirectory(calls, "..");
  lockCurrentDirectory(calls);  // another directory is free
  lockCurrentDirectory(calls);  // and taking it again is no error
}

}  // namespace
}  // namespace autopost
