/*
 * Finds strace, tries whether it may trace, and turns its output into a list of calls. readTrace
 * goes through the file line by line, keeps the thread of the first line, joins split calls and
 * numbers each call among those of its name. Only then does nameDescriptors walk the list in order
 * and fill in each action. The TracedCall methods parse `text` and `result` afresh whenever they
 * are asked, and names() and firstDescriptor() build on arguments().
 */
#include "testing/strace.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

namespace autopost::test {

std::optional<std::filesystem::path> findStrace() {
  const char* path = std::getenv("PATH");
  // An unset PATH falls back to the two usual directories; one that is set but empty gives no
  // directory to search.
  std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    if (directory.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(directory) / "strace";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Finding the program does not show that ptrace is permitted, so a real trace of `true` is run.
// strace passes on the exit status of what it traced, so 0 means the trace worked.
std::string whyStraceCannotTrace() {
  const auto strace = findStrace();
  if (!strace) return "strace is not installed";
  std::string probe = strace->string();
  // The path goes through a shell, and the quotes keep one with spaces in a single word.
  probe.insert(0, 1, '\'');
  probe += "' -qq -o /dev/null true >/dev/null 2>&1";
  if (std::system(probe.c_str()) != 0) return "strace cannot trace here (ptrace is not permitted)";
  return "";
}

// Goes through the text between the first "(" and the last ")" once, splitting at commas outside
// quotes and brackets: `write(3, "a, b", 4)` gives `3`, `"a, b"` and `4`.
std::vector<std::string> TracedCall::arguments() const {
  const std::size_t open = text.find('(');
  if (open == std::string::npos) return {};
  // A call the process died entering has no closing parenthesis.
  std::size_t close = text.rfind(')');
  // The arguments then run to the end of the text: "fsync(3" still gives "3".
  if (close == std::string::npos || close < open) close = text.size();
  const std::string_view inside = std::string_view(text).substr(open + 1, close - open - 1);
  std::vector<std::string> arguments;
  std::string current;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < inside.size(); ++i) {
    const char c = inside[i];
    if (quoted) {
      current += c;
      if (c == '\\' && i + 1 < inside.size()) {
        // The character after a backslash is taken over unexamined, so an escaped quote does not
        // end the string.
        current += inside[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '[' || c == '{' || c == '(') {
      ++depth;
    } else if (c == ']' || c == '}' || c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      arguments.push_back(current);
      current.clear();
      while (i + 1 < inside.size() && inside[i + 1] == ' ') ++i;
      continue;
    }
    current += c;
  }
  // No comma follows the last argument, so it is added here. An empty list, as in "getpid()", adds
  // nothing.
  if (!current.empty() || !arguments.empty()) arguments.push_back(current);
  return arguments;
}

std::vector<std::string> TracedCall::names() const {
  std::vector<std::string> names;
  for (const std::string& argument : arguments()) {
    if (argument.size() < 2 || argument.front() != '"') continue;
    // Stopping at the closing quote also leaves out the dots strace puts after a string it has
    // shortened.
    const std::size_t end = argument.find('"', 1);
    if (end != std::string::npos) names.push_back(argument.substr(1, end - 1));
  }
  return names;
}

int TracedCall::firstDescriptor() const {
  const std::vector<std::string> all = arguments();
  if (all.empty()) return -1;
  int fd = -1;
  const char* first = all.front().data();
  const char* last = first + all.front().size();
  const auto [end, error] = std::from_chars(first, last, fd);
  // The whole argument must be a number; one with anything after its digits gives -1, as AT_FDCWD
  // does.
  return error == std::errc() && end == last ? fd : -1;
}

// Reads only the number at the front: "-1 ENOSPC (No space left on device)" gives -1.
std::optional<long> TracedCall::value() const {
  long number = 0;
  const auto [end, error] = std::from_chars(result.data(), result.data() + result.size(), number);
  if (error != std::errc() || end == result.data()) return std::nullopt;
  return number;
}

std::string sanitizerOptionsUnderTrace() {
  const char* options = std::getenv("ASAN_OPTIONS");
  const std::string set = options != nullptr && *options != '\0' ? std::string(options) + ":" : "";
  // Where an option is given twice the later one counts, so detect_leaks=0 goes last:
  // "verbosity=1" becomes "ASAN_OPTIONS=verbosity=1:detect_leaks=0".
  return "ASAN_OPTIONS=" + set + "detect_leaks=0";
}

namespace {

// strace pads short calls with spaces to line up the results, and these would otherwise stay at
// the end of `text`.
std::string trimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

bool isNumber(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Which arguments are descriptors: the first of every call on a descriptor
// and of every *at call, and a second one for the calls with two.
std::vector<std::size_t> descriptorArguments(const std::string& call) {
  // Positions count from 0. symlinkat is listed because its first argument is the link's target, a
  // string, and its descriptor comes second.
  static const std::map<std::string, std::vector<std::size_t>, std::less<>> kOthers = {
      {"renameat", {0, 2}},
      {"renameat2", {0, 2}},
      {"linkat", {0, 2}},
      {"symlinkat", {1}},
      {"copy_file_range", {0, 2}},
      {"splice", {0, 2}},
      {"sendfile", {0, 1}},
      {"dup2", {0, 1}},
      {"dup3", {0, 1}}};
  const auto found = kOthers.find(call);
  return found == kOthers.end() ? std::vector<std::size_t>{0} : found->second;
}

// Must go in trace order, since descriptor numbers are reused: a call is named by the opens before
// it, and only then is its own result recorded. A later open that returns the same number replaces
// the name.
void nameDescriptors(Trace& trace) {
  std::map<std::string, std::string> names;  // descriptor to "<the name it was opened by>"
  for (TracedCall& call : trace.calls) {
    std::vector<std::string> arguments = call.arguments();
    for (const std::size_t position : descriptorArguments(call.name)) {
      // A call cut short by a kill may lack its later arguments, and AT_FDCWD is no number; both
      // are left as they are.
      if (position >= arguments.size() || !isNumber(arguments[position])) continue;
      if (const auto name = names.find(arguments[position]); name != names.end()) {
        arguments[position] = name->second;
      }
    }
    call.action = call.name + "(";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      call.action += (i == 0 ? "" : ", ") + arguments[i];
    }
    // The parenthesis is added even where the text has none, so a call the process died entering
    // has the same action as one that returned.
    call.action += ")";
    const bool opens = call.name == "open" || call.name == "openat" || call.name == "creat";
    const std::vector<std::string> opened = call.names();
    if (opens && call.succeeded() && !opened.empty()) {
      // succeeded() has made sure that there is a value. The name is the one given to the call,
      // not a full path: `openat(3, "DATA", ...)` that returns 4 makes 4 "<DATA>".
      names[std::to_string(*call.value())] = "<" + opened.front() + ">";
    }
  }
}

}  // namespace

Trace readTrace(const std::filesystem::path& file) {
  static constexpr std::string_view kUnfinished = " <unfinished ...>";
  static constexpr std::string_view kResumed = " resumed>";
  Trace trace;
  std::ifstream in(file);
  std::optional<std::string> mainThread;
  // One string is enough, because lines of other threads are dropped before they reach it and a
  // thread is in one call at a time.
  std::string unfinished;
  std::map<std::string, int> counts;
  const auto add = [&](const std::string& text, const std::string& result) {
    TracedCall call{text.substr(0, text.find('(')), trimRight(text), result, 0, {}};
    // Ordinals start at 1 and are counted for each name.
    call.ordinal = ++counts[call.name];
    trace.calls.push_back(std::move(call));
  };
  for (std::string line; std::getline(in, line);) {
    // With -f each line starts with the process id; without, there is one thread.
    std::string thread;
    std::string rest = line;
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line.front()))) {
      const std::size_t gap = line.find(' ');
      if (gap == std::string::npos) continue;
      thread = line.substr(0, gap);
      const std::size_t start = line.find_first_not_of(' ', gap);
      rest = start == std::string::npos ? "" : line.substr(start);
    }
    // Without process ids `thread` is empty on every line, so all of them pass the test below.
    if (!mainThread) mainThread = thread;
    if (thread != *mainThread) continue;
    // Must come before the general "+++" test, which would drop the line and with it the call
    // still pending.
    if (rest.starts_with("+++ killed by SIGKILL")) {
      if (!unfinished.empty()) add(unfinished, "?");
      unfinished.clear();
      trace.killed = true;
      continue;
    }
    if (rest.starts_with("+++") || rest.starts_with("---")) continue;
    if (rest.ends_with(kUnfinished)) {
      unfinished = rest.substr(0, rest.size() - kUnfinished.size());
      continue;
    }
    if (rest.starts_with("<... ")) {
      const std::size_t resumed = rest.find(kResumed);
      if (resumed == std::string::npos) continue;
      // Joins `write(3, "a, b", 4` and `) = 4` into one line, which is then split like any other.
      rest = unfinished + rest.substr(resumed + kResumed.size());
      unfinished.clear();
    }
    // The last " = " is taken, so one inside a quoted argument stays in the text.
    const std::size_t equals = rest.rfind(" = ");
    if (equals == std::string::npos) continue;
    add(rest.substr(0, equals), rest.substr(equals + 3));
  }
  nameDescriptors(trace);
  return trace;
}

}  // namespace autopost::test
