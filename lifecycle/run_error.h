#pragma once

#include <cstdint>
#include <exception>

namespace autopost {

// A numbered run-time error. Operations throw it through raiseError() with
// the number alone; the statement of the review pass that called the
// operation stamps its own counter on the way out (ErrorTrap::run, in
// lifecycle/error_trap.h).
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

}  // namespace autopost
