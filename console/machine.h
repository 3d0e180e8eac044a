#pragma once

// Everything the program runs on, in one header: the file services, the
// display with its keyboard, the speaker and the break guardian. main() picks
// the real ones (host::PosixDos and tty::Terminal), a test its own; a reader
// who opens this file knows every way the program touches the world.
//
// It stands in console/ as the console is the lowest user of the display and
// the speaker; the file services are host::Dos, declared in host/dos.h.

#include <string_view>

#include "console/key.h"
#include "console/screen.h"
#include "host/dos.h"

namespace autopost {

// What the console needs from the display and keyboard it stands on.
class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;

  // Returns the next key, in the order typed. Before it waits for a key that
  // is not typed yet, the display shows `screen` exactly (cursor included);
  // while keys are already waiting it may skip drawing.
  virtual Key readKey(Screen& screen) = 0;

  // Brings the display up to date with `screen` before a wait that is not
  // for a key: room for a tone in the full queue, the last tone at the end.
  // A device that draws only when a key is read has nothing to do here.
  virtual void flush(Screen& /*screen*/) {}
};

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
  // with its cursor at the console's, or at the start of the next line when
  // the console's is not in column 1.
  virtual void restore(Screen& screen) = 0;
};

// What sounds a tone: told as each tone starts and when the last one ends.
// Called from the tone timer's thread, with the tone queue's lock held.
class Speaker {
 public:
  virtual void toneStarted() = 0;
  virtual void silence() = 0;

 protected:
  ~Speaker() = default;
};

// Holds off break requests (and the signals that end the program) while the
// message files are rotated, so that a break never lands between the delete
// and the renames. releaseBreaks() lets the held ones through.
class BreakGuardian {
 public:
  virtual ~BreakGuardian() = default;
  virtual void holdBreaks() = 0;
  virtual void releaseBreaks() = 0;
};

// For callers with no breaks to hold.
class NoBreakGuardian final : public BreakGuardian {
 public:
  void holdBreaks() override {}
  void releaseBreaks() override {}
};

// The machine of one run, picked by main: the real host or a test one.
struct Machine {
  host::Dos& dos;
  Display& display;
  Speaker& speaker;
  BreakGuardian& breaks;
  // The value of CGASNOWCHK, or nullptr when it is not set.
  const char* snowCheckSetting = nullptr;
};

}  // namespace autopost
