#pragma once

#include <cstddef>
#include <string>

#include "console/machine.h"
#include "console/screen.h"
#include "console/tone_queue.h"
#include "lifecycle/text.h"

namespace autopost {

// The single console: the text screen with its cursor and fixed attribute 7,
// the tone of byte 7, and the prompted answer line. Output never fails.
class Console {
 public:
  static constexpr std::size_t kMaxAnswerLength = 255;

  // REQUIRES: width is 80 or 40.
  Console(int width, ToneQueue& tones, ConsoleDevice& device);

  // Every row blank, cursor at row 1, column 1.
  void clearScreen();
  // The fit check (a line end first when the text would pass column W, even
  // at column 1), then writeRaw.
  void printText(const Text& text);
  // writeRaw of the single byte 13.
  void endLine();
  // The bytes at the cursor with the control-byte, eager-wrap and scroll rules.
  void writeRaw(const Text& text);
  void setCursorVisible(bool visible);

  // Shows the prompt, edits one answer line until Enter, then ends the line.
  void promptLine(const Text& prompt);
  // The next field of the answer line (quotes, blanks, commas).
  Text nextField();

  const Screen& screen() const { return screen_; }
  Screen& screen() { return screen_; }
  int width() const { return screen_.width(); }

 private:
  void writeByte(unsigned char byte);
  void writeCharacter(unsigned char byte);
  void newLine();

  Screen screen_;
  ToneQueue& tones_;
  ConsoleDevice& device_;
  std::string answerLine_;
  std::size_t readPosition_ = 0;
};

// Whether screen writes wait for the CGA retrace, from the value of
// CGASNOWCHK (nullptr when unset) and whether an EGA, VGA or MCGA class
// display is present. A terminal counts as one.
bool cgaSnowCheck(const char* value, bool egaClassDisplay);

}  // namespace autopost
