// autopost-review: the operator's console review of the board's autoposts.
// main() checks what touches nothing (arguments, the drive, the terminal),
// then hands the real host and terminal to the main routine.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "console/machine.h"
#include "host/escaped.h"
#include "host/posix_dos.h"
#include "review/main_routine.h"
#include "tty/locale.h"
#include "tty/terminal.h"

namespace autopost {
namespace {

constexpr int kExitUnusable = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage = "usage: autopost-review [--help | --version]\n";
constexpr std::string_view kHelp =
    "usage: autopost-review [--help | --version]\n"
    "\n"
    "Shows each autopost of \\ZEBL\\DATA\\AUTOPOST.MSG on the terminal and asks\n"
    "whether to delete it (an answer starting with y or Y deletes). The kept\n"
    "records become the new AUTOPOST.MSG; the reviewed file becomes BACKUP.MSG.\n"
    "\n"
    "Environment:\n"
    "  ZEBL_DRIVE   the directory that is the board's drive root (default /)\n"
    "\n"
    "Exit status: 0 done; the error number after an error report; 1 when the\n"
    "program cannot start; 2 for a bad argument. See autopost-review(1).\n";

// False when the stream could not take all of `text` (errno says why).
bool print(std::FILE* stream, std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  return std::fflush(stream) == 0 && written;
}

// --help and --version: a reader of standard output that got nothing (a full
// disk, a closed descriptor) must not be told that all went well.
int printInformation(std::string_view text) {
  if (print(stdout, text)) return 0;
  const int error = errno;
  print(stderr, std::string("autopost-review: standard output: ") + std::strerror(error) + "\n");
  return kExitUnusable;
}

int realMain(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view argument = argv[1];
    if (argc == 2 && argument == "--help") {
      return printInformation(kHelp);
    }
    if (argc == 2 && argument == "--version") {
      return printInformation("autopost-review " AUTOPOST_VERSION "\n");
    }
    print(stderr, kUsage);
    return kExitUsage;
  }

  const char* driveVariable = std::getenv("ZEBL_DRIVE");
  const std::string drive = driveVariable != nullptr ? driveVariable : "";
  std::optional<host::PosixDos> dos;
  try {
    dos.emplace(drive);
  } catch (const std::system_error&) {
    print(stderr,
          "autopost-review: ZEBL_DRIVE: " + host::escapeControlBytes(drive, tty::localeIsUtf8()) +
              ": not a directory\n");
    return kExitUnusable;
  }

  std::optional<tty::Terminal> terminal;
  try {
    terminal.emplace();
  } catch (const tty::TerminalUnusable& unusable) {
    print(stderr, std::string(unusable.what()) + "\n");
    return kExitUnusable;
  }

  Machine machine{*dos, *terminal, *terminal, *terminal, std::getenv("CGASNOWCHK")};
  return mainRoutine(machine);
}

}  // namespace
}  // namespace autopost

int main(int argc, char** argv) {
  try {
    return autopost::realMain(argc, argv);
  } catch (const std::exception& error) {
    // The terminal is put back by its destructor on the way out.
    std::fprintf(stderr, "autopost-review: %s\n", error.what());
    return EXIT_FAILURE;
  }
}
