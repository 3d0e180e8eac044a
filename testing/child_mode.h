#pragma once

// Test support: this test binary started again as a child process, to run
// one body in place of its tests (under strace, or in a tmux pane):
//
//   const ChildMode kTraced("rotation-end", [](const std::string& drive) {
//     ...
//     return 0;  // the child's exit status
//   });
//   runChild({strace, "-o", trace, ChildMode::executable()}, {kTraced.variable(drive)});
//
// The body runs before main(), when the binary finds its mode named in
// AUTOPOST_TEST_CHILD, so it may use the library and what its own file
// defines above it, and nothing of GoogleTest.

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace autopost::test {

class ChildMode {
 public:
  using Body = int (*)(const std::string& argument);

  // Runs `body` and exits with its result when this process was started with
  // this mode's variable; does nothing otherwise.
  ChildMode(std::string name, Body body);

  // The NAME=value assignment that starts the binary in this mode, handing
  // the body `argument`.
  std::string variable(const std::string& argument = "") const;

  // This binary, to be started again.
  static std::filesystem::path executable();

 private:
  std::string name_;
};

struct ChildOptions {
  std::vector<std::string> environment;  // NAME=value, added to this process's
  bool quiet = false;                    // its standard error to /dev/null
};

// Runs argv[0] (a path) with `argv` and waits for it: its exit status,
// 128 + the signal that ended it, or -1 when it could not be started.
int runChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Runs `body` in a forked copy of this process, for what changes the whole
// process (a resource limit, the user it runs as): the child's exit status,
// which is what `body` returns, or 128 + the signal that ended it.
template <class Body>
int inForkedChild(Body&& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace autopost::test
