#pragma once

#include <cstdint>
#include <new>
#include <optional>

#include "lifecycle/run_error.h"

namespace autopost {

// Statements of the review pass that an error may continue at.
enum class TrapTarget { kNone, kFirstRename };

// The program's single error trap. Once armed, it takes the first error raised
// after the arming and no other: the one-shot rule that keeps a failing
// rotation from looping.
class ErrorTrap {
 public:
  void arm(TrapTarget target) { target_ = target; }

  // Runs one statement of the review pass. A RunError leaving it gets the
  // statement's counter and is recorded as the last error, then goes on up.
  // Running out of memory anywhere in the statement (for the answer line,
  // a name, the banner, a record) is raised as error 14.
  template <class Statement>
  decltype(auto) run(std::uint32_t counter, Statement&& statement) {
    try {
      return statement();
    } catch (RunError& error) {
      error.setProgramCounter(counter);
      lastError_ = error;
      throw;
    } catch (const std::bad_alloc&) {
      const RunError error(errors::kOutOfRoom, counter);
      lastError_ = error;
      throw error;
    }
  }

  // True when the trap takes `error`: control continues at target(). False
  // when the error is fatal (no target, or an error already taken).
  bool take(const RunError& error) {
    lastError_ = error;
    if (target_ == TrapTarget::kNone || handling_) return false;
    handling_ = true;
    return true;
  }

  TrapTarget target() const { return target_; }
  bool handling() const { return handling_; }
  const std::optional<RunError>& lastError() const { return lastError_; }

 private:
  TrapTarget target_ = TrapTarget::kNone;
  bool handling_ = false;
  std::optional<RunError> lastError_;
};

}  // namespace autopost
