#include "tty/screen_renderer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/model_terminal.h"

namespace autopost::tty {
namespace {

// The ECMA-48 strings of a plain xterm-like entry.
Capabilities ansi() {
  Capabilities caps;
  caps.cursorAddress = "\x1b[%i%p1%d;%p2%dH";
  caps.changeScrollRegion = "\x1b[%i%p1%d;%p2%dr";
  caps.clearToLineEnd = "\x1b[K";
  caps.clearScreen = "\x1b[H\x1b[2J";
  caps.cursorInvisible = "\x1b[?25l";
  caps.cursorNormal = "\x1b[?25h";
  caps.exitAttributes = "\x1b[m";
  return caps;
}

void put(Screen& screen, int row, int column, std::string_view text) {
  for (char c : text) screen.setCell(row, column++, Cell{static_cast<std::uint8_t>(c)});
}

class ScreenRendererTest : public ::testing::Test {
 protected:
  Screen screen{80};
  ScreenRenderer renderer{ansi(), 25, 80, true};
};

TEST_F(ScreenRendererTest, SendsOnlyTheChangedCells) {
  renderer.markCleared();
  put(screen, 2, 3, "Hi");
  screen.setCursor(5, 7);
  EXPECT_EQ(renderer.render(screen), "\x1b[2;3HHi\x1b[5;7H");
  EXPECT_FALSE(screen.rowChanged(2));  // marked drawn

  put(screen, 2, 4, "o");
  EXPECT_EQ(renderer.render(screen), "\x1b[2;4Ho\x1b[5;7H");

  // Nothing changed: nothing sent.
  EXPECT_EQ(renderer.render(screen), "");
  // Byte 0 and a blank look the same: no redraw either.
  put(screen, 2, 10, " ");
  screen.setCell(2, 11, Cell{0});
  EXPECT_EQ(renderer.render(screen), "");

  // A row that becomes shorter ends with an erase.
  put(screen, 2, 4, " ");
  EXPECT_EQ(renderer.render(screen), "\x1b[2;4H\x1b[K\x1b[5;7H");

  // Only the cursor moved.
  screen.setCursor(1, 1);
  EXPECT_EQ(renderer.render(screen), "\x1b[1;1H");
}

// The echo of a typed key: the cursor already stands where the key goes, so
// only the key is sent; after a glyph that may be drawn wide, or at the last
// column, the cursor is placed again.
TEST_F(ScreenRendererTest, LeavesOutMovesToWhereTheCursorAlreadyStands) {
  renderer.markCleared();
  put(screen, 10, 1, "Prompt?  ");
  screen.setCursor(10, 10);
  // The prompt's trailing blanks bring the cursor behind them: shorter than
  // an address. Farther off, the address is shorter.
  EXPECT_EQ(renderer.render(screen), "\x1b[10;1HPrompt?  ");
  screen.setCursor(10, 14);
  EXPECT_EQ(renderer.render(screen), "\x1b[10;14H");
  screen.setCursor(10, 10);
  EXPECT_EQ(renderer.render(screen), "\x1b[10;10H");

  put(screen, 10, 10, "y");
  screen.setCursor(10, 11);
  EXPECT_EQ(renderer.render(screen), "y");

  put(screen, 10, 10, " ");  // erased again
  screen.setCursor(10, 10);
  EXPECT_EQ(renderer.render(screen), "\x1b[10;10H\x1b[K");

  screen.setCell(10, 10, Cell{176});  // a multi-byte glyph
  screen.setCursor(10, 11);
  EXPECT_EQ(renderer.render(screen), "\xe2\x96\x91\x1b[10;11H");

  put(screen, 11, 80, "z");  // the last column: a wrap may be pending
  screen.setCursor(12, 1);
  EXPECT_EQ(renderer.render(screen), "\x1b[11;80Hz\x1b[12;1H");
}

TEST_F(ScreenRendererTest, CursorVisibilityFollowsTheScreen) {
  renderer.markCleared();
  screen.setCursorVisible(true);
  EXPECT_EQ(renderer.render(screen), "\x1b[?25h");
  screen.setCursorVisible(false);
  EXPECT_EQ(renderer.render(screen), "\x1b[?25l");
}

TEST_F(ScreenRendererTest, AFullRedrawClearsAndDrawsInTheDefaultColours) {
  put(screen, 1, 1, "top");
  screen.setCursor(3, 2);
  // The clear leaves the cursor home, where the first row starts.
  EXPECT_EQ(renderer.render(screen), "\x1b[m\x1b[H\x1b[2Jtop\x1b[3;2H\x1b[?25l");

  renderer.invalidate();  // a resume: the terminal shows something else now
  EXPECT_EQ(renderer.render(screen), "\x1b[m\x1b[H\x1b[2Jtop\x1b[3;2H\x1b[?25l");
}

// The rightmost text of a row decides how far it is drawn: a row whose only
// character stands in column 1 (or in the last) is still drawn, on a fresh
// screen and over a known one.
TEST_F(ScreenRendererTest, ARowWithItsOnlyCharacterAtAnEdgeIsDrawn) {
  const test::TerminalVocabulary vocabulary(ansi());
  test::ModelTerminal terminal(vocabulary, 25, 80, true);
  put(screen, 5, 1, "X");
  put(screen, 6, 80, "Y");
  terminal.feed(renderer.render(screen));
  EXPECT_EQ(terminal.differenceFrom(screen), "");

  put(screen, 7, 1, "Z");
  const std::string bytes = renderer.render(screen);
  EXPECT_EQ(bytes, "\x1b[7;1HZ\x1b[1;1H");
  terminal.feed(bytes);
  put(screen, 5, 1, " ");
  put(screen, 8, 1, "W");
  terminal.feed(renderer.render(screen));
  EXPECT_EQ(terminal.differenceFrom(screen), "");
}

TEST_F(ScreenRendererTest, AWindowScrollIsSentAsAScroll) {
  renderer.markCleared();
  for (int r = 1; r <= kWindowRows; ++r) put(screen, r, 1, "row " + std::to_string(r));
  renderer.render(screen);

  screen.scrollWindow();
  screen.scrollWindow();
  put(screen, 24, 1, "new");
  screen.setCursor(24, 4);
  // Row 25 is blank, so the whole terminal scrolls: the region made the
  // whole terminal once, two line feeds at its last row.
  EXPECT_EQ(renderer.render(screen),
            "\x1b[1;25r\x1b[25;1H\n\n"
            "\x1b[24;1Hnew");  // the cursor already stands after "new"

  // From then on a line feed reaches the last row, and the next starts
  // below the row just drawn with a line end.
  screen.scrollWindow();
  put(screen, 24, 1, "two");
  put(screen, 25, 1, "25");
  screen.setCursor(25, 3);
  EXPECT_EQ(renderer.render(screen), "\n\n\x1b[24;1Htwo\r\n25");

  // Row 25 holds text now: the window scrolls in a region that spares it.
  screen.scrollWindow();
  EXPECT_EQ(renderer.render(screen), "\x1b[1;24r\x1b[24;1H\n\x1b[1;25r\x1b[25;3H");
}

// Rows below a terminal's row 25 that were never cleared may hold anything:
// a scroll of the whole terminal would bring that up into the window.
TEST(ScreenRenderer, ATallerTerminalNotClearedScrollsInARegion) {
  Capabilities caps = ansi();
  caps.clearScreen.clear();
  Screen screen(80);
  ScreenRenderer renderer(caps, 30, 80, true);
  put(screen, 24, 1, "last");
  renderer.render(screen);
  screen.scrollWindow();
  const std::string out = renderer.render(screen);
  EXPECT_TRUE(out.starts_with("\x1b[1;24r\x1b[24;1H\n")) << out;
}

// Whatever ran while the program was suspended may have left a scroll
// region behind: until the renderer sets one itself, a line feed could
// scroll it, so rows are reached by address.
TEST(ScreenRenderer, AfterAResumeRowsAreAddressedUntilTheRegionIsSet) {
  Screen screen(80);
  ScreenRenderer renderer(ansi(), 25, 80, true);
  const test::TerminalVocabulary vocabulary(ansi());
  test::ModelTerminal terminal(vocabulary, 25, 80, true);
  for (int r = 1; r <= kWindowRows; ++r) put(screen, r, 1, "row " + std::to_string(r));
  terminal.feed(renderer.render(screen));
  terminal.feed("\x1b[3;6r");  // another program's region
  renderer.invalidate();
  screen.setCursor(24, 1);
  terminal.feed(renderer.render(screen));
  EXPECT_EQ(terminal.differenceFrom(screen), "");
}

// The cursor a few columns to the right of the last glyph: blanks bring it
// there only where the screen holds blanks; over text, an address.
TEST(ScreenRenderer, BlanksMoveTheCursorOnlyOverBlanks) {
  Screen screen(80);
  ScreenRenderer renderer(ansi(), 25, 80, true);
  const test::TerminalVocabulary vocabulary(ansi());
  test::ModelTerminal terminal(vocabulary, 25, 80, true);
  put(screen, 3, 1, "ab cd");
  screen.setCursor(3, 3);
  terminal.feed(renderer.render(screen));
  screen.setCell(3, 1, Cell{'x'});
  screen.setCursor(3, 4);  // from column 2, over "b" and a blank
  terminal.feed(renderer.render(screen));
  EXPECT_EQ(terminal.differenceFrom(screen), "");
}

TEST(ScreenRenderer, OnA24RowTerminalRow25IsNotDrawn) {
  Screen screen(80);
  ScreenRenderer renderer(ansi(), 24, 80, true);
  renderer.markCleared();
  put(screen, 24, 1, "last");
  put(screen, 25, 1, "hidden");
  screen.setCursor(25, 9);
  const std::string out = renderer.render(screen);
  EXPECT_EQ(out, "\x1b[24;1Hlast\x1b[24;9H");  // the cursor clamped to the last row

  // The window is the whole terminal there.
  screen.scrollWindow();
  EXPECT_EQ(renderer.render(screen), "\x1b[1;24r\x1b[24;9H\n");
  EXPECT_EQ(renderer.shownCursorRow(), 24);
}

TEST(ScreenRenderer, ClipsToANarrowTerminal) {
  Screen screen(80);
  ScreenRenderer renderer(ansi(), 30, 50, true);
  renderer.markCleared();
  put(screen, 1, 1, std::string(80, 'x'));
  screen.setCursor(1, 80);
  EXPECT_EQ(renderer.render(screen), std::string(50, 'x') + "\x1b[1;50H");
}

TEST(ScreenRenderer, WithoutAnEraseOrScrollRegionBlanksAreWrittenAndRowsRepainted) {
  Capabilities caps = ansi();
  caps.clearToLineEnd.clear();
  caps.changeScrollRegion.clear();
  Screen screen(40);
  ScreenRenderer renderer(caps, 25, 40, true);
  renderer.markCleared();
  put(screen, 1, 1, "abc");
  put(screen, 2, 1, "de");
  renderer.render(screen);
  put(screen, 1, 2, "  ");
  EXPECT_EQ(renderer.render(screen), "\x1b[1;2H  \x1b[1;1H");
  screen.scrollWindow();
  EXPECT_EQ(renderer.render(screen), "de\x1b[2;1H  \x1b[1;1H");
}

// A screen full of what a hostile record could hold: every byte value, and
// escape, CSI, OSC, DCS and bell sequences. None may reach the terminal as a
// control: the fake terminal fails on any byte it was not meant to get.
TEST(ScreenRenderer, NoRecordByteReachesTheTerminalAsAControl) {
  for (const bool utf8 : {true, false}) {
    Screen screen(80);
    for (int i = 0; i < 256; ++i) {
      screen.setCell(1 + i / 80, 1 + i % 80, Cell{static_cast<std::uint8_t>(i)});
    }
    put(screen, 5, 1,
        "\x1b]0;HACKED\x07\x1b[31mred\x1b[2J\x9b"
        "2J\x1bP1$q\x1b\\\x90q\x9c\x1b[?1049h\x0e");
    for (int c = 1; c <= 32; ++c) screen.setCell(6, c, Cell{static_cast<std::uint8_t>(0x7F + c)});
    screen.setCursor(6, 1);

    ScreenRenderer renderer(ansi(), 25, 80, utf8);
    const std::string out = renderer.render(screen);
    const test::TerminalVocabulary vocabulary(ansi());
    test::ModelTerminal terminal(vocabulary, 25, 80, utf8);
    ASSERT_NO_THROW(terminal.feed(out)) << (utf8 ? "UTF-8" : "ASCII");
    // Outside UTF-8 each cell shows the glyph's ASCII stand-in.
    EXPECT_EQ(terminal.differenceFrom(screen), "") << (utf8 ? "UTF-8" : "ASCII");
    if (!utf8) {
      for (char b : out)
        EXPECT_LT(static_cast<unsigned char>(b), 0x80) << "outside UTF-8 only ASCII is sent";
    }
  }
}

// Random writes, scrolls and clears, each followed by a flush: the terminal
// always ends up showing the screen, whatever the damage tracking says.
TEST(ScreenRenderer, KeepsARealTerminalInStepWithTheScreen) {
  struct Size {
    int rows;
    int columns;
    int width;
  } const sizes[] = {{25, 80, 80}, {24, 80, 80}, {30, 100, 80}, {25, 60, 40}, {24, 50, 80}};
  const test::TerminalVocabulary vocabulary(ansi());
  for (const Size& size : sizes) {
    std::mt19937 random(1234);
    Screen screen(size.width);
    ScreenRenderer renderer(ansi(), size.rows, size.columns, true);
    test::ModelTerminal terminal(vocabulary, size.rows, size.columns, true);
    const auto pick = [&random](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(random);
    };
    for (int step = 0; step < 300; ++step) {
      for (int n = pick(0, 3); n > 0; --n) {
        switch (pick(0, 9)) {
          case 0:
            screen.clear();
            break;
          case 1:
          case 2:
            for (int k = pick(1, 30); k > 0; --k) screen.scrollWindow();
            break;
          default: {
            const int row = pick(1, kScreenRows);
            const int column = pick(1, size.width);
            for (int k = pick(1, size.width - column + 1); k > 0; --k) {
              screen.setCell(row, column + k - 1,
                             Cell{static_cast<std::uint8_t>(pick(0, 3) == 0 ? ' ' : pick(0, 255))});
            }
          }
        }
      }
      screen.setCursor(pick(1, kScreenRows), pick(1, size.width));
      screen.setCursorVisible(pick(0, 1) == 1);
      const std::string where = "terminal " + std::to_string(size.rows) + "x" +
                                std::to_string(size.columns) + " W " +
                                std::to_string(size.width) + ", step " + std::to_string(step);
      ASSERT_NO_THROW(terminal.feed(renderer.render(screen))) << where;
      ASSERT_EQ(terminal.differenceFrom(screen), "") << where;
    }
  }
}

}  // namespace
}  // namespace autopost::tty
