// DOS names and wildcards from arbitrary bytes. The parser never yields a
// component that could step out of the drive or name two levels at once;
// the host layer, on a scratch drive whose links point every which way, never
// opens, finds or enters anything outside it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/dos_path.h"
#include "host/posix_dos.h"
#include "host/wildcard.h"
#include "testing/scoped_temp_dir.h"

namespace autopost::host {
namespace {

namespace fs = std::filesystem;

void check(bool condition) {
  if (!condition) std::abort();
}

// A component opened relative to its directory reaches that directory's
// entry and nothing else.
void checkComponents(const std::vector<std::string>& components) {
  for (const std::string& part : components) {
    check(!part.empty() && part != "." && part != "..");
    check(part.find_first_of(std::string_view("\\/\0", 3)) == std::string::npos);
  }
}

std::string asciiUpper(std::string_view text) {
  std::string upper(text);
  std::ranges::transform(upper, upper.begin(), host::asciiUpper);
  return upper;
}

// base/drive is the drive; base/outside holds what must stay out of reach.
struct Scratch {
  Scratch() : base("autopost-fuzz"), drive(base.path() / "drive") {
    const fs::path outside = base.path() / "outside";
    fs::create_directories(drive / "ZEBL" / "DATA");
    fs::create_directories(drive / "A" / "B");
    fs::create_directories(outside / "OUTDIR");
    file(drive / "ZEBL" / "DATA" / "AUTOPOST.MSG");
    file(drive / "A" / "B" / "c.txt");
    file(drive / "Mixed.Case");
    file(outside / "OUTSIDE.TXT");
    file(outside / "OUTDIR" / "DEEP.TXT");
    // Before the links, which lead to the outside files too.
    for (const auto& entry : fs::recursive_directory_iterator(drive)) {
      if (entry.is_regular_file()) driveFiles.insert(inode(entry.path()));
    }
    fs::create_directory_symlink("..", drive / "UP");
    fs::create_directory_symlink("../..", drive / "A" / "UPUP");
    fs::create_directory_symlink("../../outside", drive / "A" / "OUT");
    fs::create_directory_symlink("/", drive / "SLASH");
    fs::create_directory_symlink(outside, drive / "OUTABS");
    fs::create_directory_symlink(drive / "A", drive / "INABS");
    fs::create_directory_symlink("B/../..", drive / "A" / "SELF");
    fs::create_symlink("LOOP", drive / "LOOP");
    fs::create_symlink(outside / "OUTSIDE.TXT", drive / "FILELINK");
  }
  static void file(const fs::path& path) { std::ofstream(path) << path.filename().string(); }
  static std::pair<dev_t, ino_t> inode(const fs::path& path) {
    struct stat status;
    check(::stat(path.c_str(), &status) == 0);
    return {status.st_dev, status.st_ino};
  }

  test::ScopedTempDir base;
  fs::path drive;
  std::set<std::pair<dev_t, ino_t>> driveFiles;
};

// The input: the current directory, the name and the pattern, split at the
// first two 0xFF bytes (the name may hold NUL bytes).
std::vector<std::string_view> fields(std::string_view input) {
  std::vector<std::string_view> parts;
  for (int i = 0; i < 2; ++i) {
    const std::size_t cut = input.find('\xff');
    if (cut == std::string_view::npos) break;
    parts.push_back(input.substr(0, cut));
    input.remove_prefix(cut + 1);
  }
  parts.push_back(input);
  parts.resize(3);
  return parts;
}

void checkParser(std::string_view directory, std::string_view name, std::string_view pattern) {
  std::vector<std::string> current;
  if (const DosResult<DosName> parsed = parseDosName(directory, {}); parsed.ok()) {
    current = parsed.value().components;
    checkComponents(current);
  }
  const DosResult<DosName> parsed = parseDosName(name, current);
  const std::string_view untilNul = name.substr(0, name.find('\0'));
  if (!parsed.ok()) {
    // Only another drive is refused.
    check(*parsed.error() == 15 && untilNul.size() >= 2 && untilNul[1] == ':');
    check(untilNul[0] != 'C' && untilNul[0] != 'c');
    return;
  }
  const DosName& result = parsed.value();
  checkComponents(result.components);

  std::string_view path = untilNul;
  if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) {
    // From the root, whatever the current directory.
    check(parseDosName(name, {}).value().components == result.components);
  }
  // The DOS form names the same place. (A first component that starts with
  // a colon, from "C::x", reads back as a drive; DOS names hold no colon.)
  if (result.components.empty() || result.components.front().front() != ':') {
    const DosResult<DosName> again = parseDosName(dosPathString(result.components), current);
    check(again.ok() && again.value().components == result.components);
  }

  check(matchesDosPattern(name, name));
  check(matchesDosPattern(asciiUpper(name), name));
  check(matchesDosPattern(name, "*.*"));
  const bool matched = matchesDosPattern(name, pattern);
  check(matchesDosPattern(asciiUpper(name), asciiUpper(pattern)) == matched);
}

void checkHost(const Scratch& scratch, std::string_view directory, std::string_view name,
               std::string_view pattern) {
  PosixDos dos(scratch.drive.string());
  if (!directory.empty()) static_cast<void>(dos.changeDirectory(directory));
  checkComponents(parseDosName(dos.currentDirectory(), {}).value().components);

  if (const DosResult<Handle> opened = dos.openFile(name); opened.ok()) {
    struct stat status;
    check(::fstat(opened.value(), &status) == 0);
    check(scratch.driveFiles.count({status.st_dev, status.st_ino}) == 1);
    static_cast<void>(dos.closeFile(opened.value()));
  }

  FindBuffer found;
  dos.setDiskTransferArea(&found);
  const std::uint8_t everything = attribute::kDirectory | attribute::kHidden | attribute::kSystem;
  DosStatus status = dos.findFirst(pattern, everything);
  for (int n = 0; status.ok() && n < 64; ++n) {
    check(found.name != "OUTSIDE.TXT" && found.name != "OUTDIR" && found.name != "DEEP.TXT");
    status = dos.findNext();
  }
}

}  // namespace
}  // namespace autopost::host

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace autopost::host;
  static const Scratch scratch;
  const std::vector<std::string_view> parts =
      fields(std::string_view(reinterpret_cast<const char*>(data), size));
  checkParser(parts[0], parts[1], parts[2]);
  checkHost(scratch, parts[0], parts[1], parts[2]);
  return 0;
}
