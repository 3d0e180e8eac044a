#pragma once

#include <string_view>

#include "console/console.h"
#include "files/channels.h"
#include "lifecycle/error_trap.h"
#include "lifecycle/system_call.h"
#include "review/rotation.h"

namespace autopost {

// The one-line credit banner above the first record.
inline constexpr std::string_view kBanner = "Autopost Review 1.0 - ZEBL board utility";
static_assert(kBanner.size() == 40);

inline constexpr std::int16_t kAutopostChannel = 1;
inline constexpr std::int16_t kWorkChannel = 2;

// What the review pass works with; all of it lives from start-up to the end.
struct ReviewContext {
  Console& console;
  SystemCalls& system;
  ChannelTable& channels;
  ErrorTrap& trap;
  BreakGuardian& breaks;
};

// The review pass: banner, data directory, board lock, each record shown and
// kept or deleted, the rotation. Each statement carries its counter; a
// RunError that the trap does not take leaves with the counter of the
// statement that raised it.
void runReviewPass(ReviewContext& context);

}  // namespace autopost
