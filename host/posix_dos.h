#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/dos.h"
#include "host/errno_map.h"
#include "host/unique_fd.h"

namespace autopost::host {

// The DOS services on a POSIX host. The drive is a host directory; every
// name is resolved by this layer itself, one component at a time relative to
// directory descriptors, so that nothing outside the drive is ever reached.
// The current directory is the layer's own and never the process's.
//
// Searches return their matches in byte order of the names.
//
// A file created while another is open for reading (the work file of a
// review) takes that file's owner and group, as far as the process may set
// them, and its read and write bits for group and others plus read and write
// for the owner, whatever the umask: the file it becomes stays the board's.
//
// A rename moves only what was read: when a name that a file was opened for
// reading by now names another file (another program saved one by rename),
// or that file has grown since its end was found (another program appended
// to it), renaming it fails with code 5, so that no record that was never
// shown is moved.
class PosixDos final : public Dos {
 public:
  // What the memory check leaves to the host itself (threads, terminal
  // buffers) out of a finite address-space limit.
  static constexpr std::uint64_t kHostReserveBytes = 8u << 20;

  // Opens `driveRoot` ("" is "/") as the drive's root. The current directory
  // is the host working directory's place in the drive, or the root when it
  // lies outside. Throws std::system_error when the root is no directory.
  explicit PosixDos(const std::string& driveRoot);
  ~PosixDos() override;
  PosixDos(const PosixDos&) = delete;
  PosixDos& operator=(const PosixDos&) = delete;

  DosResult<Handle> openFile(std::string_view name) override;
  DosResult<Handle> createFile(std::string_view name) override;
  DosResult<std::uint16_t> readFile(Handle handle, std::span<char> buffer) override;
  DosResult<std::uint16_t> writeFile(Handle handle, std::span<const char> bytes) override;
  DosResult<std::uint32_t> seekFile(Handle handle, std::int32_t offset, SeekFrom from) override;
  DosResult<Stored> closeFile(Handle handle) override;
  void setDiskTransferArea(FindBuffer* buffer) override { transferArea_ = buffer; }
  DosStatus findFirst(std::string_view pattern, std::uint8_t attributes) override;
  DosStatus findNext() override;
  DosStatus deleteFile(std::string_view name) override;
  DosStatus renameFile(std::string_view from, std::string_view to) override;
  DosStatus changeDirectory(std::string_view path) override;
  DosVersion version() override { return {3, 30}; }
  DosStatus resizeMemoryBlock(std::uint16_t paragraphs, std::uint16_t& largest) override;
  void setCriticalErrorHandler(CriticalErrorHandler* handler) override { handler_ = handler; }
  DosStatus lockCurrentDirectory() override;

  // The current directory in DOS form: "\" or "\ZEBL\DATA".
  std::string currentDirectory() const;

 private:
  // A name that a file was opened for reading by: its directory, and the
  // name in upper case, as DOS would see it.
  struct ReadName {
    dev_t device;
    ino_t inode;
    std::string name;
    friend auto operator<=>(const ReadName&, const ReadName&) = default;
  };
  // The file that such a name led to, and its end as last found. A
  // descriptor of its own keeps the file, so that no new file can be given
  // its inode number while it is remembered.
  struct ReadFile {
    UniqueFd pin;
    dev_t device;
    ino_t inode;
    off_t end;
  };
  struct OpenFile {
    UniqueFd fd;
    bool writable = false;
    bool created = false;     // by createFile: made durable on close
    std::uint64_t order = 0;  // of opening: the latest file open for reading is under review
    std::optional<ReadName> readName;  // for reading: the name it was opened by
  };
  // Where a file name leads: its directory, and the entry there that the last
  // component matches, if any.
  struct Place {
    UniqueFd directory;
    std::string givenName;
    std::optional<std::string> entry;
  };
  using Failure = std::optional<HostFailure>;

  // The file open for reading that was opened last, if any.
  const OpenFile* fileUnderReview() const;
  std::optional<ReadName> readNameOf(const Place& place) const;

  Failure openDirectory(const std::vector<std::string>& components, HostOperation operation,
                        UniqueFd& directory, std::vector<std::string>* matched = nullptr) const;
  Failure enterDirectory(std::vector<UniqueFd>& stack, const std::string& entry, int& links,
                         HostOperation operation, const struct stat* known = nullptr) const;
  // `status`, when given, receives the entry's status if the name matched
  // exactly (and is left alone otherwise).
  Failure findEntry(int directory, const std::string& name, HostOperation operation, FailedAt place,
                    std::string& entry, struct stat* status = nullptr) const;
  Failure locate(std::string_view name, HostOperation operation, Place& place) const;

  template <class T>
  DosResult<T> report(const HostFailure& failure);
  template <class T>
  DosResult<T> reportErrno(int error, HostOperation operation,
                           FailedAt place = FailedAt::kLastComponent) {
    return report<T>(mapErrno(error, operation, place));
  }

  UniqueFd root_;
  // The root's host path resolved, then as given when that differs, as
  // components: an absolute link under either is inside the drive.
  std::vector<std::vector<std::string>> rootPaths_;
  std::vector<std::string> current_;
  std::map<Handle, OpenFile> files_;
  std::uint64_t opened_ = 0;
  // Every name a file was opened for reading by, while it names that file.
  std::map<ReadName, ReadFile> readFiles_;
  FindBuffer* transferArea_ = nullptr;
  CriticalErrorHandler* handler_ = nullptr;
  struct Lock {
    UniqueFd fd;
    dev_t device;
    ino_t inode;
  };
  std::vector<Lock> locks_;
};

}  // namespace autopost::host
