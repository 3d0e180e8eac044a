/*
 * Writes the fatal error report to a fake console and reads the screen back cell by cell, since
 * the report's blanks, its place below the last output and the final cursor position are all part
 * of its format. One test covers the starting positions and number widths, the other the scroll at
 * the bottom of the window.
 */
#include "lifecycle/fatal_report.h"

#include <gtest/gtest.h>

#include "testing/fake_console.h"

namespace autopost {
namespace {

using test::ConsoleWorld;

TEST(FatalErrorReport, ExactRowBelowTheLastOutput) {
  struct Row {
    const char* situation;
    const char* before;  // printed first, from row 1, column 1
    RunError error;
    int reportRow;
    const char* report;
  };
  const Row rows[] = {
      // In column 1 the line end leaves an empty row above the report.
      {"cursor in column 1", "", RunError(62, 87), 2, "Error 62  at pgm-ctr: 87 "},
      {"cursor after text", "banner", RunError(76, 6), 2, "Error 76  at pgm-ctr: 6 "},
      {"widest numbers", "x", RunError(65535, 4294967295U), 2,
       "Error 65535  at pgm-ctr: 4294967295 "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.situation);
    ConsoleWorld world(80);
    world.console.writeRaw(row.before);
    writeFatalErrorReport(world.console, row.error);
    const std::string report = row.report;
    std::string shown;
    // Going by the report's own length keeps the trailing blank in the comparison. "Error 62  at
    // pgm-ctr: 87 " fills 25 cells, so the cursor must end in column 26.
    for (int column = 1; column <= static_cast<int>(report.size()); ++column) {
      shown += static_cast<char>(world.screen().at(row.reportRow, column).character);
    }
    EXPECT_EQ(shown, report);
    EXPECT_EQ(world.row(1), row.before);
    // No line end after it: the cursor stands right after the last blank.
    EXPECT_EQ(world.screen().cursorRow(), row.reportRow);
    EXPECT_EQ(world.screen().cursorColumn(), static_cast<int>(report.size()) + 1);
    EXPECT_EQ(world.screen().at(row.reportRow, 1).attribute, 7);
  }
}

TEST(FatalErrorReport, OnTheLastRowTheWindowScrollsFirst) {
  ConsoleWorld world(40);
  // 23 line ends take the cursor from row 1 to row 24. The report's own line end then scrolls
  // "last row" up to row 23.
  for (int i = 1; i < 24; ++i) world.console.endLine();
  world.console.writeRaw("last row");
  writeFatalErrorReport(world.console, RunError(53, 8));
  EXPECT_EQ(world.row(23), "last row");
  EXPECT_EQ(world.row(24), "Error 53  at pgm-ctr: 8");
  EXPECT_EQ(world.row(25), "");
}

}  // namespace
}  // namespace autopost
