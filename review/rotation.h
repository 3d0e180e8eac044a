#pragma once

#include <cstdint>

#include "console/machine.h"
#include "lifecycle/error_trap.h"
#include "lifecycle/system_call.h"
#include "review/counters.h"

namespace autopost {

// Puts the review's result in place, in the data directory (current on
// entry): deletes BACKUP.MSG, renames AUTOPOST.MSG to BACKUP.MSG and TEMP.MSG
// to AUTOPOST.MSG, then makes \ZEBL current. Arms `trap` first with the
// first rename as target, so the first error continues there; a RunError
// that the trap does not take leaves with its statement's counter. The trap
// stays armed afterwards. Breaks are held for the whole rotation.
void rotateMessageFiles(SystemCalls& calls, ErrorTrap& trap, BreakGuardian& breaks);

}  // namespace autopost
