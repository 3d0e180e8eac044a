#include "host/wildcard.h"

#include <gtest/gtest.h>

namespace autopost::host {
namespace {

TEST(MatchesDosPattern, Table) {
  struct Row {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Row rows[] = {
      // *.* is every name, with or without a dot.
      {"*.*", "AUTOPOST.MSG", true},
      {"*.*", "README", true},
      {"*.*", "archive.tar.gz", true},
      {"*.*", "TRAIL.", true},
      // * alone: base only, so names without an extension.
      {"*", "README", true},
      {"*", "AUTOPOST.MSG", false},
      {"*", "TRAIL.", true},
      // An extension pattern.
      {"*.MSG", "BACKUP.MSG", true},
      {"*.MSG", "backup.msg", true},
      {"*.MSG", "BACKUP.MSGX", false},
      {"*.MSG", "BACKUP", false},
      {"*.MSG", "OLD.MSG.BAK", false},
      {"*.BAK", "OLD.MSG.BAK", true},
      // ? is one character, or none at the end of its field.
      {"?.MSG", "A.MSG", true},
      {"?.MSG", "AB.MSG", false},
      {"A?.MSG", "A.MSG", true},
      {"A?.MSG", "AB.MSG", true},
      {"?A.MSG", "A.MSG", false},
      {"TEMP.M?G", "TEMP.MSG", true},
      {"TEMP.M??", "TEMP.M", true},
      {"????????.???", "AUTOPOST.MSG", true},
      {"???????.???", "AUTOPOST.MSG", false},
      // What follows * in a field is ignored: A*B is A*.
      {"A*B", "AXYZ", true},
      {"A*B", "AB", true},
      {"A*B", "XB", false},
      {"A*B", "AXB.MSG", false},
      {"A*B.*", "AXB.MSG", true},
      {"A*.M*X", "AUTOPOST.MSG", true},
      // Plain names compare ignoring ASCII case only.
      {"AUTOPOST.MSG", "autopost.msg", true},
      {"AUTOPOST.MSG", "AUTOPOST.MS", false},
      {"AUTOPOST.MSG", "AUTOPOSTX.MSG", false},
      {"\xC9T\xC9.MSG", "\xE9T\xE9.MSG", false},
      // Odd patterns.
      {"", "A", false},
      {"", "", true},
      {".", "A", false},
      {".*", ".profile", true},
      {"*.", "README", true},
      {"*.", "A.B", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(matchesDosPattern(row.name, row.pattern), row.matches)
        << "pattern \"" << row.pattern << "\", name \"" << row.name << "\"";
  }
}

}  // namespace
}  // namespace autopost::host
