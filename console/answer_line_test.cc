/*
 * Checks how typed keys become an answer line on the screen, and how that line is then split into
 * fields. The editor tests feed keys by hand and compare the kept line with the screen's rows and
 * cursor, since echo and erasing are drawn through the same console. The prompt tests queue whole
 * lines on the fake keyboard, let promptLine consume them, then take the answer with nextField.
 * The queue must be filled first, because promptLine reads its keys during the call. The last test
 * calls takeField directly, with one position carried from call to call.
 */
#include "console/answer_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "testing/fake_console.h"

namespace autopost {
namespace {

using test::ConsoleWorld;
using test::kBackspaceKey;
using test::kEnterKey;
using test::kEscapeKey;
using test::kIgnoredKey;
using test::kLeftKey;

std::vector<Key> typed(const std::string& text) {
  std::vector<Key> keys;
  for (const char c : text) keys.push_back(Key::of(c));
  return keys;
}
// Takes `a` by value, so a chain such as typed("abc") + escape + typed("d") builds one sequence in
// order and leaves its operands alone.
std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Expected rows carry no trailing blanks: an empty line after the prompt "> " is given as ">".
// Columns count from 1, so with the two-byte prompt an empty line leaves the cursor in column 3,
// and the five bytes of "ab c~" leave it in column 8.
struct KeyCase {
  const char* name;
  std::vector<Key> keys;  // before Enter
  std::string line;
  std::string row;  // row 1 after the keys: the prompt "> " and the echo
  int cursorColumn;
};

TEST(AnswerLineEditorTest, KeyTable) {
  const KeyCase cases[] = {
      {"characters are appended and echoed", typed("ab c~"), "ab c~", "> ab c~", 8},
      {"backspace removes the last byte", typed("abc") + std::vector{kBackspaceKey}, "ab", "> ab",
       5},
      {"left removes the last byte", typed("abc") + std::vector{kLeftKey}, "ab", "> ab", 5},
      {"backspace on an empty line changes nothing", {kBackspaceKey, kLeftKey}, "", ">", 3},
      {"escape erases the whole line", typed("abc") + std::vector{kEscapeKey}, "", ">", 3},
      {"typing goes on after escape", typed("abc") + std::vector{kEscapeKey} + typed("d"), "d",
       "> d", 4},
      {"escape on an empty line changes nothing", {kEscapeKey}, "", ">", 3},
      {"other keys are ignored",
       {kIgnoredKey, Key::of('\t'), Key::of('\x7f'), Key::of('\x03')},
       "",
       ">",
       3},
      {"backspace then typing overwrites", typed("ab") + std::vector{kBackspaceKey} + typed("x"),
       "ax", "> ax", 5},
  };
  for (const KeyCase& c : cases) {
    ConsoleWorld world(80);
    world.console.writeRaw("> ");
    // The editor is not told where the prompt ends. Erasing stops before the prompt only because
    // backspace does nothing once the line is empty.
    AnswerLineEditor editor(world.console);
    for (const Key key : c.keys) EXPECT_FALSE(editor.feed(key)) << c.name;
    EXPECT_EQ(editor.line(), c.line) << c.name;
    EXPECT_EQ(world.row(1), c.row) << c.name;
    EXPECT_EQ(world.screen().cursorRow(), 1) << c.name;
    EXPECT_EQ(world.screen().cursorColumn(), c.cursorColumn) << c.name;
    // Enter only reports the end of the line; moving to the next row is left to promptLine.
    EXPECT_TRUE(editor.feed(kEnterKey)) << c.name;
    EXPECT_EQ(world.screen().cursorColumn(), c.cursorColumn) << c.name << ": Enter echoes nothing";
  }
}

TEST(AnswerLineEditorTest, The256thKeyIsIgnored) {
  ConsoleWorld world(80);
  AnswerLineEditor editor(world.console);
  for (int i = 0; i < 255; ++i) editor.feed(Key::of('a'));
  editor.feed(Key::of('b'));
  EXPECT_EQ(editor.line(), std::string(255, 'a'));
  // 255 = 3 x 80 + 15: the echo stops at row 4, column 15.
  EXPECT_EQ(world.row(4), std::string(15, 'a'));
  EXPECT_EQ(world.screen().cursorRow(), 4);
  EXPECT_EQ(world.screen().cursorColumn(), 16);
  // A full line is not locked: one backspace brings it to 254 bytes, so the next key is taken
  // again.
  editor.feed(kBackspaceKey);
  editor.feed(Key::of('c'));
  EXPECT_EQ(editor.line(), std::string(254, 'a') + "c");
}

TEST(AnswerLineEditorTest, ErasingWrapsBackAcrossRows) {
  ConsoleWorld world(40);
  AnswerLineEditor editor(world.console);
  for (const Key key : typed(std::string(41, 'a'))) editor.feed(key);
  EXPECT_EQ(world.screen().cursorRow(), 2);
  EXPECT_EQ(world.screen().cursorColumn(), 2);
  editor.feed(kBackspaceKey);
  EXPECT_EQ(world.screen().cursorColumn(), 1);
  // From column 1: the blank in column 40 above wraps once more, and the
  // final left move leaves the cursor on that cell.
  editor.feed(kBackspaceKey);
  EXPECT_EQ(world.screen().cursorRow(), 1);
  EXPECT_EQ(world.screen().cursorColumn(), 40);
  EXPECT_EQ(world.row(1), std::string(39, 'a'));
  EXPECT_EQ(world.row(2), "");
  // Escape repeats the single backspace for the 39 bytes left, walking the cursor from column 40
  // back to column 1.
  editor.feed(kEscapeKey);
  EXPECT_EQ(world.row(1), "");
  EXPECT_EQ(world.screen().cursorRow(), 1);
  EXPECT_EQ(world.screen().cursorColumn(), 1);
}

TEST(PromptLineTest, PromptEchoAndLineEnd) {
  ConsoleWorld world(80);
  // Three letters and Enter make four key reads, hence the four cursor states expected below.
  world.keys.typeLine("yes");
  world.console.screen().setCursor(3, 1);
  world.console.promptLine("Delete? ");
  EXPECT_EQ(world.row(3), "Delete? yes");
  EXPECT_EQ(world.screen().cursorRow(), 4);
  EXPECT_EQ(world.screen().cursorColumn(), 1);
  // Visible while each key is awaited, hidden once the line is done.
  EXPECT_EQ(world.keys.cursorVisibleAtRead, std::vector<bool>(4, true));
  EXPECT_FALSE(world.screen().cursorVisible());
  EXPECT_EQ(world.console.nextField(), "yes");
}

TEST(PromptLineTest, ThePromptGetsNoFitCheck) {
  ConsoleWorld world(80);
  world.keys.typeLine("");
  // Columns 70 to 80 hold 11 of the prompt's 12 bytes. The last one wraps to row 2 instead of the
  // whole prompt moving down, and Enter then leads to row 3.
  world.console.screen().setCursor(1, 70);
  world.console.promptLine("0123456789ab");
  EXPECT_EQ(world.row(1), std::string(69, ' ') + "0123456789a");
  EXPECT_EQ(world.row(2), "b");
  EXPECT_EQ(world.screen().cursorRow(), 3);
}

TEST(PromptLineTest, AnAnswerEndingInColumn80LeavesAnEmptyRow) {
  ConsoleWorld world(80);
  // 47 + 33 = 80: the last echoed byte fills the row and wraps the cursor to row 2, then the line
  // end moves it on to row 3.
  const std::string prompt(47, 'p');
  world.keys.typeLine(std::string(33, 'n'));
  world.console.promptLine(prompt);
  EXPECT_EQ(world.row(1), prompt + std::string(33, 'n'));
  EXPECT_EQ(world.row(2), "");
  EXPECT_EQ(world.screen().cursorRow(), 3);
  EXPECT_EQ(world.screen().cursorColumn(), 1);
}

TEST(PromptLineTest, EnterOnRow24Scrolls) {
  ConsoleWorld world(80);
  world.console.writeRaw("top");
  // On the window's last row the line end scrolls instead of moving down: "top" leaves row 1, the
  // answer rises to row 23 and the cursor stays on row 24.
  world.console.screen().setCursor(kWindowRows, 1);
  world.keys.typeLine("y");
  world.console.promptLine("? ");
  EXPECT_EQ(world.row(1), "");
  EXPECT_EQ(world.row(23), "? y");
  EXPECT_EQ(world.screen().cursorRow(), 24);
}

TEST(PromptLineTest, EachPromptStartsANewLine) {
  ConsoleWorld world(80);
  // The field "b" is never read; the next prompt must discard it rather than hand it out before
  // "c".
  world.keys.typeLine("a,b");
  world.console.promptLine("");
  world.keys.typeLine("c");
  world.console.promptLine("");
  EXPECT_EQ(world.console.nextField(), "c");
  EXPECT_EQ(world.console.nextField(), "");
}

TEST(PromptLineTest, KeysTypedAheadAreTakenInOrder) {
  ConsoleWorld world(80);
  world.keys.typeLine("n");
  world.keys.typeLine("y");
  // This call stops at the first Enter and must leave "y" queued for the second prompt.
  world.console.promptLine("");
  EXPECT_EQ(world.console.nextField(), "n");
  world.console.promptLine("");
  EXPECT_EQ(world.console.nextField(), "y");
}

// The typed line and the answer the review reads from it: the first field.
TEST(PromptLineTest, TypedLineToAnswer) {
  // Only a comma ends an unquoted field, so "Y or N" stays whole, and "y  " keeps its trailing
  // blanks and differs from "y".
  const struct {
    std::string typed, answer;
  } cases[] = {
      {"", ""},   {"   ", ""}, {"y", "y"},     {" y", "y"},    {"yes, please", "yes"},
      {"n", "n"}, {",y", ""},  {"y  ", "y  "}, {"\"y\"", "y"}, {"Y or N", "Y or N"},
  };
  for (const auto& c : cases) {
    ConsoleWorld world(80);
    world.keys.typeLine(c.typed);
    world.console.promptLine("");
    EXPECT_EQ(world.console.nextField(), c.answer) << "typed [" << c.typed << "]";
  }
}

// Every field of a line, read one after another.
TEST(TakeFieldTest, FieldRules) {
  // In "a"b,c the closing quote ends the first field with no comma needed, so the next call starts
  // at b. A missing closing quote lets the field run to the end of the line, commas included.
  const struct {
    std::string line;
    std::vector<std::string> fields;
  } cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"  a  ,  b", {"a  ", "b"}},
      {",y", {"", "y"}},
      {",,", {"", "", ""}},
      {"\"a, b\"  ,c", {"a, b", "c"}},
      {"\"a, b", {"a, b"}},
      {"\"\"", {""}},
      {"\"a\"b,c", {"a", "b", "c"}},
      {" \" x \" ", {" x "}},
      {"yes, please", {"yes", "please"}},
  };
  for (const auto& c : cases) {
    std::size_t position = 0;
    for (const std::string& expected : c.fields) {
      EXPECT_EQ(takeField(c.line, position), expected) << "line [" << c.line << "]";
    }
    // Once the fields are used up, the position rests exactly at the line's end, where a further
    // call is still allowed and yields an empty field.
    EXPECT_EQ(position, c.line.size()) << "line [" << c.line << "]";
    EXPECT_EQ(takeField(c.line, position), "") << "line [" << c.line << "]: past the end";
  }
}

}  // namespace
}  // namespace autopost
