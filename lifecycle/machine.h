#pragma once

#include <string_view>

#include "console/console_device.h"
#include "console/tone_queue.h"
#include "host/dos.h"
#include "lifecycle/break_guardian.h"

namespace autopost {

// The display and keyboard the console stands on, with the steps of the
// program's start and end that belong to them.
class Display : public ConsoleDevice {
 public:
  // The screen width W, 80 or 40, fixed for the run.
  virtual int width() const = 0;
  // A start-up check's message, at the display's cursor, with no line end
  // and no clearing.
  virtual void writeMessage(std::string_view text) = 0;
  // Takes the display and keyboard for the console (after the checks).
  virtual void takeOver() = 0;
  // Shows `screen` a last time and puts the display back as it was found,
  // with its cursor at the console's.
  virtual void restore(Screen& screen) = 0;
};

// Everything the program runs on, picked by main: the real host or a test one.
struct Machine {
  host::Dos& dos;
  Display& display;
  Speaker& speaker;
  BreakGuardian& breaks;
  // The value of CGASNOWCHK, or nullptr when it is not set.
  const char* snowCheckSetting = nullptr;
};

}  // namespace autopost
