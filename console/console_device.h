#pragma once

#include "console/key.h"
#include "console/screen.h"

namespace autopost {

// What the console needs from the display and keyboard it stands on.
class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;

  // Returns the next key, in the order typed. Before it waits for a key that
  // is not typed yet, the display shows `screen` exactly (cursor included);
  // while keys are already waiting it may skip drawing.
  virtual Key readKey(Screen& screen) = 0;
};

}  // namespace autopost
