#include "lifecycle/fatal_report.h"

#include <string>

namespace autopost {
namespace {

// A number as the report shows it: one blank each side, no leading zeros.
Text blankedNumber(std::uint32_t value) {
  Text text(1, ' ');
  text += std::to_string(value);
  text += ' ';
  return text;
}

}  // namespace

void writeFatalErrorReport(Console& console, const RunError& error) {
  console.endLine();
  console.writeRaw("Error");
  console.writeRaw(blankedNumber(error.number()));
  console.writeRaw(" at pgm-ctr:");
  console.writeRaw(blankedNumber(error.programCounter()));
}

}  // namespace autopost
