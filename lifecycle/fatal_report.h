#pragma once

#include "console/console.h"
#include "lifecycle/run_error.h"

namespace autopost {

// The report of an untrapped run-time error, below the last output: a line
// end (so in column 1 an empty row stays above it), then
// "Error <number>  at pgm-ctr: <counter> " with no line end. Written unchecked
// in attribute 7; it wraps like any text.
void writeFatalErrorReport(Console& console, const RunError& error);

}  // namespace autopost
