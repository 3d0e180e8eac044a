#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "host/dos.h"
#include "lifecycle/run_error.h"

namespace autopost {

// DOS error code to run-time error number; a code above 18 counts as code 0.
std::uint16_t systemCodeMap(std::uint8_t dosCode);
// Device-failure code (low four bits) to run-time error number.
std::uint16_t deviceFailureMap(std::uint8_t deviceCode);

// The one way into the DOS services for the operations that raise mapped
// errors. Installs itself as the host's critical-error handler for its
// lifetime, so that a failing device never prompts and is raised instead.
class SystemCalls final : public host::CriticalErrorHandler {
 public:
  explicit SystemCalls(host::Dos& dos) : dos_(dos) { dos_.setCriticalErrorHandler(this); }
  ~SystemCalls() { dos_.setCriticalErrorHandler(nullptr); }
  SystemCalls(const SystemCalls&) = delete;
  SystemCalls& operator=(const SystemCalls&) = delete;

  host::Dos& dos() { return dos_; }

  // Performs one DOS function, `call(dos)`, and returns its value. A device
  // failure recorded during the call is raised by deviceFailureMap, whatever
  // the call reported; otherwise a reported DOS code by systemCodeMap.
  template <class Call>
  auto callSystem(Call&& call) {
    deviceFailure_.reset();
    auto result = std::forward<Call>(call)(dos_);
    if (deviceFailure_) raiseError(deviceFailureMap(*deviceFailure_));
    if (!result.ok()) raiseError(systemCodeMap(*result.error()));
    return result.value();
  }

  // The DOS failure report of a call made directly, for the one operation
  // (the change of directory) that looks at nothing else. The device failure
  // recorded meanwhile is dropped.
  template <class Call>
  bool callDirectly(Call&& call) {
    deviceFailure_.reset();
    const bool ok = std::forward<Call>(call)(dos_).ok();
    deviceFailure_.reset();
    return ok;
  }

  void onDeviceFailure(std::uint8_t code) noexcept override {
    deviceFailure_ = static_cast<std::uint8_t>(code & 0x0F);
  }

 private:
  host::Dos& dos_;
  std::optional<std::uint8_t> deviceFailure_;
};

}  // namespace autopost
