#pragma once

#include "console/machine.h"

namespace autopost {

// Exit statuses besides 0 and the error number of a fatal report.
inline constexpr int kExitStartupFailed = 1;

// The program from start to end on `machine`: the start-up checks, the review
// pass, the fatal error report of an untrapped error, and the end. Returns
// the exit status: 0, the error number after a fatal report, or
// kExitStartupFailed.
int mainRoutine(Machine& machine);

}  // namespace autopost
