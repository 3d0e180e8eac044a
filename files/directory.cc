#include "files/directory.h"

#include <algorithm>
#include <cstdint>

namespace autopost {

namespace {

constexpr std::size_t kMaxSystemName = 255;
constexpr std::size_t kMaxRenameName = 127;
constexpr std::uint8_t kOrdinaryFiles = 0;

// The host takes "/" as a separator as well as "\", so a pattern's directory
// part must end at either; otherwise "SUB/*.TMP" would delete the matches'
// namesakes in the current directory.
bool endsDirectoryPart(char c) {
  return c == ':' || c == '\\' || c == '/';
}

// Points the host's search results at `buffer` for one delete, and away from
// it again when the delete ends, however it ends.
class DiskTransferArea {
 public:
  DiskTransferArea(SystemCalls& calls, host::FindBuffer& buffer) : calls_(calls) {
    calls_.callSystem([&](host::Dos& dos) {
      dos.setDiskTransferArea(&buffer);
      return host::success();
    });
  }
  ~DiskTransferArea() { calls_.dos().setDiskTransferArea(nullptr); }
  DiskTransferArea(const DiskTransferArea&) = delete;
  DiskTransferArea& operator=(const DiskTransferArea&) = delete;

 private:
  SystemCalls& calls_;
};

}  // namespace

std::string toSystemName(const Text& text) {
  const std::size_t end = std::min({text.find('\0'), text.size(), kMaxSystemName});
  return text.substr(0, end);
}

void changeDirectory(SystemCalls& calls, const Text& path) {
  const std::string name = toSystemName(path);
  if (!calls.callDirectly([&](host::Dos& dos) { return dos.changeDirectory(name); })) {
    raiseError(errors::kPathNotFound);
  }
}

void lockCurrentDirectory(SystemCalls& calls) {
  calls.callSystem([](host::Dos& dos) { return dos.lockCurrentDirectory(); });
}

void deleteFiles(SystemCalls& calls, const Text& pattern) {
  std::string name = toSystemName(pattern);
  if (name.empty()) raiseError(errors::kBadArgument);
  if (endsDirectoryPart(name.back())) name += "*.*";
  const auto lastSeparator = std::find_if(name.rbegin(), name.rend(), endsDirectoryPart);
  const std::string directoryPart(name.begin(), lastSeparator.base());

  host::FindBuffer found;
  const DiskTransferArea area(calls, found);
  calls.callSystem([&](host::Dos& dos) { return dos.findFirst(name, kOrdinaryFiles); });
  bool searchEnded = false;
  while (!searchEnded) {
    const std::string victim = directoryPart + found.name;
    calls.callSystem([&](host::Dos& dos) { return dos.deleteFile(victim); });
    // "No more files" ends the delete; any other failure of the search, and
    // a device failure in any case, is raised.
    calls.callSystem([&](host::Dos& dos) {
      host::DosStatus next = dos.findNext();
      if (!next.ok() && *next.error() == host::dos_error::kNoMoreFiles) {
        searchEnded = true;
        return host::success();
      }
      return next;
    });
  }
}

void renameFile(SystemCalls& calls, const Text& from, const Text& to) {
  if (to.size() > kMaxRenameName) raiseError(errors::kBadName);
  const std::string newName = toSystemName(to);
  if (from.size() > kMaxRenameName) raiseError(errors::kBadName);
  const std::string oldName = toSystemName(from);
  calls.callSystem([&](host::Dos& dos) { return dos.renameFile(oldName, newName); });
}

}  // namespace autopost
