/*
 * Checks the cutters and the comparison with tables of texts, counts and positions, including
 * embedded zero bytes, which need an explicit length because a plain literal ends at the first
 * zero.
 */
#include "review/record_parts.h"

#include <gtest/gtest.h>

#include "lifecycle/run_error.h"

namespace autopost {
namespace {

TEST(RecordPartsTest, LeftPart) {
  const struct {
    Text text;
    std::int16_t n;
    Text part;
  } cases[] = {
      {"abc", 18, "abc"}, {"abc", 3, "abc"}, {"abc", 2, "ab"},
      {"abc", 0, ""},     {"", 1, ""},       {Text("a\0b", 3), 2, Text("a\0", 2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(leftPart(c.text, c.n), c.part) << "[" << c.text << "], " << c.n;
  }
}

TEST(RecordPartsTest, MiddlePart) {
  const struct {
    Text text;
    std::int16_t p, n;
    Text part;
  } cases[] = {
      {"abc", 4, 1, ""},      {"abc", 100, 79, ""}, {"abc", 2, 79, "bc"}, {"abc", 1, 3, "abc"},
      {"abcde", 2, 3, "bcd"}, {"abc", 3, 0, ""},    {"", 1, 5, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(middlePart(c.text, c.p, c.n), c.part) << "[" << c.text << "], " << c.p << ", " << c.n;
  }
}

TEST(RecordPartsTest, BadCountsAndPositionsAreError5) {
  // Returns the RunError's number, or -1 when the call ends normally, so an absent error fails the
  // comparison with 5.
  const auto number = [](auto&& call) -> int {
    try {
      call();
    } catch (const RunError& error) {
      return error.number();
    }
    return -1;
  };
  EXPECT_EQ(number([] { leftPart("abc", -1); }), 5);
  EXPECT_EQ(number([] { middlePart("abc", 1, -1); }), 5);
  EXPECT_EQ(number([] { middlePart("abc", 0, 1); }), 5);
  // The position is checked before the text's size, so even an empty text raises instead of giving
  // an empty part.
  EXPECT_EQ(number([] { middlePart("", -3, 1); }), 5);
}

TEST(RecordPartsTest, Equality) {
  EXPECT_TRUE(textEquals("y", "y"));
  EXPECT_FALSE(textEquals("y", "Y"));
  EXPECT_FALSE(textEquals("", "y"));
  EXPECT_FALSE(textEquals("y ", "y"));
  EXPECT_TRUE(textEquals("", ""));
  // Two bytes against one: the trailing zero counts.
  EXPECT_FALSE(textEquals(Text("y\0", 2), "y"));
}

}  // namespace
}  // namespace autopost
