/*
 * Checks how a Screen tracks what still has to be redrawn: a changed flag for each row and a count
 * of window scrolls. The fixture starts from a drawn 80-column screen, so a test sees just the
 * flags its own calls raise. Tests write marks into column 1, scroll or clear, then compare cells,
 * flags and the count; markDrawn() resets flags and count midway where earlier changes would blur
 * the result.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

namespace autopost {
namespace {

class ScreenTest : public ::testing::Test {
 protected:
  ScreenTest() { screen.markDrawn(); }

  // Row `row` holds the byte `mark` in column 1.
  void mark(int row, char mark) {
    screen.setCell(row, 1, Cell{static_cast<std::uint8_t>(mark), kNormalAttribute});
  }
  // Bit numbers are one less than row numbers: a change in row 3 shows as bit 2, and row 25 as bit
  // 24.
  std::bitset<kScreenRows> changed() const {
    std::bitset<kScreenRows> rows;
    for (int row = 1; row <= kScreenRows; ++row)
      rows[static_cast<std::size_t>(row - 1)] = screen.rowChanged(row);
    return rows;
  }

  Screen screen{80};
};

TEST_F(ScreenTest, StartsBlankWithEverythingToDraw) {
  Screen fresh(40);
  EXPECT_EQ(fresh.width(), 40);
  for (int row = 1; row <= kScreenRows; ++row) {
    EXPECT_TRUE(fresh.rowChanged(row)) << row;
    EXPECT_EQ(fresh.at(row, 40), (Cell{' ', 7})) << row;
  }
  EXPECT_FALSE(fresh.cursorVisible());
}

// The tests are built with the REQUIRES checks on, whatever the build type:
// a cell past the screen's edge stops the program instead of reading beyond.
TEST(ScreenDeathTest, ACellPastTheEdgeStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Screen screen(40);
  EXPECT_DEATH(static_cast<void>(screen.at(1, 41)), "column");
  EXPECT_DEATH(static_cast<void>(screen.at(kScreenRows + 1, 1)), "row");
}

TEST_F(ScreenTest, SetCellFlagsOnlyItsRow) {
  mark(3, 'a');
  mark(25, 'z');
  EXPECT_EQ(changed(), std::bitset<kScreenRows>{}.set(2).set(24));
  EXPECT_EQ(screen.at(3, 1).character, 'a');
  screen.markDrawn();
  EXPECT_EQ(changed().count(), 0u);
  EXPECT_EQ(screen.windowScrolls(), 0);
}

TEST_F(ScreenTest, ScrollMovesRowsAndTheirFlags) {
  for (int row = 1; row <= kWindowRows; ++row) mark(row, static_cast<char>('A' + row - 1));
  mark(25, '!');
  screen.markDrawn();
  mark(5, 'e');  // row 5 changed: after the scroll it is row 4

  screen.scrollWindow();

  EXPECT_EQ(screen.at(1, 1).character, 'B');
  EXPECT_EQ(screen.at(4, 1).character, 'e');
  // Row 24 was marked 'A' + 23 = 'X', and the scroll lifts it by one.
  EXPECT_EQ(screen.at(23, 1).character, 'X');
  EXPECT_EQ(screen.at(24, 1), (Cell{' ', 7}));
  EXPECT_EQ(screen.at(25, 1).character, '!');  // row 25 never scrolls
  // Bit 3 is row 5's flag, carried up to row 4; bit 23 is the new blank row 24. Rows that merely
  // moved stay unflagged, as the scroll count accounts for them.
  EXPECT_EQ(changed(), std::bitset<kScreenRows>{}.set(3).set(23));
  EXPECT_EQ(screen.windowScrolls(), 1);
}

TEST_F(ScreenTest, ScrollKeepsRowTwentyFiveFlag) {
  mark(25, '!');
  screen.scrollWindow();
  EXPECT_TRUE(screen.rowChanged(25));
  screen.markDrawn();
  screen.scrollWindow();
  EXPECT_FALSE(screen.rowChanged(25));
  // The first scroll flagged row 24; without markDrawn() that flag would have moved up to here.
  EXPECT_FALSE(screen.rowChanged(23));
}

TEST_F(ScreenTest, AWindowOfScrollsFlagsEveryWindowRow) {
  for (int i = 0; i < 100; ++i) screen.scrollWindow();
  // The count stops at the window's height, since by then no earlier row is left in it.
  EXPECT_EQ(screen.windowScrolls(), 24);
  EXPECT_EQ(changed(), std::bitset<kScreenRows>{}.set().reset(24));
}

TEST_F(ScreenTest, ClearBlanksAllRowsAndFlagsThemWithoutMovingTheCursor) {
  mark(25, '!');
  screen.setCursor(7, 9);
  screen.markDrawn();
  // Makes the scroll count 1, so the zero expected below must come from clear().
  screen.scrollWindow();
  screen.clear();
  EXPECT_EQ(screen.at(25, 1), (Cell{' ', 7}));
  EXPECT_EQ(changed().count(), 25u);
  EXPECT_EQ(screen.windowScrolls(), 0);
  EXPECT_EQ(screen.cursorRow(), 7);
  EXPECT_EQ(screen.cursorColumn(), 9);
}

}  // namespace
}  // namespace autopost
