#pragma once

#include <optional>
#include <string>

namespace autopost::tty {

// The terminfo strings the display is driven by, as read from the entry
// (parameterised ones still in terminfo form). Only cursorAddress is
// required; without a scroll region every scroll is a repaint, without an
// erase a row is padded with blanks.
struct Capabilities {
  std::string cursorAddress;       // cup
  std::string changeScrollRegion;  // csr
  std::string clearToLineEnd;      // el
  std::string clearScreen;         // clear, or home + ed
  std::string cursorInvisible;     // civis
  std::string cursorNormal;        // cnorm
  std::string exitAttributes;      // sgr0

  // The entry's own size (lines, cols), for a terminal that reports none.
  int entryRows = 0;
  int entryColumns = 0;
};

// Reads the terminfo entry that TERM names, for the terminal on `fd`;
// nothing when there is no entry. Keeps no terminal state behind.
std::optional<Capabilities> loadCapabilities(int fd);
// The same for the entry `terminalName` names, with no terminal at hand (for
// measuring and testing against real entries).
std::optional<Capabilities> loadCapabilitiesFor(const std::string& terminalName);

// The expansions of the capabilities, through tiparm and tputs (padding
// dropped), row and column counted from 1.
std::string moveTo(const Capabilities& caps, int row, int column);
std::string scrollRegion(const Capabilities& caps, int top, int bottom);
std::string expand(const std::string& capability);

}  // namespace autopost::tty
