#include "review/review_record.h"

#include <cassert>

#include "review/record_parts.h"

namespace autopost {

ReviewDecision reviewRecord(Console& console, const Text& record) {
  assert(record.size() == kRecordLength);
  // The slices go out byte for byte: a control byte in a record acts on the
  // screen as in any printed text.
  console.printText(leftPart(record, kRecordSlices[0].length));
  console.endLine();
  for (std::size_t i = 1; i < std::size(kRecordSlices); ++i) {
    console.printText(middlePart(record, kRecordSlices[i].first, kRecordSlices[i].length));
    console.endLine();
  }
  console.endLine();
  console.endLine();

  console.promptLine(Text(kDeletePrompt));
  const Text answer = console.nextField();
  const Text first = leftPart(answer, 1);
  if (textEquals(first, "y")) return ReviewDecision::kDelete;
  if (textEquals(first, "Y")) return ReviewDecision::kDelete;
  return ReviewDecision::kKeep;
}

}  // namespace autopost
