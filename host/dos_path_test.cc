/*
 * Checks that a DOS name and a current directory resolve to components from the root, and that
 * components turn back into a path. The table feeds accepted names through parseDosName and
 * compares both the components and the directory flag; separate tests cover refused drives and a
 * very long climb past the root. Nothing here touches a file system, so the results depend on the
 * strings alone.
 */
#include "host/dos_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace autopost::host {
namespace {

using Components = std::vector<std::string>;

TEST(ParseDosName, Table) {
  const Components current = {"ZEBL", "DATA"};
  struct Row {
    std::string name;
    Components components;
    bool namesDirectory;
  };
  // The two names holding a NUL are built with an explicit length, since a plain literal would
  // stop at it. "AB\0\CD" is cut to "AB" before splitting, and "\0D:" becomes empty before the
  // drive check, so its D: is not refused.
  const Row rows[] = {
      {"AUTOPOST.MSG", {"ZEBL", "DATA", "AUTOPOST.MSG"}, false},
      {"\\ZEBL\\DATA", {"ZEBL", "DATA"}, false},
      {"/ZEBL/DATA/X", {"ZEBL", "DATA", "X"}, false},
      {"\\ZEBL/DATA\\X", {"ZEBL", "DATA", "X"}, false},
      {"C:\\ZEBL", {"ZEBL"}, false},
      {"c:X", {"ZEBL", "DATA", "X"}, false},
      {"..", {"ZEBL"}, true},
      {"..\\..\\..\\..", {}, true},
      {"\\..\\ZEBL", {"ZEBL"}, false},
      {"..\\BACKUP.MSG", {"ZEBL", "BACKUP.MSG"}, false},
      {".\\X", {"ZEBL", "DATA", "X"}, false},
      {"X\\.", {"ZEBL", "DATA", "X"}, true},
      {"X\\", {"ZEBL", "DATA", "X"}, true},
      {"\\\\ZEBL\\\\\\DATA", {"ZEBL", "DATA"}, false},
      {"\\", {}, true},
      {"", {"ZEBL", "DATA"}, true},
      {"C:", {"ZEBL", "DATA"}, true},
      {std::string("AB\0\\CD", 6), {"ZEBL", "DATA", "AB"}, false},
      {std::string("\0D:", 3), {"ZEBL", "DATA"}, true},
      {"...", {"ZEBL", "DATA", "..."}, false},
      {"AB:C", {"ZEBL", "DATA", "AB:C"}, false},
  };
  for (const Row& row : rows) {
    const auto parsed = parseDosName(row.name, current);
    ASSERT_TRUE(parsed.ok()) << row.name;
    EXPECT_EQ(parsed.value().components, row.components) << row.name;
    EXPECT_EQ(parsed.value().namesDirectory, row.namesDirectory) << row.name;
  }
}

TEST(ParseDosName, OtherDrivesAreInvalid) {
  // The character before the colon need not be a letter: "1:X" fails just as "D:" does.
  for (const char* name : {"D:\\ZEBL", "d:X", "A:", "Z:\\", "a:b", "1:X"}) {
    const auto parsed = parseDosName(name, {});
    ASSERT_FALSE(parsed.ok()) << name;
    EXPECT_EQ(parsed.error(), 15) << name;
  }
}

TEST(ParseDosName, LongDotDotChainStaysAtTheRoot) {
  std::string name;
  // The first two parts pop B and A; the other 99,998 find an empty list and leave it so.
  for (int i = 0; i < 100000; ++i) name += "..\\";
  name += "X";
  const auto parsed = parseDosName(name, {"A", "B"});
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value().components, Components{"X"});
}

TEST(DosPathString, RootAndNested) {
  EXPECT_EQ(dosPathString({}), "\\");
  EXPECT_EQ(dosPathString({"ZEBL", "DATA"}), "\\ZEBL\\DATA");
}

}  // namespace
}  // namespace autopost::host
