/*
 * Starts a program, such as this binary itself, as a child process and turns how it ended into one
 * number. An environment assignment picks the child's job: the constructor whose name matches runs
 * its body and exits, while the others return and let startup go on.
 */
#include "testing/child_mode.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

extern char** environ;

namespace autopost::test {

namespace {

constexpr char kVariable[] = "AUTOPOST_TEST_CHILD";

}  // namespace

ChildMode::ChildMode(std::string name, Body body) : name_(std::move(name)) {
  const char* value = std::getenv(kVariable);
  if (value == nullptr) return;
  const std::string selected = value;
  const std::size_t colon = selected.find(':');
  // Only the first colon splits, so "m:/a:b" selects m and passes "/a:b"; without a colon the
  // whole value is the name.
  if (selected.substr(0, colon) != name_) return;
  std::exit(body(colon == std::string::npos ? "" : selected.substr(colon + 1)));
}

std::string ChildMode::variable(const std::string& argument) const {
  return std::string(kVariable) + "=" + name_ + (argument.empty() ? "" : ":" + argument);
}

std::filesystem::path ChildMode::executable() {
  // Resolved here because the unresolved link, opened by strace, would name strace.
  return std::filesystem::read_symlink("/proc/self/exe");
}

int runChild(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> assignments = options.environment;
  std::vector<char*> env;
  for (std::string& assignment : assignments) env.push_back(assignment.data());
  // Inherited entries come last, so a lookup that stops at the first match finds the caller's
  // value for a duplicate name.
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.quiet) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace autopost::test
