#pragma once

// Test support: the run-time error number an operation raises.

#include <optional>

#include "lifecycle/run_error.h"

namespace autopost::test {

// The number `call` raises, or nothing when it completes.
template <class Call>
std::optional<int> raised(Call&& call) {
  try {
    call();
    return std::nullopt;
  } catch (const RunError& error) {
    return error.number();
  }
}

}  // namespace autopost::test
