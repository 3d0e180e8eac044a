/*
 * Drives a Console over test hardware and compares the cells, cursor, change flags and queued
 * tones it leaves with the rules for each byte. A table runs short output steps from a chosen
 * cursor position at widths 80 and 40, and a fixture with a labelled window repeats the scrolling
 * cases at both widths. Single tests cover clearing, damage flags, cursor visibility and bells.
 * The full tone queue needs a display of its own and a second thread, because the write under test
 * may block. A last table checks how the snow setting is read.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "testing/fake_console.h"

namespace autopost {
namespace {

using test::ConsoleWorld;

// One step of output: printText (with its fit check), writeRaw, or endLine.
struct Step {
  enum Kind { kPrint, kRaw, kEnd } kind;
  std::string text;
};
Step print(std::string text) {
  return {Step::kPrint, std::move(text)};
}
Step raw(std::string text) {
  return {Step::kRaw, std::move(text)};
}
// Stands above kOutputCases because objects at namespace scope are initialised in the order they
// are defined, and the table copies this one. Its text is never read: a kEnd step calls endLine()
// with no argument.
const Step kEndLine{Step::kEnd, ""};

struct OutputCase {
  const char* name;
  int width;
  // Set directly on the screen before the first step, so a case can begin anywhere without writing
  // a cell.
  int startRow, startColumn;
  std::vector<Step> steps;
  // Texts leave out trailing blanks, so a row that received only blanks counts as blank: the tab
  // from column 73 writes eight of them on row 1, yet that case names row 2 alone.
  std::map<int, std::string> rows;  // every row not named is blank
  int cursorRow, cursorColumn;
};

std::string x(std::size_t n) {
  return std::string(n, 'x');
}
// Appends byte by byte, so a 0 is kept where a string built from a literal would end at it. Values
// above 127 may turn negative as char; writeRaw casts them back to unsigned char.
std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (const int v : values) text += static_cast<char>(v);
  return text;
}

// Two traces at width 80. With 80 characters, 0 + 80 does not exceed 80, so they start on row 1;
// the last one wraps to row 2 and the line end moves on to row 3. "abcd\r\n" from column 76 counts
// 75 + 6 = 81, so a line end comes first, the letters land on row 2, and the two control bytes
// take the cursor to row 4.
const OutputCase kOutputCases[] = {
    {"79 characters fill one row", 80, 1, 1, {print(x(79)), kEndLine}, {{1, x(79)}}, 2, 1},
    {"80 characters leave an empty row", 80, 1, 1, {print(x(80)), kEndLine}, {{1, x(80)}}, 3, 1},
    {"81 characters start on the next row",
     80,
     1,
     1,
     {print(x(81)), kEndLine},
     {{2, x(80)}, {3, "x"}},
     4,
     1},
    {"the empty text prints nothing", 80, 1, 1, {print(""), kEndLine}, {}, 2, 1},
    {"a text that fits the rest of the row stays on it",
     80,
     1,
     76,
     {print("abcde")},
     {{1, std::string(75, ' ') + "abcde"}},
     2,
     1},
    {"the fit check counts control bytes", 80, 1, 76, {print("abcd\r\n")}, {{2, "abcd"}}, 4, 1},
    {"writeRaw makes no fit check",
     80,
     1,
     79,
     {raw("abc")},
     {{1, std::string(78, ' ') + "ab"}, {2, "c"}},
     2,
     2},
    {"tab to the next multiple of 8 plus 1", 80, 1, 1, {raw("ab\tc")}, {{1, "ab      c"}}, 1, 10},
    {"tab at column 73 ends the row", 80, 1, 73, {raw("\tz")}, {{2, "z"}}, 2, 2},
    {"tab at column 8 writes one blank",
     80,
     1,
     8,
     {raw("\tz")},
     {{1, std::string(8, ' ') + "z"}},
     1,
     10},
    {"13 then 10 leave an empty row", 80, 1, 1, {raw("a\r\nb")}, {{1, "a"}, {3, "b"}}, 3, 2},
    {"10 alone starts a new line at column 1",
     80,
     1,
     1,
     {raw("ab\ncd")},
     {{1, "ab"}, {2, "cd"}},
     2,
     3},
    {"12 inside a text clears the screen", 80, 5, 1, {raw("ab\fcd")}, {{1, "cd"}}, 1, 3},
    {"11 homes without clearing", 80, 3, 1, {raw("ab\vc")}, {{1, "c"}, {3, "ab"}}, 1, 2},
    {"bytes 0, 8, 26, 27 are characters",
     80,
     1,
     1,
     {raw(bytes({0, 8, 26, 27, 'z'}))},
     {{1, bytes({0, 8, 26, 27, 'z'})}},
     1,
     6},
    {"bytes 1 to 6, 14 to 27 and 127 to 255 are characters",
     80,
     1,
     1,
     {raw(bytes({1, 6, 14, 27, 127, 128, 255}))},
     {{1, bytes({1, 6, 14, 27, 127, 128, 255})}},
     1,
     8},
    {"7 writes no cell and does not move", 80, 1, 1, {raw("a\ab")}, {{1, "ab"}}, 1, 3},
    {"28 moves right", 80, 2, 5, {raw("\x1c")}, {}, 2, 6},
    {"28 at column W goes to the next row", 80, 2, 80, {raw("\x1c")}, {}, 3, 1},
    {"28 at column W of row 24 stays", 80, 24, 80, {raw("\x1c")}, {}, 24, 80},
    {"29 moves left", 80, 2, 5, {raw("\x1d")}, {}, 2, 4},
    {"29 at column 1 goes to column W above", 80, 2, 1, {raw("\x1d")}, {}, 1, 80},
    {"29 at row 1, column 1 stays", 80, 1, 1, {raw("\x1d")}, {}, 1, 1},
    {"30 moves up, not from row 1", 80, 1, 7, {raw("\x1f\x1f\x1e\x1e\x1e")}, {}, 1, 7},
    {"31 stops at row 24", 80, 23, 7, {raw("\x1f\x1f\x1f")}, {}, 24, 7},
    {"28 to 31 write no cell", 80, 5, 5, {raw("\x1c\x1d\x1e\x1f")}, {}, 5, 5},
    {"40 columns: 39 characters fill one row",
     40,
     1,
     1,
     {print(x(39)), kEndLine},
     {{1, x(39)}},
     2,
     1},
    {"40 columns: 40 characters leave an empty row",
     40,
     1,
     1,
     {print(x(40)), kEndLine},
     {{1, x(40)}},
     3,
     1},
    {"40 columns: 41 characters start on the next row",
     40,
     1,
     1,
     {print(x(41))},
     {{2, x(40)}, {3, "x"}},
     3,
     2},
    {"40 columns: tab at column 33 ends the row", 40, 1, 33, {raw("\tz")}, {{2, "z"}}, 2, 2},
    {"40 columns: 28 at column W of row 24 stays", 40, 24, 40, {raw("\x1c")}, {}, 24, 40},
    {"40 columns: 29 at column 1 goes to column 40 above", 40, 9, 1, {raw("\x1d")}, {}, 8, 40},
    {"40 columns: bytes 0, 8, 26 are characters",
     40,
     1,
     1,
     {raw(bytes({0, 8, 26}))},
     {{1, bytes({0, 8, 26})}},
     1,
     4},
};

TEST(ConsoleOutputTest, Rules) {
  for (const OutputCase& c : kOutputCases) {
    // A new world for each case, so no cells or cursor position carry over from the one before.
    ConsoleWorld world(c.width);
    world.console.screen().setCursor(c.startRow, c.startColumn);
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::kPrint:
          world.console.printText(step.text);
          break;
        case Step::kRaw:
          world.console.writeRaw(step.text);
          break;
        case Step::kEnd:
          world.console.endLine();
          break;
      }
    }
    // Goes through all 25 rows, so a stray write on a row the case does not name fails too.
    for (int row = 1; row <= kScreenRows; ++row) {
      const auto expected = c.rows.find(row);
      EXPECT_EQ(world.row(row), expected == c.rows.end() ? "" : expected->second)
          << c.name << ", row " << row;
    }
    EXPECT_EQ(world.screen().cursorRow(), c.cursorRow) << c.name;
    EXPECT_EQ(world.screen().cursorColumn(), c.cursorColumn) << c.name;
    for (int row = 1; row <= kScreenRows; ++row) {
      for (int column = 1; column <= c.width; ++column) {
        // ASSERT rather than EXPECT: one wrong attribute ends the whole test instead of reporting
        // up to 2000 cells for each case.
        ASSERT_EQ(world.screen().at(row, column).attribute, 7) << c.name;
      }
    }
  }
}

class ConsoleScrollTest : public ::testing::TestWithParam<int> {
 protected:
  ConsoleScrollTest() : world(GetParam()) {
    // Rows 1..24 labelled A..X; the cursor ends at column 1 of row 24.
    for (int row = 1; row <= kWindowRows; ++row) {
      world.console.writeRaw(std::string(1, static_cast<char>('A' + row - 1)));
      // No line end after row 24: it would scroll and push the A off the window before the test
      // starts.
      if (row < kWindowRows) world.console.endLine();
    }
    world.console.screen().setCursor(kWindowRows, 1);
  }

  // Tells one scroll from none or two: row 1 would still hold A without a scroll and would hold C
  // after a second one.
  void expectScrolledOnce() {
    EXPECT_EQ(world.row(1), "B");
    EXPECT_EQ(world.row(23), "X");
    EXPECT_EQ(world.row(24), "");
    EXPECT_EQ(world.row(25), "");
    EXPECT_EQ(world.screen().cursorRow(), 24);
    EXPECT_EQ(world.screen().cursorColumn(), 1);
  }

  test::ConsoleWorld world;
};

TEST_P(ConsoleScrollTest, NewLineOnRow24ScrollsTheWindowOnly) {
  world.console.endLine();
  expectScrolledOnce();
}

TEST_P(ConsoleScrollTest, EagerWrapOnRow24Scrolls) {
  // Column W is where a single character both fills the row and triggers the wrap, here on the
  // last window row.
  world.console.screen().setCursor(kWindowRows, GetParam());
  world.console.writeRaw("x");
  EXPECT_EQ(world.row(1), "B");
  // The X from column 1 and the new x in column W move up together, with W - 2 blanks between
  // them: 78 at width 80, 38 at width 40.
  EXPECT_EQ(world.row(23), "X" + std::string(static_cast<std::size_t>(GetParam()) - 2, ' ') + "x");
  EXPECT_EQ(world.row(24), "");
  EXPECT_EQ(world.screen().cursorRow(), 24);
  EXPECT_EQ(world.screen().cursorColumn(), 1);
}

TEST_P(ConsoleScrollTest, CursorMovesNeverScroll) {
  world.console.screen().setCursor(kWindowRows, GetParam());
  world.console.writeRaw("\x1c\x1f");
  EXPECT_EQ(world.row(1), "A");
  EXPECT_EQ(world.screen().cursorRow(), 24);
}

TEST_P(ConsoleScrollTest, NewLineFromRow25ScrollsToRow24) {
  // Only before the first clear can the cursor stand on row 25.
  world.console.screen().setCursor(kScreenRows, 3);
  world.console.writeRaw("\n");
  expectScrolledOnce();
}

INSTANTIATE_TEST_SUITE_P(Widths, ConsoleScrollTest, ::testing::Values(80, 40));

TEST(ConsoleTest, ClearScreenBlanksRow25AndHomes) {
  test::ConsoleWorld world(80);
  // Scrolling leaves row 25 as it is, so a mark there goes away only if the clear covers the rows
  // outside the window too.
  world.console.screen().setCell(25, 1, Cell{'!', kNormalAttribute});
  world.console.screen().setCursor(25, 10);
  world.console.clearScreen();
  EXPECT_EQ(world.row(25), "");
  EXPECT_EQ(world.screen().cursorRow(), 1);
  EXPECT_EQ(world.screen().cursorColumn(), 1);
}

TEST(ConsoleTest, OutputFlagsTheRowsItChanges) {
  test::ConsoleWorld world(80);
  // A new Screen starts with every row flagged; without this reset the check for row 5 alone would
  // fail.
  world.console.screen().markDrawn();
  world.console.screen().setCursor(5, 1);
  world.console.writeRaw("abc\x1e\x1e");  // cursor moves alone change no cell
  for (int row = 1; row <= kScreenRows; ++row) {
    EXPECT_EQ(world.screen().rowChanged(row), row == 5) << row;
  }
  world.console.screen().setCursor(kWindowRows, 1);
  // Each byte scrolls once from row 24. The flag of row 5 moves to 4 and then 3, while row 5 now
  // holds the former row 7, which was never written.
  world.console.writeRaw("\r\r");
  EXPECT_EQ(world.screen().windowScrolls(), 2);
  EXPECT_TRUE(world.screen().rowChanged(3));  // row 5, moved up twice
  EXPECT_FALSE(world.screen().rowChanged(5));
}

TEST(ConsoleTest, SetCursorVisibleChangesNoCell) {
  test::ConsoleWorld world(80);
  world.console.screen().markDrawn();
  world.console.setCursorVisible(true);
  EXPECT_TRUE(world.screen().cursorVisible());
  world.console.setCursorVisible(false);
  EXPECT_FALSE(world.screen().cursorVisible());
  for (int row = 1; row <= kScreenRows; ++row) EXPECT_FALSE(world.screen().rowChanged(row));
}

TEST(ConsoleTest, BellQueuesOneToneEach) {
  test::ConsoleWorld world(80);
  world.console.printText("\a\a\a");
  EXPECT_EQ(world.tones.waiting(), 3);
  EXPECT_EQ(world.row(1), "");
}

// Keeps what each flush showed on row 1 and then, as the tone timer would,
// starts the first waiting tone, which makes room in the queue.
class TickingDisplay final : public ConsoleDevice {
 public:
  explicit TickingDisplay(ToneQueue& tones) : tones_(tones) {}
  Key readKey(Screen& /*screen*/) override { return test::kEnterKey; }
  void flush(Screen& screen) override {
    // The row is copied before the tick, so the entry is what stood on screen while the queue was
    // still full.
    shownRow1.push_back(test::rowText(screen, 1));
    tones_.tick();
  }
  std::vector<std::string> shownRow1;

 private:
  ToneQueue& tones_;
};

TEST(ConsoleTest, AFullToneQueueShowsTheScreenBeforeItWaitsForRoom) {
  test::FakeSpeaker speaker;
  ToneQueue tones{speaker};
  TickingDisplay display(tones);
  Console console(80, tones, display);
  console.clearScreen();
  // Exactly fills the queue: the 32nd bell still finds room, and the next one does not.
  const std::string fill = "AB" + std::string(32, '\a');
  console.writeRaw(fill);
  EXPECT_TRUE(display.shownRow1.empty()) << "room was left: no wait, no flush";

  // Nothing else ticks: without the flush the next bell would wait for
  // ever, so the test gives it its tick after a while, and fails.
  auto writing = std::async(std::launch::async, [&] { console.writeRaw("C\a"); });
  if (writing.wait_for(std::chrono::seconds(2)) == std::future_status::timeout) {
    ADD_FAILURE() << "the console waited for room without a flush";
    tones.tick();
  }
  // Waits for the writing thread to end and rethrows anything it threw, so shownRow1 is read only
  // after the last write to it.
  writing.get();
  EXPECT_EQ(display.shownRow1, std::vector<std::string>{"ABC"});
  // One tone started by the flush and one added by the new bell leave the count where it was: 32 -
  // 1 + 1.
  EXPECT_EQ(tones.waiting(), 32);
}

struct SnowCase {
  const char* value;  // nullptr: unset
  bool egaClass;
  bool waits;
};

// Only the first character counts. The T and F rows pair each letter with the display class whose
// default is the opposite, so the letter must win. "N", "1", "" and " T" match no letter and fall
// back to the default, which waits unless the display is EGA class.
TEST(CgaSnowCheckTest, Table) {
  const SnowCase cases[] = {
      {nullptr, false, true}, {nullptr, true, false}, {"", false, true},   {"", true, false},
      {"T", true, true},      {"true", true, true},   {"t", true, true},   {"Y", true, true},
      {"yes", true, true},    {"F", false, false},    {"f", false, false}, {"false", false, false},
      {"N", false, true},     {"no", true, false},    {"1", false, true},  {" T", true, false},
  };
  for (const SnowCase& c : cases) {
    // The null value needs its own label, since streaming a null char pointer is undefined.
    EXPECT_EQ(cgaSnowCheck(c.value, c.egaClass), c.waits)
        << (c.value ? c.value : "(unset)") << ", EGA class " << c.egaClass;
  }
}

}  // namespace
}  // namespace autopost
