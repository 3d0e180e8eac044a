#pragma once

#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "lifecycle/text.h"

namespace autopost {

// One autopost message: 255 bytes, no terminator, shown as four slices.
inline constexpr std::size_t kRecordLength = 255;

struct RecordSlice {
  std::int16_t first;  // position, from 1
  std::int16_t length;
};
// 18 + 3 x 79 = 255: each 79-byte slice fits an 80-column row with a column
// to spare, so none wraps there.
inline constexpr RecordSlice kRecordSlices[] = {{1, 18}, {19, 79}, {98, 79}, {177, 79}};

// Shown exactly so, two blanks at the end and nothing added.
inline constexpr std::string_view kDeletePrompt = "Do you want to delete this autopost (Y or N)?  ";

enum class ReviewDecision { kKeep, kDelete };

// Shows `record` (REQUIRES: kRecordLength bytes) as its four rows, two empty
// rows and the question, and reads the answer: Delete when its first field
// starts with y or Y. RunError 14 when no room for a text is left.
ReviewDecision reviewRecord(Console& console, const Text& record);

}  // namespace autopost
