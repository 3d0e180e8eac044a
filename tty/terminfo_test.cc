#include "tty/terminfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "testing/scoped_temp_dir.h"

namespace autopost::tty {
namespace {

TEST(Terminfo, ExpandsCapabilitiesWithoutTheirPadding) {
  Capabilities caps;
  caps.cursorAddress = "\x1b[%i%p1%d;%p2%dH$<5>";
  EXPECT_EQ(moveTo(caps, 3, 4), "\x1b[3;4H");
  EXPECT_EQ(expand("\x1b[K$<3>"), "\x1b[K");
}

TEST(Terminfo, LoadsTheEntryOfANamedTerminal) {
  const std::optional<Capabilities> xterm = loadCapabilitiesFor("xterm-256color");
  ASSERT_TRUE(xterm);
  EXPECT_EQ(moveTo(*xterm, 5, 10), "\x1b[5;10H");
  EXPECT_EQ(scrollRegion(*xterm, 1, 24), "\x1b[1;24r");
  EXPECT_EQ(expand(xterm->clearToLineEnd), "\x1b[K");

  // Each name its own entry, TERM notwithstanding: tmux's sgr0 also shifts in.
  const std::optional<Capabilities> tmux = loadCapabilitiesFor("tmux-256color");
  ASSERT_TRUE(tmux);
  EXPECT_EQ(expand(tmux->exitAttributes), "\x1b[m\x0f");

  EXPECT_FALSE(loadCapabilitiesFor("no-such-terminal-entry"));
  EXPECT_FALSE(loadCapabilitiesFor(""));
}

// An entry without clear: the screen is cleared by going home, then erasing
// to the end of the screen (the other order would leave the rows above the
// cursor standing).
TEST(Terminfo, WithoutClearTheScreenIsClearedByHomeThenEraseToTheEnd) {
  test::ScopedTempDir database;
  test::writeHostFile(database.path() / "noclear.src",
                      "pins-noclear|a terminal without clear,\n"
                      "\tcup=\\E[%i%p1%d;%p2%dH, home=\\E[H, ed=\\E[J, el=\\E[K,\n");
  const std::string tic = "tic -x -o " + database.path().string() + " " +
                          (database.path() / "noclear.src").string() + " 2>/dev/null";
  if (std::system(tic.c_str()) != 0) GTEST_SKIP() << "tic cannot compile an entry here";

  const char* previous = std::getenv("TERMINFO");
  const std::string kept = previous != nullptr ? previous : "";
  ::setenv("TERMINFO", database.path().c_str(), 1);
  const std::optional<Capabilities> caps = loadCapabilitiesFor("pins-noclear");
  if (previous != nullptr) {
    ::setenv("TERMINFO", kept.c_str(), 1);
  } else {
    ::unsetenv("TERMINFO");
  }
  ASSERT_TRUE(caps);
  EXPECT_EQ(expand(caps->clearScreen), "\x1b[H\x1b[J");
}

}  // namespace
}  // namespace autopost::tty
