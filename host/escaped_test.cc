#include "host/escaped.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/scoped_temp_dir.h"

namespace autopost::host {
namespace {

TEST(EscapeControlBytes, ControlsBecomeOctalTheRestStays) {
  struct Case {
    std::string value;
    std::string utf8;   // shown under a UTF-8 locale
    std::string bytes;  // shown under an 8-bit one
  };
  const Case cases[] = {
      {"/srv/board one", "/srv/board one", "/srv/board one"},
      {"\x1b]0;x\a", "\\033]0;x\\007", "\\033]0;x\\007"},  // a title change
      {"\x9b"
       "2J",
       "\\2332J", "\\2332J"},  // an 8-bit CSI
      {std::string("a\0b", 3), "a\\000b", "a\\000b"},
      {"\t\n\r\x7f", "\\011\\012\\015\\177", "\\011\\012\\015\\177"},
      {"\xc2\x9b"
       "2J",
       "\\302\\2332J", "\xc2\\2332J"},  // CSI as UTF-8 spells it
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xc3\x84rger", "\xc3\x84rger", "\xc3\\204rger"},  // byte 84h is IND to an 8-bit terminal
      {"\xe2\x94\x80", "\xe2\x94\x80", "\xe2\\224\\200"},
      {"\xe2\x94", "\xe2\\224", "\xe2\\224"},  // a cut character: its bytes one by one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeControlBytes(c.value, true), c.utf8) << c.utf8;
    EXPECT_EQ(escapeControlBytes(c.value, false), c.bytes) << c.bytes;
  }
}

TEST(EscapeControlBytes, TheProgramShowsABadDriveEscaped) {
  test::ScopedTempDir temp;
  const std::string err = (temp.path() / "err").string();
  const std::string command = "ZEBL_DRIVE=\"$(printf '/no\\033]0;x\\007')\" " +
                              std::string(AUTOPOST_BINARY) + " </dev/null 2>" + err;
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ostringstream text;
  text << std::ifstream(err).rdbuf();
  EXPECT_EQ(text.str(), "autopost-review: ZEBL_DRIVE: /no\\033]0;x\\007: not a directory\n");
}

}  // namespace
}  // namespace autopost::host
