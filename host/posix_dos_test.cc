/*
 * Drives PosixDos against real directories: each test gets a temporary drive holding \ZEBL\DATA,
 * acts on it through DOS calls, and then looks at the result from the host's side with
 * std::filesystem, lstat or a plain read. Outcomes are compared as bare DOS code numbers, where an
 * empty optional stands for success. Derived fixtures first plant awkward entries such as FIFOs,
 * sockets and links that lead out of the drive. Checks that need another user or a tight memory
 * limit run in a forked child, whose exit status carries the verdict back. Tests that change the
 * working directory or the umask put it back, because both belong to the whole process.
 */
#include "host/posix_dos.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "host/dos_path.h"
#include "testing/child_mode.h"
#include "testing/scoped_temp_dir.h"

namespace autopost::host {
namespace {

namespace fs = std::filesystem;

using test::readHostFile;
using test::ScopedTempDir;
using test::writeHostFile;

// relative_path() drops the leading "/", so "/srv/board" gives {"srv", "board"} and "/" gives an
// empty list, the form that dosPathString takes for the root.
std::vector<std::string> componentsOf(const fs::path& path) {
  std::vector<std::string> components;
  for (const fs::path& part : path.relative_path()) components.push_back(part.string());
  return components;
}

// Turns a status into something EXPECT_EQ can compare with a number, without dereferencing the
// error of a call that succeeded. Code 0 stays distinct from success: a failure with code 0 gives
// an optional holding 0, a success gives nullopt.
std::optional<int> errorOf(const DosStatus& status) {
  return status.error() ? std::optional<int>(*status.error()) : std::nullopt;
}
// The same for calls that return a value; value() is not touched, so this may be asked of a failed
// result.
template <class T>
std::optional<int> errorOf(const DosResult<T>& result) {
  return result.error() ? std::optional<int>(*result.error()) : std::nullopt;
}

// A drive with \ZEBL\DATA, its host's view, and the layer on it.
class PosixDosTest : public ::testing::Test {
 protected:
  // The directories are made before the layer, whose constructor throws when the root is no
  // directory. The layer sits in an optional so that a test can end it early with reset() or open
  // another root with emplace().
  PosixDosTest() {
    drive = temp.path() / "drive";
    fs::create_directories(drive / "ZEBL" / "DATA");
    dos.emplace(drive.string());
  }

  fs::path data() const { return drive / "ZEBL" / "DATA"; }

  // The whole content of a DOS file read through the layer.
  std::optional<std::string> readThroughDos(std::string_view name) {
    // Gives nullopt when the file cannot be opened. A failed read ends the loop just as the end of
    // the file does, so the caller then sees the bytes got so far. The 100-byte buffer makes
    // longer files take several reads, each going on from where the last one stopped.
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

  // Members are destroyed in reverse order, so the layer closes its descriptors before the
  // temporary directory goes. Keep temp first and dos last.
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

  // Opened in lower case although TEMP.MSG stands on the disk: the name has to be found by a match
  // that ignores case.
  const auto in = dos->openFile("temp.msg");
  ASSERT_TRUE(in.ok());
  // A seek returns the new position, so seeking 0 from the end yields the size, here 12.
  const auto end = dos->seekFile(in.value(), 0, SeekFrom::kEnd);
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(end.value(), record.size());
  // "hello, " is seven bytes, so a read from offset 7 gives "board", bytes 7 to 11.
  ASSERT_TRUE(dos->seekFile(in.value(), 7, SeekFrom::kStart).ok());
  char buffer[32];
  const auto n = dos->readFile(in.value(), buffer);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buffer, n.value()), "board");
  // At the end of the file a read succeeds with a count of 0; it is not an error. Callers stop on
  // the count, as readThroughDos does.
  EXPECT_EQ(dos->readFile(in.value(), buffer).value(), 0);
  // Read handles do not write.
  EXPECT_EQ(errorOf(dos->writeFile(in.value(), std::string("x"))), 5);
  ASSERT_TRUE(dos->closeFile(in.value()).ok());
  // The handle is gone.
  EXPECT_EQ(errorOf(dos->closeFile(in.value())), 6);
  EXPECT_EQ(errorOf(dos->readFile(in.value(), buffer)), 6);
}

TEST_F(PosixDosTest, CreateTruncatesAnExistingFile) {
  // The content is checked while the handle is still open, so the file must be emptied by the
  // create itself and not by the close.
  writeHostFile(data() / "TEMP.MSG", "old contents");
  ASSERT_TRUE(dos->changeDirectory("\\ZEBL\\DATA").ok());
  const auto out = dos->createFile("TEMP.MSG");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(readHostFile(data() / "TEMP.MSG"), "");
  ASSERT_TRUE(dos->closeFile(out.value()).ok());
}

// A rename by link and unlink, cut short between the two, leaves one file
// under two names; creating over one of them must not empty the other.
TEST_F(PosixDosTest, CreateOverANameThatSharesItsFileLeavesTheOtherWhole) {
  writeHostFile(data() / "AUTOPOST.MSG", "kept records");
  fs::create_hard_link(data() / "AUTOPOST.MSG", data() / "TEMP.MSG");
  ASSERT_TRUE(dos->changeDirectory("\\ZEBL\\DATA").ok());
  // The lower-case name matches TEMP.MSG, so the create has to deal with the entry that stands
  // there and keep its spelling.
  const auto out = dos->createFile("temp.msg");
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(dos->writeFile(out.value(), std::string("new")).ok());
  ASSERT_TRUE(dos->closeFile(out.value()).ok());
  EXPECT_EQ(readHostFile(data() / "AUTOPOST.MSG"), "kept records");
  // A count of 1 shows that TEMP.MSG was detached from the shared file and made anew. Truncating
  // it in place would have emptied AUTOPOST.MSG too, since both names led to one inode.
  EXPECT_EQ(fs::hard_link_count(data() / "AUTOPOST.MSG"), 1U);
  EXPECT_EQ(readHostFile(data() / "TEMP.MSG"), "new");  // under the name that stood
  EXPECT_FALSE(fs::exists(data() / "temp.msg"));
}

TEST_F(PosixDosTest, DeleteAndRename) {
  writeHostFile(data() / "AUTOPOST.MSG", "a");
  writeHostFile(data() / "BACKUP.MSG", "b");
  ASSERT_TRUE(dos->changeDirectory("\\ZEBL\\DATA").ok());
  ASSERT_TRUE(dos->deleteFile("BACKUP.MSG").ok());
  EXPECT_FALSE(fs::exists(data() / "BACKUP.MSG"));
  EXPECT_EQ(errorOf(dos->deleteFile("BACKUP.MSG")), 2);
  // This works because BACKUP.MSG was deleted just above; a rename onto a name that exists fails
  // with code 5.
  ASSERT_TRUE(dos->renameFile("AUTOPOST.MSG", "BACKUP.MSG").ok());
  EXPECT_EQ(readHostFile(data() / "BACKUP.MSG"), "a");
  EXPECT_FALSE(fs::exists(data() / "AUTOPOST.MSG"));
  EXPECT_EQ(errorOf(dos->renameFile("AUTOPOST.MSG", "X.MSG")), 2);
  // Into another directory of the drive.
  ASSERT_TRUE(dos->renameFile("BACKUP.MSG", "..\\MOVED.MSG").ok());
  EXPECT_EQ(readHostFile(drive / "ZEBL" / "MOVED.MSG"), "a");
}

TEST_F(PosixDosTest, FindFirstAndNextInByteOrder) {
  // Written out of order, so that the sorted result cannot come from the order of creation. C.TXT
  // is there to be passed over by the pattern.
  for (const char* name : {"B.MSG", "A.MSG", "C.TXT", "a.msg"}) writeHostFile(data() / name, name);
  // The layer keeps just the pointer it is given, so the buffer has to live as long as searches
  // are made with it. Each successful find overwrites it.
  FindBuffer buffer;
  dos->setDiskTransferArea(&buffer);
  ASSERT_TRUE(dos->findFirst("\\ZEBL\\DATA\\*.MSG", 0).ok());
  std::vector<std::string> found{buffer.name};
  while (dos->findNext().ok()) found.push_back(buffer.name);
  // Byte order puts upper case first: "B" is 0x42 and "a" is 0x61, so a.msg comes last.
  EXPECT_EQ(found, (std::vector<std::string>{"A.MSG", "B.MSG", "a.msg"}));
  EXPECT_EQ(errorOf(dos->findNext()), 18);
  // The two failures differ: code 2 when the directory exists but nothing in it matches, code 3
  // when a directory on the way is missing.
  EXPECT_EQ(errorOf(dos->findFirst("\\ZEBL\\DATA\\*.DOC", 0)), 2);
  EXPECT_EQ(errorOf(dos->findFirst("\\ZEBL\\NONE\\*.*", 0)), 3);
}

TEST_F(PosixDosTest, ChangeDirectoryKeepsItsOwnCurrentDirectory) {
  // Remembered to show at the end that no changeDirectory call moved the process itself; the
  // current directory is state inside the layer.
  const fs::path before = fs::current_path();
  EXPECT_EQ(dos->currentDirectory(), "\\");
  ASSERT_TRUE(dos->changeDirectory("zebl\\data").ok());
  EXPECT_EQ(dos->currentDirectory(), "\\ZEBL\\DATA");
  ASSERT_TRUE(dos->changeDirectory("..").ok());
  EXPECT_EQ(dos->currentDirectory(), "\\ZEBL");
  EXPECT_EQ(errorOf(dos->changeDirectory("\\NOWHERE")), 3);
  // A change that fails leaves the current directory as it was.
  EXPECT_EQ(dos->currentDirectory(), "\\ZEBL");
  EXPECT_EQ(fs::current_path(), before);
}

// ---- Regular files only, read-only enforced -----------------------------------

TEST_F(PosixDosTest, ReadOnlyIsEnforcedEvenForRoot) {
  // Mode 0444 has no write bit, which the layer treats as the DOS read-only attribute. The kernel
  // lets root write and delete regardless of these bits, so codes 5 below must come from the
  // layer's own look at the mode when the test runs as root.
  writeHostFile(data() / "BACKUP.MSG", "keep me", 0444);
  ASSERT_TRUE(dos->changeDirectory("\\ZEBL\\DATA").ok());
  EXPECT_EQ(errorOf(dos->createFile("BACKUP.MSG")), 5);
  EXPECT_EQ(errorOf(dos->createFile("backup.msg")), 5);
  EXPECT_EQ(errorOf(dos->deleteFile("BACKUP.MSG")), 5);
  EXPECT_EQ(readHostFile(data() / "BACKUP.MSG"), "keep me");
  // Reading and renaming it are allowed.
  EXPECT_EQ(readThroughDos("BACKUP.MSG"), "keep me");
  ASSERT_TRUE(dos->renameFile("BACKUP.MSG", "OLD.MSG").ok());
  EXPECT_EQ(readHostFile(data() / "OLD.MSG"), "keep me");
  FindBuffer buffer;
  dos->setDiskTransferArea(&buffer);
  ASSERT_TRUE(dos->findFirst("OLD.MSG", 0).ok());  // read-only files match
  // The search asked for no special attributes and still finds the file; read-only is reported in
  // the result but does not hide an entry, unlike hidden and system.
  EXPECT_EQ(buffer.attributes, attribute::kReadOnly);
  EXPECT_EQ(buffer.size, 7u);
}

// Entries that are not regular files, standing where a file is named.
class NotAFileTest : public PosixDosTest {
 protected:
  // Makes one entry of each kind that a file call has to refuse, plus one regular file,
  // TARGET.DAT, as the target of a link. Ends in \ZEBL\DATA, so that the tests can use bare names.
  void SetUp() override {
    writeHostFile(data() / "TARGET.DAT", "target");
    fs::create_directory(data() / "DIR.MSG");
    ASSERT_EQ(::mkfifo((data() / "FIFO.MSG").c_str(), 0644), 0);
    fs::create_symlink("TARGET.DAT", data() / "LINK.MSG");
    // Following this link in a create would make NOWHERE.DAT, which the test looks for afterwards.
    fs::create_symlink("NOWHERE.DAT", data() / "DANGLING.MSG");
    // Binding a UNIX socket makes its entry in the file system, and the entry stays after the
    // descriptor is closed.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (data() / "SOCKET.MSG").string();
    // Strictly less, which leaves room for the terminating NUL; the address was zeroed above, so
    // the copy need not add one.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(sock);
    ASSERT_TRUE(dos->changeDirectory("\\ZEBL\\DATA").ok());
    ::alarm(10);  // a FIFO that blocked an open would otherwise hang the test
  }
  // Cancels the alarm, which would otherwise still be pending and could kill the process during a
  // later test.
  void TearDown() override { ::alarm(0); }
};

// The list also reaches these entries indirectly: "fifo.msg" by a match that ignores case,
// "DIR.MSG\" by a trailing backslash, and "." as the current directory. Opening a FIFO for reading
// in the ordinary way waits for a writer, so its type has to be dealt with without such an open.
TEST_F(NotAFileTest, RefusedWithCode5AndNeverBlocks) {
  for (const char* name : {"DIR.MSG", "FIFO.MSG", "LINK.MSG", "DANGLING.MSG", "SOCKET.MSG",
                           "fifo.msg", "DIR.MSG\\", "."}) {
    EXPECT_EQ(errorOf(dos->openFile(name)), 5) << name;
    EXPECT_EQ(errorOf(dos->createFile(name)), 5) << name;
    EXPECT_EQ(errorOf(dos->deleteFile(name)), 5) << name;
    EXPECT_EQ(errorOf(dos->renameFile(name, "MOVED.MSG")), 5) << name;
  }
  // Nothing was changed, the link's target included; nothing was made.
  EXPECT_EQ(readHostFile(data() / "TARGET.DAT"), "target");
  EXPECT_TRUE(fs::is_directory(data() / "DIR.MSG"));
  EXPECT_TRUE(fs::is_fifo(data() / "FIFO.MSG"));
  EXPECT_TRUE(fs::is_symlink(data() / "LINK.MSG"));
  EXPECT_TRUE(fs::is_symlink(data() / "DANGLING.MSG"));
  // symlink_status does not follow links, so even a dangling link left under one of these names
  // would count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data() / "NOWHERE.DAT")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(data() / "MOVED.MSG")));
}

TEST_F(NotAFileTest, NeverMatchedBySearch) {
  FindBuffer buffer;
  dos->setDiskTransferArea(&buffer);
  // Of everything SetUp made, TARGET.DAT is the one regular file, so it is both the first match
  // and the last.
  ASSERT_TRUE(dos->findFirst("*.*", 0).ok());
  EXPECT_EQ(buffer.name, "TARGET.DAT");
  EXPECT_EQ(errorOf(dos->findNext()), 18);
  // With every attribute bit set a DOS search would also take directories, yet DIR.MSG and the
  // other *.MSG entries still do not match, and the result is code 2.
  EXPECT_EQ(errorOf(dos->findFirst("*.MSG", 0xFF)), 2);
}

TEST_F(PosixDosTest, HiddenAndSystemFilesMatchOnlyWhenAskedFor) {
  // The execute bits that a data file does not need carry the DOS attributes: in 0645 the one for
  // others marks it hidden, in 0654 the one for the group marks it system. A leading dot also
  // makes a file hidden.
  writeHostFile(data() / "HIDDEN.MSG", "", 0645);
  writeHostFile(data() / "SYSTEM.MSG", "", 0654);
  writeHostFile(data() / ".DOT.MSG", "");
  writeHostFile(data() / "PLAIN.MSG", "");
  ASSERT_TRUE(dos->changeDirectory("\\ZEBL\\DATA").ok());
  FindBuffer buffer;
  dos->setDiskTransferArea(&buffer);
  // Gathers all names found with the given attributes, or an empty list if the first search fails.
  // The loop tests at its end because findFirst has already put the first match in the buffer.
  const auto names = [&](std::uint8_t attributes) {
    std::vector<std::string> found;
    if (!dos->findFirst("*.MSG", attributes).ok()) return found;
    do {
      found.push_back(buffer.name);
    } while (dos->findNext().ok());
    return found;
  };
  EXPECT_EQ(names(0), std::vector<std::string>{"PLAIN.MSG"});
  // Asking for hidden files adds them to the plain ones and does not replace those. The dot, 0x2E,
  // sorts before the letters. SYSTEM.MSG stays out, as each attribute has to be asked for by
  // itself.
  EXPECT_EQ(names(attribute::kHidden),
            (std::vector<std::string>{".DOT.MSG", "HIDDEN.MSG", "PLAIN.MSG"}));
  EXPECT_EQ(names(attribute::kSystem), (std::vector<std::string>{"PLAIN.MSG", "SYSTEM.MSG"}));
  ASSERT_TRUE(dos->findFirst("HIDDEN.MSG", attribute::kHidden).ok());
  EXPECT_EQ(buffer.attributes, attribute::kHidden);
}

// ---- Names ----------------------------------------------------------------------

TEST_F(PosixDosTest, NamesMatchIgnoringCaseExactFirstElseFirstInByteOrder) {
  fs::create_directories(drive / "zebl" / "Data");  // the exact ZEBL\DATA wins over these
  writeHostFile(data() / "autopost.msg", "lower");
  writeHostFile(data() / "Autopost.Msg", "mixed");
  writeHostFile(drive / "zebl" / "Data" / "AUTOPOST.MSG", "elsewhere");
  EXPECT_EQ(readThroughDos("\\ZEBL\\DATA\\autopost.msg"), "lower");  // exact
  EXPECT_EQ(readThroughDos("\\ZEBL\\DATA\\Autopost.Msg"), "mixed");  // exact
  EXPECT_EQ(readThroughDos("\\ZEBL\\DATA\\AUTOPOST.MSG"), "mixed");  // "A" < "a"
  // Both directories match exactly here, so the search goes into zebl/Data, whose file has other
  // contents, and not into ZEBL/DATA.
  EXPECT_EQ(readThroughDos("\\zebl\\Data\\AUTOPOST.MSG"), "elsewhere");
  EXPECT_EQ(readThroughDos("\\Zebl\\DATA\\aUTOPOST.MSG"), "mixed");  // ZEBL < zebl
  ASSERT_TRUE(dos->changeDirectory("\\zEBL\\dATA").ok());
  EXPECT_EQ(dos->currentDirectory(), "\\ZEBL\\DATA");  // the names as they stand
}

TEST_F(PosixDosTest, NewNamesAreMadeAsGivenAndExistingOnesReused) {
  ASSERT_TRUE(dos->changeDirectory("\\ZEBL\\DATA").ok());
  auto handle = dos->createFile("temp.Msg");
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(dos->writeFile(handle.value(), std::string("first")).ok());
  ASSERT_TRUE(dos->closeFile(handle.value()).ok());
  EXPECT_EQ(readHostFile(data() / "temp.Msg"), "first");
  // Creating TEMP.MSG now empties the file that stands, under its own name.
  handle = dos->createFile("TEMP.MSG");
  // The close below matters to the rename further on just as it does to the content: both then act
  // on the one file temp.Msg, reached as TEMP.MSG.
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(dos->closeFile(handle.value()).ok());
  EXPECT_EQ(readHostFile(data() / "temp.Msg"), "");
  EXPECT_FALSE(fs::exists(data() / "TEMP.MSG"));
  // A rename target likewise.
  ASSERT_TRUE(dos->renameFile("TEMP.MSG", "autopost.msg").ok());
  // No entry matches the target in either case, so the new name is made in the spelling given.
  EXPECT_TRUE(fs::exists(data() / "autopost.msg"));
}

TEST_F(PosixDosTest, DrivesAndZeblPaths) {
  writeHostFile(data() / "AUTOPOST.MSG", "x");
  // These spellings all mean one directory: the drive letter in either case, slashes for
  // backslashes, a trailing or doubled separator, "." dropped, and ".." at the root staying there.
  for (const char* path : {"\\ZEBL\\DATA", "C:\\ZEBL\\DATA", "c:/zebl/data", "\\ZEBL\\DATA\\",
                           "\\..\\ZEBL\\.\\DATA", "/ZEBL//DATA"}) {
    // Starting from the root each time keeps one spelling's success from hiding the next one's
    // failure, which would leave "\" as the current directory.
    ASSERT_TRUE(dos->changeDirectory("\\").ok());
    EXPECT_TRUE(dos->changeDirectory(path).ok()) << path;
    EXPECT_EQ(dos->currentDirectory(), "\\ZEBL\\DATA") << path;
  }
  ASSERT_TRUE(dos->changeDirectory("\\ZEBL").ok());
  // A drive letter without a backslash is relative to the current directory, so from \ZEBL this
  // leads to \ZEBL\DATA.
  EXPECT_TRUE(dos->changeDirectory("C:DATA").ok());
  EXPECT_EQ(dos->currentDirectory(), "\\ZEBL\\DATA");
  EXPECT_EQ(readThroughDos("C:AUTOPOST.MSG"), "x");
  EXPECT_EQ(readThroughDos("c:\\ZEBL\\DATA\\AUTOPOST.MSG"), "x");
  // Any other drive is invalid, whatever the call.
  EXPECT_EQ(errorOf(dos->changeDirectory("D:\\ZEBL")), 15);
  EXPECT_EQ(errorOf(dos->openFile("D:AUTOPOST.MSG")), 15);
  EXPECT_EQ(errorOf(dos->createFile("a:X")), 15);
  EXPECT_EQ(errorOf(dos->deleteFile("D:AUTOPOST.MSG")), 15);
  EXPECT_EQ(errorOf(dos->renameFile("AUTOPOST.MSG", "D:X")), 15);
  FindBuffer buffer;
  dos->setDiskTransferArea(&buffer);
  EXPECT_EQ(errorOf(dos->findFirst("D:*.*", 0)), 15);
  EXPECT_EQ(dos->currentDirectory(), "\\ZEBL\\DATA");
  EXPECT_TRUE(fs::exists(data() / "AUTOPOST.MSG"));
  // The root itself.
  ASSERT_TRUE(dos->changeDirectory("..\\..\\..\\..").ok());
  // Four steps up from a depth of two: the first two reach the root and the others stay there
  // without an error.
  EXPECT_EQ(dos->currentDirectory(), "\\");
  // An empty path is an error here, while openFile("") gives 5 because it takes the name as the
  // current directory.
  EXPECT_EQ(errorOf(dos->changeDirectory("")), 3);
  EXPECT_EQ(errorOf(dos->changeDirectory("ZEBL\\DATA\\AUTOPOST.MSG")), 3);
}

TEST_F(PosixDosTest, StartsAtTheWorkingDirectorysPlaceInTheDrive) {
  const fs::path before = fs::current_path();
  // The constructor looks at the working directory once, so it has to be changed before each layer
  // is made.
  fs::current_path(data());
  EXPECT_EQ(PosixDos(drive.string()).currentDirectory(), "\\ZEBL\\DATA");
  // Also when the drive is named through a link.
  fs::create_directory_symlink(drive, temp.path() / "drive-link");
  // The system reports the working directory with links resolved, so the place in the drive can be
  // found only by comparing it with the resolved root, not with "drive-link".
  EXPECT_EQ(PosixDos((temp.path() / "drive-link").string()).currentDirectory(), "\\ZEBL\\DATA");
  fs::current_path(temp.path());  // outside the drive
  EXPECT_EQ(PosixDos(drive.string()).currentDirectory(), "\\");
  // The checks above are EXPECTs, which go on after a failure, so this line is still reached and
  // later tests start where they should.
  fs::current_path(before);
  // With "" the whole host tree is the drive, so the starting directory is the complete working
  // directory, written in DOS form.
  EXPECT_EQ(PosixDos("").currentDirectory(), dosPathString(componentsOf(fs::canonical(before))));
}

TEST_F(PosixDosTest, ARootThatIsNoDirectoryThrows) {
  writeHostFile(temp.path() / "plain", "");
  EXPECT_THROW(PosixDos((temp.path() / "plain").string()), std::system_error);
  EXPECT_THROW(PosixDos((temp.path() / "missing").string()), std::system_error);
  // EXPECT_THROW checks the type alone, so the layer is made once more to look at the error code
  // inside. That something is thrown at all was settled above.
  try {
    PosixDos((temp.path() / "plain").string());
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::not_a_directory);
  }
}

TEST_F(PosixDosTest, BadNamesGiveCodesNeverCrashes) {
  writeHostFile(data() / "AUTOPOST.MSG", "x");
  ASSERT_TRUE(dos->changeDirectory("\\ZEBL\\DATA").ok());
  // Longer than the 255 bytes that common file systems allow in one name, so the host itself
  // refuses to look it up.
  const std::string tooLong(300, 'A');
  std::string dotDots;
  // 5000 times three bytes is 15000, well over the 4096 that Linux accepts in one path. The name
  // still works because it is resolved one component at a time, and ".." at the root goes nowhere.
  for (int i = 0; i < 5000; ++i) dotDots += "..\\";
  // A NUL ends the name.
  EXPECT_EQ(readThroughDos(std::string("AUTOPOST.MSG\0JUNK", 17)), "x");
  EXPECT_EQ(errorOf(dos->openFile(tooLong)), 3);
  EXPECT_EQ(errorOf(dos->createFile(tooLong)), 3);
  EXPECT_EQ(errorOf(dos->openFile(tooLong + "\\X")), 3);
  EXPECT_EQ(errorOf(dos->changeDirectory(tooLong)), 3);
  EXPECT_EQ(errorOf(dos->renameFile("AUTOPOST.MSG", tooLong)), 3);
  EXPECT_EQ(errorOf(dos->openFile(dotDots + "ZEBL\\DATA\\AUTOPOST.MSG")), std::nullopt);
  // Wildcards mean something to searches alone: both patterns would match AUTOPOST.MSG, but an
  // open takes them as plain names and finds no such file.
  EXPECT_EQ(errorOf(dos->openFile("*.MSG")), 2);
  EXPECT_EQ(errorOf(dos->openFile("AUTO?OST.MSG")), 2);
  EXPECT_EQ(errorOf(dos->openFile("NONE\\AUTOPOST.MSG")), 3);
  EXPECT_EQ(errorOf(dos->openFile("AUTOPOST.MSG\\X")), 3);  // a file on the way
  EXPECT_EQ(errorOf(dos->createFile("NONE\\NEW.MSG")), 3);
  EXPECT_EQ(errorOf(dos->openFile("")), 5);  // names the current directory
  FindBuffer buffer;
  dos->setDiskTransferArea(&buffer);
  // A wildcard is honoured in the last component only; on the way there "*" is a directory name
  // that does not exist.
  EXPECT_EQ(errorOf(dos->findFirst("*\\*.*", 0)), 3);
  // As the pattern itself the overlong name gives 2, no match, whereas on the way to one it gives
  // 3, no such path.
  EXPECT_EQ(errorOf(dos->findFirst(tooLong, 0)), 2);
  EXPECT_EQ(errorOf(dos->findFirst(tooLong + "\\*.*", 0)), 3);
  EXPECT_EQ(errorOf(dos->findFirst("", 0)), 2);
  // The NUL comes first, so the name ends before "*.*" and counts as empty. The length of 4 is
  // spelled out because a plain literal would stop at the NUL.
  EXPECT_EQ(errorOf(dos->findFirst(std::string("\0*.*", 4), 0)), 2);
  EXPECT_TRUE(dos->findFirst(dotDots + "ZEBL\\DATA\\*.*", 0).ok());
  EXPECT_EQ(readHostFile(data() / "AUTOPOST.MSG"), "x");
}

TEST_F(PosixDosTest, PatternsEndingInADirectoryOrADriveGiveACode) {
  writeHostFile(data() / "AUTOPOST.MSG", "x");
  ASSERT_TRUE(dos->changeDirectory("\\ZEBL\\DATA").ok());
  FindBuffer buffer;
  dos->setDiskTransferArea(&buffer);
  // A trailing backslash leaves no pattern to match, which gives 2 if the directory exists and 3
  // if it does not.
  EXPECT_EQ(errorOf(dos->findFirst("\\ZEBL\\DATA\\", 0)), 2);
  EXPECT_EQ(errorOf(dos->findFirst("C:", 0)), 2);
  EXPECT_EQ(errorOf(dos->findFirst("\\NONE\\", 0)), 3);
  EXPECT_EQ(errorOf(dos->findFirst("..", 0)), 2);
  // As the caller completes them.
  ASSERT_TRUE(dos->findFirst("\\ZEBL\\DATA\\*.*", 0).ok());
  EXPECT_EQ(buffer.name, "AUTOPOST.MSG");
  ASSERT_TRUE(dos->findFirst("C:*.*", 0).ok());
  EXPECT_EQ(buffer.name, "AUTOPOST.MSG");
  // Without a transfer area there is nothing to fill.
  dos->setDiskTransferArea(nullptr);
  // Code 0 here is a failure whose number is 0; a success would compare as nullopt.
  EXPECT_EQ(errorOf(dos->findFirst("*.*", 0)), 0);
  EXPECT_EQ(errorOf(dos->findNext()), 0);
}

TEST_F(PosixDosTest, SearchSeesEntriesGoneOrAddedAfterFindFirst) {
  for (const char* name : {"A.MSG", "B.MSG", "C.MSG"}) writeHostFile(data() / name, name);
  FindBuffer buffer;
  dos->setDiskTransferArea(&buffer);
  ASSERT_TRUE(dos->findFirst("\\ZEBL\\DATA\\*.MSG", 0).ok());
  EXPECT_EQ(buffer.name, "A.MSG");
  // Deleting as the search goes, as the multi-file delete does.
  ASSERT_TRUE(dos->deleteFile("\\ZEBL\\DATA\\A.MSG").ok());
  // Removed behind the layer's back after the search began. findNext has to notice that the entry
  // is gone and go on to C.MSG, not fail or report a stale name.
  fs::remove(data() / "B.MSG");
  ASSERT_TRUE(dos->findNext().ok());
  EXPECT_EQ(buffer.name, "C.MSG");
  // Each file holds its own name, so "C.MSG" is five bytes long.
  EXPECT_EQ(buffer.size, 5u);
  EXPECT_EQ(errorOf(dos->findNext()), 18);
}

// ---- Staying inside the drive -------------------------------------------------------

class EscapeTest : public PosixDosTest {
 protected:
  void SetUp() override {
    outside = temp.path() / "outside";
    fs::create_directory(outside);
    writeHostFile(outside / "SECRET.MSG", "secret");
    // A relative link starts from the directory that holds it: from ZEBL, one ".." is the drive
    // and the second is its parent, where "outside" lies.
    fs::create_directory_symlink("../../outside", drive / "ZEBL" / "UP");
    fs::create_directory_symlink(outside, drive / "ZEBL" / "ABS");
    fs::create_directory_symlink("/", drive / "ZEBL" / "SLASH");
    // Goes down into DATA and back up three times: to ZEBL, to the drive, and then one step above
    // the root. The climb has to be checked at each step, not judged by how the link begins.
    fs::create_directory_symlink("DATA/../../..", drive / "ZEBL" / "DOTS");
    // A link to itself has no end, so resolving it must stop by a limit on the links followed.
    fs::create_directory_symlink("LOOP", drive / "ZEBL" / "LOOP");
    // A sibling whose name begins with the drive's own: outside all the same,
    // not the drive's own "2", where a match of the name's prefix would land.
    fs::create_directory(temp.path() / "drive2");
    writeHostFile(temp.path() / "drive2" / "SECRET.MSG", "secret");
    fs::create_directory(drive / "2");
    writeHostFile(drive / "2" / "SECRET.MSG", "inside");
    fs::create_directory_symlink(fs::canonical(temp.path()) / "drive2", drive / "ZEBL" / "SIB");
    ASSERT_TRUE(dos->changeDirectory("\\ZEBL").ok());
  }

  fs::path outside;
};

TEST_F(EscapeTest, NoNameReachesOutside) {
  FindBuffer buffer;
  dos->setDiskTransferArea(&buffer);
  for (const std::string link : {"UP", "ABS", "DOTS", "LOOP", "SLASH\\tmp", "SIB"}) {
    const std::string secret = link + "\\SECRET.MSG";
    EXPECT_EQ(errorOf(dos->openFile(secret)), 3) << link;
    EXPECT_EQ(errorOf(dos->createFile(link + "\\NEW.MSG")), 3) << link;
    EXPECT_EQ(errorOf(dos->deleteFile(secret)), 3) << link;
    EXPECT_EQ(errorOf(dos->renameFile(secret, "GOT.MSG")), 3) << link;
    // The source X does not exist, so code 2 for it comes before the target's directory would give
    // 3. No file is moved either way.
    EXPECT_EQ(errorOf(dos->renameFile("X", link + "\\X")), 2) << link;
    EXPECT_EQ(errorOf(dos->findFirst(link + "\\*.*", 0)), 3) << link;
    EXPECT_EQ(errorOf(dos->changeDirectory(link)), 3) << link;
    EXPECT_EQ(dos->currentDirectory(), "\\ZEBL");
  }
  // .. at the root stays at the root.
  EXPECT_EQ(errorOf(dos->openFile("..\\..\\..\\outside\\SECRET.MSG")), 3);
  // ".." stops at the drive's root, so "outside" is looked for inside the drive, where there is no
  // such directory.
  EXPECT_EQ(errorOf(dos->createFile("\\..\\..\\outside\\NEW.MSG")), 3);
  EXPECT_EQ(readHostFile(outside / "SECRET.MSG"), "secret");
  // Exactly one entry, SECRET.MSG itself: no NEW.MSG was made and nothing was moved in or out.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(drive / "ZEBL" / "GOT.MSG"));
  EXPECT_EQ(readHostFile(temp.path() / "drive2" / "SECRET.MSG"), "secret");
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path() / "drive2"), fs::directory_iterator()),
            1);
}

TEST_F(PosixDosTest, LinksThatStayInsideAreFollowed) {
  writeHostFile(data() / "AUTOPOST.MSG", "x");
  fs::create_directory_symlink("ZEBL/DATA", drive / "DATALINK");
  fs::create_directory_symlink(fs::canonical(drive) / "ZEBL", drive / "ABSLINK");
  // Inside a link, ".." means the real parent: from ZEBL up to the drive, through DATALINK into
  // ZEBL/DATA, and up again to ZEBL. In a DOS name it instead takes off the last component, as the
  // end of this test shows.
  fs::create_directory_symlink("../DATALINK/..", drive / "ZEBL" / "BACK");  // is ZEBL
  // Leads back to the drive itself, so \ROOT\ROOT is the root under a longer name, and the current
  // directory keeps that longer name.
  fs::create_directory_symlink(fs::canonical(drive), drive / "ROOT");
  EXPECT_EQ(readThroughDos("\\DATALINK\\AUTOPOST.MSG"), "x");
  EXPECT_EQ(readThroughDos("\\abslink\\data\\autopost.msg"), "x");
  EXPECT_EQ(readThroughDos("\\ZEBL\\BACK\\DATA\\AUTOPOST.MSG"), "x");
  ASSERT_TRUE(dos->changeDirectory("\\ROOT\\ROOT\\ABSLINK\\DATA").ok());
  EXPECT_EQ(dos->currentDirectory(), "\\ROOT\\ROOT\\ABSLINK\\DATA");
  EXPECT_EQ(readThroughDos("AUTOPOST.MSG"), "x");
  ASSERT_TRUE(dos->changeDirectory("\\DATALINK").ok());
  EXPECT_EQ(readThroughDos("AUTOPOST.MSG"), "x");
  ASSERT_TRUE(dos->changeDirectory("\\ROOT\\ROOT\\ABSLINK\\DATA").ok());
  // .. goes back along the name, as DOS knows no links.
  ASSERT_TRUE(dos->changeDirectory("..\\..").ok());
  EXPECT_EQ(dos->currentDirectory(), "\\ROOT\\ROOT");
}

// A drive reached through a link: absolute links inside it may name it by
// the link's spelling as well as by its resolved path.
TEST_F(PosixDosTest, AbsoluteLinksNameADriveReachedThroughALinkEitherWay) {
  writeHostFile(data() / "AUTOPOST.MSG", "x");
  const fs::path via = temp.path() / "via";
  fs::create_directory_symlink(drive, via);
  fs::create_directory_symlink(via / "ZEBL" / "DATA", drive / "SPELLED");
  fs::create_directory_symlink(fs::canonical(drive) / "ZEBL" / "DATA", drive / "RESOLVED");
  fs::create_directory_symlink(via.string() + "/./ZEBL//DATA/", drive / "UNTIDY");
  // The host would follow this back into the drive, but on the way ".." steps above its root, so
  // the layer refuses it.
  fs::create_directory_symlink(via / ".." / "via" / "ZEBL", drive / "DOTDOT");
  // "vial" begins with the letters of "via" but is another directory; comparing the root's path as
  // text would take it for a part of the drive.
  fs::create_directory(temp.path() / "vial");
  fs::create_directory_symlink(temp.path() / "vial", drive / "PREFIX");

  const fs::path before = fs::current_path();
  // Two of the roots below are relative, so they are looked up from the directory that holds the
  // link "via".
  fs::current_path(temp.path());
  for (const std::string& root : {via.string(), std::string("via"), std::string("./via/")}) {
    SCOPED_TRACE(root);
    dos.emplace(root);
    for (const char* link : {"SPELLED", "RESOLVED", "UNTIDY"}) {
      EXPECT_EQ(readThroughDos(std::string("\\") + link + "\\AUTOPOST.MSG"), "x") << link;
    }
    // Compared by whole components, and ".." leaves the drive's root.
    EXPECT_EQ(errorOf(dos->openFile("\\DOTDOT\\DATA\\AUTOPOST.MSG")), 3);
    EXPECT_EQ(errorOf(dos->createFile("\\PREFIX\\NEW.MSG")), 3);
  }
  fs::current_path(before);
  EXPECT_FALSE(fs::exists(temp.path() / "vial" / "NEW.MSG"));
}

// As the kernel's own lookups: up to 40 links are followed in one name.
TEST_F(PosixDosTest, AChainOfFortyLinksResolvesAndOneMoreDoesNot) {
  writeHostFile(data() / "AUTOPOST.MSG", "x");
  // Each link Ln leads to Ln+1 and L40 to ZEBL. A name starting at L1 therefore passes 40 links,
  // L1 to L40, and one starting at L0 passes 41.
  fs::create_directory_symlink("ZEBL", drive / "L40");
  for (int i = 39; i >= 0; --i) {
    fs::create_directory_symlink("L" + std::to_string(i + 1), drive / ("L" + std::to_string(i)));
  }
  EXPECT_EQ(readThroughDos("\\L1\\DATA\\AUTOPOST.MSG"), "x");
  EXPECT_TRUE(dos->changeDirectory("\\L1\\DATA").ok());
  EXPECT_EQ(errorOf(dos->openFile("\\L0\\DATA\\AUTOPOST.MSG")), 3);
  EXPECT_EQ(errorOf(dos->changeDirectory("\\L0\\DATA")), 3);
}

// A user for a child to become: its uid, its own group and the groups it
// belongs to besides.
struct User {
  uid_t uid;
  gid_t gid;
  // Also the complete list of extra groups the child keeps: an empty one drops those inherited
  // from root.
  std::vector<gid_t> groups;
};

// Runs `body` in a child, as `user` when one is given (which needs root).
// Its result is the child's: 0 when `body` holds, 1 when not, 2 when the
// user could not be taken, 3 when `body` throws.
template <class Body>
int inChild(const std::optional<User>& user, Body&& body) {
  return test::inForkedChild([&] {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups.
    if (user && (::setgroups(user->groups.size(), user->groups.data()) != 0 ||
                 ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0)) {
      return 2;
    }
    try {
      // A child's failed expectations would not be counted in the parent, so the body answers with
      // a bool and the parent checks the number.
      return body() ? 0 : 1;
    } catch (...) {
      return 3;
    }
  });
}

// Runs `body` in a child that is not root (as root, in one that drops to
// nobody): permission bits bind only there.
template <class Body>
int withoutRoot(Body&& body) {
  return inChild(::geteuid() == 0 ? std::optional<User>(User{65534, 65534, {}}) : std::nullopt,
                 std::forward<Body>(body));
}

TEST_F(PosixDosTest, ARootThatMayBeSearchedButNotListedServes) {
  writeHostFile(data() / "AUTOPOST.MSG", "x");
  // Lets other users pass through the temporary directory; without the search bit the child could
  // not reach the drive at all.
  fs::permissions(temp.path(), fs::perms(0711));
  for (const fs::path& directory : {drive / "ZEBL", data()}) {
    fs::permissions(directory, fs::perms(0777));
  }
  // Write and search permission without read: names can be looked up in the root, but it cannot be
  // listed. An exact name such as \ZEBL must therefore be tried directly before any search that
  // ignores case, which needs the listing.
  fs::permissions(drive, fs::perms(0311));
  const int status = withoutRoot([&] {
    // Made in the child, so that the root is opened with the child's rights; the fixture's own
    // layer opened it earlier, while it could still be listed.
    PosixDos searchOnly(drive.string());
    const auto handle = searchOnly.openFile("\\ZEBL\\DATA\\AUTOPOST.MSG");
    return handle.ok() && searchOnly.changeDirectory("\\ZEBL\\DATA").ok() &&
           searchOnly.createFile("TEMP.MSG").ok();
  });
  // Put back before the checks, because removing the temporary directory later needs to list this
  // one.
  fs::permissions(drive, fs::perms(0755));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::exists(data() / "TEMP.MSG"));
}

// ---- Ownership of the work file -----------------------------------------------------

// Restores the umask when the test ends.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, so one call both saves the old value and sets the new one.
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

// lstat looks at the entry itself, so a link would show as a link and not as its target. If the
// call fails, the expectation does too and the status returned is all zeros.
struct stat statOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

// The four numbers all differ, so a user id used as a group id, or an operator's id where the
// board's is due, shows up in the checks.
constexpr uid_t kBoardUid = 4711;
constexpr gid_t kBoardGid = 4712;
constexpr uid_t kOperatorUid = 4721;
constexpr gid_t kOperatorGid = 4722;

TEST_F(PosixDosTest, TheWorkFileTakesTheOwnerAndReadWriteBitsOfTheFileUnderReview) {
  const bool root = ::geteuid() == 0;
  // This mask alone would cut every file down to its owner's bits, 0660 to 0600, so the group and
  // other bits expected below have to be set explicitly by the layer.
  const ScopedUmask strict(077);
  struct Case {
    mode_t reviewed;
    mode_t work;
  };
  // The work mode is (reviewed & 066) | 0600. So 0400 becomes 0600, as the owner gains read and
  // write; 0777 becomes 0666, as the execute bits are dropped; and 0620 stays as it is.
  const Case cases[] = {
      {0660, 0660}, {0644, 0644}, {0604, 0604}, {0400, 0600}, {0777, 0666}, {0620, 0620},
  };
  ASSERT_TRUE(dos->changeDirectory("\\ZEBL\\DATA").ok());
  for (const Case& c : cases) {
    for (const bool existing : {false, true}) {
      // The mode appears in decimal in the trace: 0660 shows as 432.
      SCOPED_TRACE(std::to_string(c.reviewed) + (existing ? ", TEMP.MSG there" : ""));
      // Made anew: a user who is not root cannot write over the last case's 0400.
      fs::remove(data() / "AUTOPOST.MSG");
      writeHostFile(data() / "AUTOPOST.MSG", "reviewed");
      ::chmod((data() / "AUTOPOST.MSG").c_str(), c.reviewed);
      if (root) {
        ASSERT_EQ(::chown((data() / "AUTOPOST.MSG").c_str(), kBoardUid, kBoardGid), 0);
      }
      fs::remove(data() / "TEMP.MSG");
      if (existing) writeHostFile(data() / "TEMP.MSG", "stale");

      // The reviewed file has to be open when the work file is created, because the layer takes
      // owner and mode from the file most recently opened for reading and still open.
      const auto in = dos->openFile("AUTOPOST.MSG");
      ASSERT_TRUE(in.ok());
      const auto out = dos->createFile("TEMP.MSG");
      ASSERT_TRUE(out.ok());
      EXPECT_TRUE(dos->closeFile(out.value()).ok());
      EXPECT_TRUE(dos->closeFile(in.value()).ok());
      const struct stat work = statOf(data() / "TEMP.MSG");
      // 07777 cuts off the file type but keeps the set-id and sticky bits, so one of those set by
      // mistake would fail the comparison.
      EXPECT_EQ(work.st_mode & 07777, c.work);
      if (root) {
        EXPECT_EQ(work.st_uid, kBoardUid);
        EXPECT_EQ(work.st_gid, kBoardGid);
      }
    }
  }
}

// Not root: the owner stays the user's, the group is the board's when the
// user belongs to it, else the user's own; the bits are the board's anyway.
TEST_F(PosixDosTest, AnOrdinaryUserGivesTheWorkFileTheBoardsGroupWhenAMember) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a board of another user";
  fs::permissions(temp.path(), fs::perms(0711));
  for (const fs::path& directory : {drive, drive / "ZEBL", data()}) {
    fs::permissions(directory, fs::perms(0777));
  }
  writeHostFile(data() / "AUTOPOST.MSG", "reviewed");
  ::chmod((data() / "AUTOPOST.MSG").c_str(), 0664);
  ASSERT_EQ(::chown((data() / "AUTOPOST.MSG").c_str(), kBoardUid, kBoardGid), 0);
  for (const bool member : {true, false}) {
    SCOPED_TRACE(member ? "in the board's group" : "not in it");
    fs::remove(data() / "TEMP.MSG");
    User user{kOperatorUid, kOperatorGid, {}};
    // A file's owner may give it to a group only if the owner belongs to that group, so this one
    // membership decides whether the board's group can be set.
    if (member) user.groups.push_back(kBoardGid);
    const int status = inChild(user, [&] {
      ::umask(077);
      PosixDos asOperator(drive.string());
      if (!asOperator.changeDirectory("\\ZEBL\\DATA").ok()) return false;
      const auto in = asOperator.openFile("AUTOPOST.MSG");
      const auto out = asOperator.createFile("TEMP.MSG");
      return in.ok() && out.ok() && asOperator.closeFile(out.value()).ok();
    });
    ASSERT_EQ(status, 0);
    const struct stat work = statOf(data() / "TEMP.MSG");
    EXPECT_EQ(work.st_uid, kOperatorUid);
    EXPECT_EQ(work.st_gid, member ? kBoardGid : kOperatorGid);
    // The mode is the same in both rounds, although the child's umask is 077: failing to set the
    // group must not keep the bits from being set.
    EXPECT_EQ(work.st_mode & 07777, 0664U);
  }
}

// ---- Rename -------------------------------------------------------------------------

TEST_F(PosixDosTest, RenameNeverReplacesWhateverTheCase) {
  writeHostFile(data() / "AUTOPOST.MSG", "new");
  writeHostFile(data() / "backup.msg", "old");
  fs::create_directory(data() / "SUB");
  ASSERT_TRUE(dos->changeDirectory("\\ZEBL\\DATA").ok());
  // The targets cover an exact match, matches that differ in case, the source's own name, and
  // directories named directly, with a trailing backslash or through "..".
  for (const char* target : {"backup.msg", "BACKUP.MSG", "Backup.Msg", "AUTOPOST.MSG", "SUB", "sub",
                             "SUB\\", "..\\DATA"}) {
    EXPECT_EQ(errorOf(dos->renameFile("AUTOPOST.MSG", target)), 5) << target;
  }
  EXPECT_EQ(readHostFile(data() / "AUTOPOST.MSG"), "new");
  EXPECT_EQ(readHostFile(data() / "backup.msg"), "old");
  EXPECT_EQ(errorOf(dos->renameFile("AUTOPOST.MSG", "NONE\\X.MSG")), 3);
  EXPECT_EQ(errorOf(dos->renameFile("NONE\\AUTOPOST.MSG", "X.MSG")), 3);
  // The directory is matched as SUB whatever the case, while the new file name is taken as
  // written.
  ASSERT_TRUE(dos->renameFile("autopost.msg", "sub\\Moved.Msg").ok());
  EXPECT_EQ(readHostFile(data() / "SUB" / "Moved.Msg"), "new");
}

// Another program may save AUTOPOST.MSG while it is reviewed: the rename
// then moves nothing that was never read.
TEST_F(PosixDosTest, ARenameMovesOnlyTheFileThatWasReadAsItWasRead) {
  struct Case {
    const char* situation;
    void (*change)(const fs::path& data);
    std::optional<int> error;
    const char* left;   // where the name's file is afterwards
    const char* bytes;  // and what it holds
  };
  const Case cases[] = {
      {"unchanged", [](const fs::path&) {}, std::nullopt, "BACKUP.MSG", "reviewed"},
      {"saved anew by rename",
       [](const fs::path& data) {
         writeHostFile(data / "SAVE.TMP", "other");
         // The name now leads to another inode, which is how the layer can tell this file from the
         // one it read.
         fs::rename(data / "SAVE.TMP", data / "AUTOPOST.MSG");
       },
       5, "AUTOPOST.MSG", "other"},
      {"appended to",
       [](const fs::path& data) {
         // Appending keeps the same inode, so here only the size gives the change away: 14 bytes
         // against the 8 found by the seek.
         std::ofstream(data / "AUTOPOST.MSG", std::ios::app | std::ios::binary) << "+other";
       },
       5, "AUTOPOST.MSG", "reviewed+other"},
      {"saved anew in another case",
       [](const fs::path& data) {
         // The layer remembers the name in upper case, so a file that takes its place as
         // autopost.msg is still recognised as standing under the name that was read.
         fs::remove(data / "AUTOPOST.MSG");
         writeHostFile(data / "autopost.msg", "other");
       },
       5, "autopost.msg", "other"},
  };
  // A fresh AUTOPOST.MSG read as channel 1 reads it: its end found, read to
  // the end, closed.
  const auto review = [&] {
    for (const auto& entry : fs::directory_iterator(data())) fs::remove(entry.path());
    writeHostFile(data() / "AUTOPOST.MSG", "reviewed");
    const auto in = dos->openFile("AUTOPOST.MSG");
    ASSERT_TRUE(in.ok());
    // Finding the end is what sets the size that later growth is measured against, 8 for
    // "reviewed". An ASSERT that fails in here leaves this lambda, not the whole test.
    ASSERT_EQ(dos->seekFile(in.value(), 0, SeekFrom::kEnd).value(), 8U);
    ASSERT_TRUE(dos->seekFile(in.value(), 0, SeekFrom::kStart).ok());
    char buffer[16];
    ASSERT_EQ(dos->readFile(in.value(), buffer).value(), 8U);
    ASSERT_TRUE(dos->closeFile(in.value()).ok());
  };
  ASSERT_TRUE(dos->changeDirectory("\\ZEBL\\DATA").ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    review();
    // The change comes after the handle was closed, so the layer has to remember the file beyond
    // its closing.
    c.change(data());

    EXPECT_EQ(errorOf(dos->renameFile("AUTOPOST.MSG", "BACKUP.MSG")), c.error);
    // A refusal must not make the layer forget the file, or a second try would move the unread
    // records. After a success the source is simply gone, hence code 2.
    EXPECT_EQ(errorOf(dos->renameFile("AUTOPOST.MSG", "BACKUP.MSG")), c.error ? c.error : 2)
        << "asked again";
    EXPECT_EQ(readHostFile(data() / c.left), c.bytes);
    EXPECT_EQ(fs::exists(data() / "BACKUP.MSG"), !c.error);
  }
  // What takes the name after a rename is renamed freely, as is a file never read.
  review();
  ASSERT_TRUE(dos->renameFile("AUTOPOST.MSG", "BACKUP.MSG").ok());
  writeHostFile(data() / "TEMP.MSG", "kept");
  ASSERT_TRUE(dos->renameFile("TEMP.MSG", "AUTOPOST.MSG").ok());
  EXPECT_TRUE(dos->renameFile("AUTOPOST.MSG", "NEXT.MSG").ok());
}

// ---- The board lock -------------------------------------------------------------------

TEST_F(PosixDosTest, LockHeldByAnotherInstanceGivesCode5) {
  ASSERT_TRUE(dos->changeDirectory("\\ZEBL\\DATA").ok());
  ASSERT_TRUE(dos->lockCurrentDirectory().ok());
  EXPECT_TRUE(dos->lockCurrentDirectory().ok());  // already ours
  {
    PosixDos second(drive.string());
    // Reached by another spelling, yet it is the same directory; the lock goes with the directory,
    // not with the name used.
    ASSERT_TRUE(second.changeDirectory("zebl\\data").ok());
    // Both layers live in one process, so the lock has to belong to the instance; one owned by the
    // process would be granted again here.
    EXPECT_EQ(errorOf(second.lockCurrentDirectory()), 5);
    ASSERT_TRUE(second.changeDirectory("\\ZEBL").ok());
    EXPECT_TRUE(second.lockCurrentDirectory().ok());  // another directory
  }
  dos.reset();  // the lock ends with its holder
  PosixDos third(drive.string());
  ASSERT_TRUE(third.changeDirectory("\\ZEBL\\DATA").ok());
  EXPECT_TRUE(third.lockCurrentDirectory().ok());
}

// ---- Memory -----------------------------------------------------------------------------

TEST_F(PosixDosTest, MemoryFromTheAddressSpaceLimit) {
  std::uint16_t largest = 0;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &limit), 0);
  // Without a limit the answer is the largest count that fits in 16 bits. Under a finite limit
  // this part is skipped and the child below does the checking.
  if (limit.rlim_cur == RLIM_INFINITY) {
    EXPECT_TRUE(dos->resizeMemoryBlock(0xFFFF, largest).ok());
    EXPECT_EQ(largest, 0xFFFF);
  }
  // A finite limit 256 KiB above what the process uses and the host keeps.
  const int status = test::inForkedChild([&] {
    // The first field is the size of the whole address space in pages, the same quantity that
    // RLIMIT_AS limits.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    const std::uint64_t used = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // 8u << 20 is the same amount as kHostReserveBytes, so what is left for the caller is 256 KiB,
    // or 262144 / 16 = 16384 paragraphs.
    const rlimit tight{used + (8u << 20) + (256u << 10), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &tight) != 0) return 1;
    std::uint16_t most = 0;
    // 0xFFFF paragraphs are 1048560 bytes, about four times what is left, so the call fails with
    // code 8 and reports the most that would fit.
    const DosStatus tooMuch = dos->resizeMemoryBlock(0xFFFF, most);
    if (tooMuch.ok() || tooMuch.error() != 8) return 2;
    // 256 KiB is 16384 paragraphs, give or take what the process grew by.
    if (most < 12000 || most > 16384) return 3;
    std::uint16_t again = 0;
    // The 100 paragraphs less, 1600 bytes, allow for a little growth of the process between the
    // two calls.
    if (!dos->resizeMemoryBlock(static_cast<std::uint16_t>(most - 100), again).ok()) return 4;
    // No room at all.
    const rlimit none{used / 2, RLIM_INFINITY};
    // The limit may be set below what is already in use; memory held stays valid. The room left
    // must then come out as 0 and not wrap round to a huge number.
    if (::setrlimit(RLIMIT_AS, &none) != 0) return 5;
    if (dos->resizeMemoryBlock(1, most).error() != 8 || most != 0) return 6;
    return 0;
  });
  // Any other number tells which step in the child failed.
  EXPECT_EQ(status, 0);
}

TEST_F(PosixDosTest, VersionIs330) {
  EXPECT_EQ(dos->version().major, 3);
  // DOS counts the minor version in hundredths, so 3.30 has the minor number 30, not 3.
  EXPECT_EQ(dos->version().minor, 30);
}

}  // namespace
}  // namespace autopost::host
