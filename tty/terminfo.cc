#include "tty/terminfo.h"

#include <algorithm>
#include <cassert>

// Only the terminfo database layer of the library: no screen, no output of
// its own. term.h defines every capability name (columns, lines, ...) as a
// macro, which is why it is included here and nowhere else.
#include <curses.h>
#include <term.h>

namespace autopost::tty {
namespace {

// tputs hands its output to a plain function, one byte at a time; this is
// the buffer the current call fills.
thread_local std::string* tputsSink = nullptr;

int putToSink(int c) {
  tputsSink->push_back(static_cast<char>(c));
  return c;
}

void appendExpanded(std::string& out, const char* capability) {
  std::string* const outer = tputsSink;
  tputsSink = &out;
  tputs(capability, 1, putToSink);
  tputsSink = outer;
}

void appendExpanded(std::string& out, const char* capability, int p1, int p2) {
  const char* const expanded = tiparm(capability, p1, p2);
  if (expanded != nullptr) appendExpanded(out, expanded);
}

std::string stringCapability(const char* name) {
  const char* value = tigetstr(name);
  // nullptr: absent; (char*)-1: not a string capability.
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return value;
}

// `name` nullptr: the entry TERM names.
std::optional<Capabilities> loadEntry(const char* name, int fd) {
  int status = 0;
  if (setupterm(name, fd, &status) != OK) return std::nullopt;
  Capabilities caps;
  caps.cursorAddress = stringCapability("cup");
  caps.changeScrollRegion = stringCapability("csr");
  caps.clearToLineEnd = stringCapability("el");
  caps.clearScreen = stringCapability("clear");
  if (caps.clearScreen.empty()) {
    const std::string home = stringCapability("home");
    const std::string clearToEnd = stringCapability("ed");
    if (!home.empty() && !clearToEnd.empty()) caps.clearScreen = home + clearToEnd;
  }
  caps.cursorInvisible = stringCapability("civis");
  caps.cursorNormal = stringCapability("cnorm");
  caps.exitAttributes = stringCapability("sgr0");
  caps.entryRows = std::max(tigetnum("lines"), 0);
  caps.entryColumns = std::max(tigetnum("cols"), 0);
  del_curterm(cur_term);
  return caps;
}

}  // namespace

std::optional<Capabilities> loadCapabilities(int fd) {
  return loadEntry(nullptr, fd);
}

std::optional<Capabilities> loadCapabilitiesFor(const std::string& terminalName) {
  // An empty name would make terminfo fall back on TERM.
  if (terminalName.empty()) return std::nullopt;
  return loadEntry(terminalName.c_str(), -1);
}

std::string expand(const std::string& capability) {
  std::string out;
  if (!capability.empty()) appendExpanded(out, capability.c_str());
  return out;
}

std::string moveTo(const Capabilities& caps, int row, int column) {
  assert(!caps.cursorAddress.empty());
  std::string out;
  appendExpanded(out, caps.cursorAddress.c_str(), row - 1, column - 1);
  return out;
}

std::string scrollRegion(const Capabilities& caps, int top, int bottom) {
  std::string out;
  if (!caps.changeScrollRegion.empty()) {
    appendExpanded(out, caps.changeScrollRegion.c_str(), top - 1, bottom - 1);
  }
  return out;
}

}  // namespace autopost::tty
