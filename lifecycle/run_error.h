#pragma once

#include <cstdint>
#include <exception>
#include <optional>

namespace autopost {

// A numbered run-time error. Operations throw it through raiseError() with
// the number alone; the statement of the review pass that called the
// operation stamps its own counter on the way out (ErrorTrap::run).
class RunError : public std::exception {
 public:
  explicit RunError(std::uint16_t number, std::uint32_t programCounter = 0)
      : number_(number), programCounter_(programCounter) {}

  std::uint16_t number() const { return number_; }
  std::uint32_t programCounter() const { return programCounter_; }
  void setProgramCounter(std::uint32_t counter) { programCounter_ = counter; }

  const char* what() const noexcept override { return "run-time error"; }

  friend bool operator==(const RunError& a, const RunError& b) {
    return a.number_ == b.number_ && a.programCounter_ == b.programCounter_;
  }

 private:
  std::uint16_t number_;
  std::uint32_t programCounter_;
};

// Leaves the failing operation at once with error `number`.
[[noreturn]] void raiseError(std::uint16_t number);

// The numbers the program's own operations raise; a DOS failure gets its
// number from systemCodeMap or deviceFailureMap instead.
namespace errors {
inline constexpr std::uint16_t kBadArgument = 5;
inline constexpr std::uint16_t kOutOfRoom = 14;  // for a text or a channel
inline constexpr std::uint16_t kBadChannel = 54;
inline constexpr std::uint16_t kChannelOpen = 55;
inline constexpr std::uint16_t kDiskFull = 61;
inline constexpr std::uint16_t kPastEnd = 62;
inline constexpr std::uint16_t kBadName = 64;
inline constexpr std::uint16_t kPathNotFound = 76;
}  // namespace errors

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
  template <class Statement>
  decltype(auto) run(std::uint32_t counter, Statement&& statement) {
    try {
      return statement();
    } catch (RunError& error) {
      error.setProgramCounter(counter);
      lastError_ = error;
      throw;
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
