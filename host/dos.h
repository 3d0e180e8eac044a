#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace autopost::host {

// The outcome of one DOS service call: its value, or the DOS error code that
// the call reported (code 0 is a failure too: "no code of its own").
template <class T>
class DosResult {
 public:
  DosResult(T value) : value_(std::move(value)) {}  // NOLINT: success converts implicitly
  static DosResult failure(std::uint8_t code) { return DosResult(code, Tag{}); }

  bool ok() const { return !error_; }
  std::optional<std::uint8_t> error() const { return error_; }
  // REQUIRES: ok().
  const T& value() const { return value_; }

 private:
  struct Tag {};
  DosResult(std::uint8_t code, Tag) : error_(code) {}
  T value_{};
  std::optional<std::uint8_t> error_;
};

struct Done {};  // the value of a call that only succeeds or fails
using DosStatus = DosResult<Done>;
inline DosStatus success() {
  return DosStatus(Done{});
}

using Handle = int;

// The DOS error codes the host fails a call with.
namespace dos_error {
inline constexpr std::uint8_t kNoCode = 0;  // a failure with no code of its own
inline constexpr std::uint8_t kFileNotFound = 2;
inline constexpr std::uint8_t kPathNotFound = 3;
inline constexpr std::uint8_t kTooManyOpenFiles = 4;
inline constexpr std::uint8_t kAccessDenied = 5;
inline constexpr std::uint8_t kInvalidHandle = 6;
inline constexpr std::uint8_t kNotEnoughMemory = 8;
inline constexpr std::uint8_t kInvalidDrive = 15;
inline constexpr std::uint8_t kNotSameDevice = 17;
inline constexpr std::uint8_t kNoMoreFiles = 18;
}  // namespace dos_error

// The device failure codes the host tells the critical-error handler.
namespace device_error {
inline constexpr std::uint8_t kWriteProtected = 0;
inline constexpr std::uint8_t kDriveNotReady = 2;
inline constexpr std::uint8_t kUnknownMedia = 7;
inline constexpr std::uint8_t kWriteFault = 10;
inline constexpr std::uint8_t kReadFault = 11;
inline constexpr std::uint8_t kGeneralFailure = 12;
}  // namespace device_error

// ASCII-only case folding, as DOS compares and stores names.
inline char asciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

enum class SeekFrom : std::uint8_t { kStart = 0, kCurrent = 1, kEnd = 2 };

// What a close found of the data written to the file: all of them stored, or
// the disk full as they were flushed (a delayed allocation or a quota can
// refuse them only there).
enum class Stored : std::uint8_t { kAll, kDiskFull };

// DOS file attributes (PosixDos derives them from a file's mode bits).
namespace attribute {
inline constexpr std::uint8_t kReadOnly = 0x01;
inline constexpr std::uint8_t kHidden = 0x02;
inline constexpr std::uint8_t kSystem = 0x04;
inline constexpr std::uint8_t kVolume = 0x08;
inline constexpr std::uint8_t kDirectory = 0x10;
inline constexpr std::uint8_t kArchive = 0x20;
}  // namespace attribute

// The disk transfer area of a directory search: the match that find first or
// find next found last, and the host's state between one match and the next.
struct FindBuffer {
  std::string name;  // the matched entry's name, without a directory
  std::uint8_t attributes = 0;
  std::uint32_t size = 0;
  // Host-private search state: the names still to be returned, in order,
  // and the directory they are in (its names from the drive's root).
  std::vector<std::string> pending;
  std::vector<std::string> directory;
};

struct DosVersion {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
};

// The program's critical-error handler. The host calls it, inside a service
// call, for a device failure (code 0 to 15), and then carries on with the call
// as told by "ignore". It must not call the host.
class CriticalErrorHandler {
 public:
  virtual void onDeviceFailure(std::uint8_t code) noexcept = 0;

 protected:
  ~CriticalErrorHandler() = default;
};

// The DOS file, directory and process services the program uses. Names are
// DOS names on the current drive: `\` or `/` separate components, `.` and
// `..` work as in DOS, `C:` may stand first, and a NUL byte ends a name.
// Every call returns a DOS error code on failure; a device failure is told to
// the critical-error handler instead (and the call may then report success).
class Dos {
 public:
  virtual ~Dos() = default;

  // 3Dh, access 0: opens an existing regular file for reading.
  virtual DosResult<Handle> openFile(std::string_view name) = 0;
  // 3Ch, attribute 0: creates a regular file, or truncates an existing one.
  virtual DosResult<Handle> createFile(std::string_view name) = 0;
  // 3Fh: reads up to buffer.size() bytes; 0 at the end of the file.
  virtual DosResult<std::uint16_t> readFile(Handle handle, std::span<char> buffer) = 0;
  // 40h: writes the bytes; fewer than asked means the disk is full (the
  // bytes that fitted are in the file).
  virtual DosResult<std::uint16_t> writeFile(Handle handle, std::span<const char> bytes) = 0;
  // 42h: moves the file pointer; returns the new position.
  virtual DosResult<std::uint32_t> seekFile(Handle handle, std::int32_t offset, SeekFrom from) = 0;
  // 3Eh: closes the handle. A file created by createFile is durable before
  // this returns, or kDiskFull says that not all of its data are stored; the
  // handle is gone even when the call fails.
  virtual DosResult<Stored> closeFile(Handle handle) = 0;

  // 1Ah: the buffer that find first and find next fill (not owned).
  virtual void setDiskTransferArea(FindBuffer* buffer) = 0;
  // 4Eh: the first entry matching the pattern with the search attributes
  // (0: ordinary files only). No match: code 2 or 18; no directory: code 3.
  // Wildcards match in any letter case; a name without them matches only the
  // one entry that its lookup finds.
  virtual DosStatus findFirst(std::string_view pattern, std::uint8_t attributes) = 0;
  // 4Fh: the next match; code 18 when there is none.
  virtual DosStatus findNext() = 0;
  // 41h: deletes a regular file (durably).
  virtual DosStatus deleteFile(std::string_view name) = 0;
  // 56h: renames or moves a file within the drive, atomically and never
  // replacing an existing entry (code 5), durably.
  virtual DosStatus renameFile(std::string_view from, std::string_view to) = 0;
  // 3Bh: makes a directory current.
  virtual DosStatus changeDirectory(std::string_view path) = 0;

  // 30h.
  virtual DosVersion version() = 0;
  // 4Ah: sets the program's memory block to `paragraphs` (16 bytes each).
  // Fails with code 8 when that much is not available; `largest` then holds
  // the largest size that is.
  virtual DosStatus resizeMemoryBlock(std::uint16_t paragraphs, std::uint16_t& largest) = 0;

  // Installs the critical-error handler for the calls that follow (nullptr:
  // none; device failures then go unreported).
  virtual void setCriticalErrorHandler(CriticalErrorHandler* handler) = 0;

  // The board lock: an exclusive, non-blocking advisory lock on the current
  // directory, held until the process ends. Code 5 when another holds it.
  virtual DosStatus lockCurrentDirectory() = 0;
};

}  // namespace autopost::host
