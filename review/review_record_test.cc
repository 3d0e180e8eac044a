/*
 * Drives reviewRecord against a fake console: the tests queue the operator's line, run one review
 * and then compare screen rows, cursor or decision. The record's bytes follow their positions, so
 * a slice that starts one byte off shows up as a different row. Row numbers come from the layout:
 * four slices, two empty rows, then the question, with extra rows where a line wraps or a control
 * byte breaks it.
 */
#include "review/review_record.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/fake_console.h"

namespace autopost {
namespace {

using test::ConsoleWorld;

// The question as the operator sees it.
const std::string kQuestion = "Do you want to delete this autopost (Y or N)?  ";

// A record whose bytes name their positions: 'A' + (position - 1) mod 26.
Text numberedRecord() {
  Text record;
  // The letters repeat after 26: position 19 has i = 18 and holds 'S', position 27 holds 'A'
  // again.
  for (std::size_t i = 0; i < 255; ++i) record += static_cast<char>('A' + i % 26);
  return record;
}
// Bytes `first` to `last` of `record`, counted from 1.
std::string bytesOf(const Text& record, std::size_t first, std::size_t last) {
  // Both ends count: 19 to 97 becomes substr(18, 79).
  return record.substr(first - 1, last - first + 1);
}

class ReviewRecordTest : public ::testing::Test {
 protected:
  // As the review pass leaves it for the first record: after the banner and
  // two empty rows, at row 4.
  static void startAtRow4(ConsoleWorld& world) { world.console.screen().setCursor(4, 1); }

  const Text record = numberedRecord();
};

TEST_F(ReviewRecordTest, PromptIsExactly47Characters) {
  EXPECT_EQ(kDeletePrompt, kQuestion);
  EXPECT_EQ(kQuestion.size(), 47u);
}

TEST_F(ReviewRecordTest, RowsOn80Columns) {
  ConsoleWorld world(80);
  startAtRow4(world);
  // Queued before the call, because reviewRecord reads its answer before it returns.
  world.keys.typeLine("n");
  EXPECT_EQ(reviewRecord(world.console, record), ReviewDecision::kKeep);
  EXPECT_EQ(world.row(4), bytesOf(record, 1, 18));
  EXPECT_EQ(world.row(5), bytesOf(record, 19, 97));
  EXPECT_EQ(world.row(6), bytesOf(record, 98, 176));
  EXPECT_EQ(world.row(7), bytesOf(record, 177, 255));
  // Four slices from row 4 fill rows 4 to 7; the two bare line ends leave 8 and 9 empty.
  EXPECT_EQ(world.row(8), "");
  EXPECT_EQ(world.row(9), "");
  EXPECT_EQ(world.row(10), kQuestion + "n");
  EXPECT_EQ(world.row(11), "");
  EXPECT_EQ(world.screen().cursorRow(), 11);
  EXPECT_EQ(world.screen().cursorColumn(), 1);
}

TEST_F(ReviewRecordTest, RowsOn40Columns) {
  // Each 79-byte slice fails the fit check: an empty row, then two rows.
  ConsoleWorld world(40);
  world.keys.typeLine("n");
  EXPECT_EQ(reviewRecord(world.console, record), ReviewDecision::kKeep);
  const std::string& prompt = kQuestion;
  const std::string rows[] = {
      bytesOf(record, 1, 18),  // 1
      "",
      bytesOf(record, 19, 58),
      bytesOf(record, 59, 97),  // 2-4
      "",
      bytesOf(record, 98, 137),
      bytesOf(record, 138, 176),  // 5-7
      "",
      bytesOf(record, 177, 216),
      bytesOf(record, 217, 255),  // 8-10
      "",
      "",                            // 11-12
      prompt.substr(0, 40),          // 13
      prompt.substr(40, 5) + "  n",  // 14: the prompt's trailing blanks, then the answer
      "",
  };
  for (int row = 1; row <= 15; ++row) {
    EXPECT_EQ(world.row(row), rows[row - 1]) << "row " << row;
  }
  EXPECT_EQ(world.screen().cursorRow(), 15);
  EXPECT_EQ(world.screen().cursorColumn(), 1);
}

TEST_F(ReviewRecordTest, ControlBytesInARecordActOnTheScreen) {
  Text withReturn = record;
  withReturn[4] = '\r';  // position 5, inside slice 1
  ConsoleWorld world(80);
  world.keys.typeLine("n");
  reviewRecord(world.console, withReturn);
  // The return ends row 1 after four bytes and is not shown itself, so the slice's last 13 bytes
  // get row 2 and all later rows move down one.
  EXPECT_EQ(world.row(1), bytesOf(record, 1, 4));
  EXPECT_EQ(world.row(2), bytesOf(record, 6, 18));
  EXPECT_EQ(world.row(3), bytesOf(record, 19, 97));
  EXPECT_EQ(world.row(5), bytesOf(record, 177, 255));
  EXPECT_EQ(world.row(6), "");
  EXPECT_EQ(world.row(7), "");
  EXPECT_EQ(world.row(8), kQuestion + "n");  // one row later than usual
}

TEST_F(ReviewRecordTest, Decisions) {
  // Only the first character of the first field decides. Blanks before an unquoted field are
  // dropped, quotes keep theirs, and a comma ends the field, so ",y" has an empty first field and
  // keeps the record.
  const struct {
    std::string typed;
    ReviewDecision decision;
  } cases[] = {
      {"y", ReviewDecision::kDelete},      {"Y", ReviewDecision::kDelete},
      {"yes", ReviewDecision::kDelete},    {"Yes", ReviewDecision::kDelete},
      {"yup", ReviewDecision::kDelete},    {"   y", ReviewDecision::kDelete},
      {"y,no", ReviewDecision::kDelete},   {"\"y\"", ReviewDecision::kDelete},
      {"Y or N", ReviewDecision::kDelete}, {",y", ReviewDecision::kKeep},
      {"n", ReviewDecision::kKeep},        {"N", ReviewDecision::kKeep},
      {"no", ReviewDecision::kKeep},       {"x", ReviewDecision::kKeep},
      {"1", ReviewDecision::kKeep},        {"", ReviewDecision::kKeep},
      {"   ", ReviewDecision::kKeep},      {"\" y\"", ReviewDecision::kKeep},
  };
  for (const auto& c : cases) {
    // A new console for each answer, so no row or unread key carries over.
    ConsoleWorld world(80);
    world.keys.typeLine(c.typed);
    EXPECT_EQ(reviewRecord(world.console, record), c.decision) << "typed [" << c.typed << "]";
    EXPECT_TRUE(world.keys.script.empty()) << "typed [" << c.typed << "]: one line read";
  }
}

}  // namespace
}  // namespace autopost
