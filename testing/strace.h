#pragma once

// Test support: strace, found and read back. Tests that look at the system
// calls of a run (what is flushed when, where a kill lands) start it under
// `strace -o FILE` and read FILE with readTrace.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace autopost::test {

// strace on PATH, or nothing. Run it with "-E" and sanitizerOptionsUnderTrace()
// (below), or a sanitized build fails under it.
std::optional<std::filesystem::path> findStrace();

// Why no trace can be taken here: "" when strace is installed and may trace
// (ptrace is often refused in containers), otherwise a reason for a skip.
std::string whyStraceCannotTrace();

// One system call as strace wrote it.
struct TracedCall {
  std::string name;
  std::string text;    // "name(arguments)", without the result
  std::string result;  // what follows " = "; "?" for a call the process died entering
  int ordinal = 0;     // the how-manieth call of its name in its thread, as inject=...:when= counts
  // What the call does: its text with each descriptor argument given as the
  // name it was opened by in this trace, "fsync(<DATA>)", for matching the
  // calls of two runs. Descriptor numbers differ from run to run (a
  // sanitizer's runtime opens descriptors of its own); this does not. A
  // descriptor the trace never saw opened keeps its number.
  std::string action;

  // The arguments, split at the commas between them: a quoted string, an
  // array or a structure stays one argument. `"TEMP.MSG"` keeps its quotes.
  std::vector<std::string> arguments() const;
  // The quoted strings among the arguments, unquoted (the file names).
  std::vector<std::string> names() const;
  // The first argument as a descriptor; -1 when it is none (AT_FDCWD).
  int firstDescriptor() const;
  // The result's number; nothing for "?" and the like.
  std::optional<long> value() const;
  bool succeeded() const { return value().value_or(-1) >= 0; }
};

struct Trace {
  std::vector<TracedCall> calls;  // of the traced program's first thread, in order
  bool killed = false;            // that thread died by SIGKILL
};

// For the environment of a program run under strace ("ASAN_OPTIONS=..."): a
// sanitized build's leak checker stops the process with ptrace at its exit,
// which the tracer holds, so it is turned off there; every other check and
// option stays as set. Without a sanitizer the variable is read by no one.
std::string sanitizerOptionsUnderTrace();

// What `strace -o file` wrote, with -f (a process id before each line) or
// without. Only the first thread's calls are kept; a call strace split around
// another thread's ("<unfinished ...>", "<... resumed>") is joined again.
Trace readTrace(const std::filesystem::path& file);

}  // namespace autopost::test
