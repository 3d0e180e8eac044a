#include "tty/terminfo.h"

#include <gtest/gtest.h>

#include <optional>

namespace autopost::host {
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

}  // namespace
}  // namespace autopost::host
