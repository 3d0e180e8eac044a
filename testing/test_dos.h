#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/dos.h"

namespace autopost::test {

// A Dos that forwards every call to another Dos, records each call, and
// makes chosen calls fail, for what a real system cannot do on demand.
//
//   PosixDos real(root);
//   TestDos dos(real);
//   dos.inject(TestDos::Call::kWriteFile, 2, TestDos::shortWrite(100));
//   dos.inject(TestDos::Call::kRenameFile, 1, TestDos::deviceFailure(2));
//   dos.injectAt(7, TestDos::dosError(5));
//   ... run the program against `dos` ...
//   EXPECT_EQ(dos.log()[0], "changeDirectory \\ZEBL\\DATA");
//
// Calls are counted over the TestDos's whole life, every call included (also
// the set... calls and version): injectAt(i) strikes the call that will
// stand at log()[i], inject(call, n) the n-th call of that kind (from 1). A
// fault strikes once. Faults apply to the calls that report a result, not to
// setDiskTransferArea, setCriticalErrorHandler or version.
class TestDos final : public host::Dos {
 public:
  enum class Call : std::uint8_t {
    kOpenFile,
    kCreateFile,
    kReadFile,
    kWriteFile,
    kSeekFile,
    kCloseFile,
    kSetDiskTransferArea,
    kFindFirst,
    kFindNext,
    kDeleteFile,
    kRenameFile,
    kChangeDirectory,
    kVersion,
    kResizeMemoryBlock,
    kSetCriticalErrorHandler,
    kLockCurrentDirectory,
  };

  struct Fault {
    enum class Kind : std::uint8_t {
      kDosError,                // the call is not made; it fails with `value`
      kDeviceFailure,           // the call is not made; the handler is told device code
                                // `value`, and the call fails with code 0
      kDeviceFailureOnSuccess,  // the call is made, the handler is told `value`, and the
                                // call's own result is returned
      kShortWrite,              // writeFile only: the first `value` bytes are written
      kDiskFullAtClose,         // closeFile only: the file is closed, and the close
                                // reports that not all of its data are stored
    };
    Kind kind;
    std::uint16_t value;
  };
  static Fault dosError(std::uint8_t code) { return {Fault::Kind::kDosError, code}; }
  static Fault deviceFailure(std::uint8_t code) { return {Fault::Kind::kDeviceFailure, code}; }
  static Fault deviceFailureOnSuccess(std::uint8_t code) {
    return {Fault::Kind::kDeviceFailureOnSuccess, code};
  }
  static Fault shortWrite(std::uint16_t bytes) { return {Fault::Kind::kShortWrite, bytes}; }
  static Fault diskFullAtClose() { return {Fault::Kind::kDiskFullAtClose, 0}; }

  struct LoggedCall {
    Call call;
    std::string text;  // the call's name and arguments, as in log()
  };

  explicit TestDos(host::Dos& target) : target_(target) {}

  // REQUIRES: occurrence >= 1; a short write only for kWriteFile, a disk full
  // at the close only for kCloseFile.
  void inject(Call call, int occurrence, Fault fault);
  // REQUIRES: index not yet reached; a short write only at a writeFile, a
  // disk full at the close only at a closeFile.
  void injectAt(std::size_t index, Fault fault);

  // What version() reports, in place of the target's.
  void setVersion(host::DosVersion version) { version_ = version; }
  // The largest memory block, in paragraphs: resizeMemoryBlock then answers
  // from it and no longer asks the target.
  void setLargestMemory(std::uint16_t paragraphs) { largestMemory_ = paragraphs; }

  // Every call so far, in order: its name and arguments separated by blanks,
  // e.g. "openFile AUTOPOST.MSG", "readFile 5 128" (handle, size),
  // "writeFile 6 255", "seekFile 5 0 end", "closeFile 5", "findFirst *.* 0",
  // "findNext", "deleteFile BACKUP.MSG", "renameFile A B",
  // "changeDirectory \ZEBL", "resizeMemoryBlock 4096", "version",
  // "setDiskTransferArea", "setCriticalErrorHandler", "lockCurrentDirectory".
  std::vector<std::string> log() const;
  const std::vector<LoggedCall>& calls() const { return calls_; }
  static std::string_view callName(Call call);

  host::DosResult<host::Handle> openFile(std::string_view name) override;
  host::DosResult<host::Handle> createFile(std::string_view name) override;
  host::DosResult<std::uint16_t> readFile(host::Handle handle, std::span<char> buffer) override;
  host::DosResult<std::uint16_t> writeFile(host::Handle handle,
                                           std::span<const char> bytes) override;
  host::DosResult<std::uint32_t> seekFile(host::Handle handle, std::int32_t offset,
                                          host::SeekFrom from) override;
  host::DosResult<host::Stored> closeFile(host::Handle handle) override;
  void setDiskTransferArea(host::FindBuffer* buffer) override;
  host::DosStatus findFirst(std::string_view pattern, std::uint8_t attributes) override;
  host::DosStatus findNext() override;
  host::DosStatus deleteFile(std::string_view name) override;
  host::DosStatus renameFile(std::string_view from, std::string_view to) override;
  host::DosStatus changeDirectory(std::string_view path) override;
  host::DosVersion version() override;
  host::DosStatus resizeMemoryBlock(std::uint16_t paragraphs, std::uint16_t& largest) override;
  void setCriticalErrorHandler(host::CriticalErrorHandler* handler) override;
  host::DosStatus lockCurrentDirectory() override;

 private:
  struct Injection {
    std::optional<Call> call;  // with occurrence; else by index
    int occurrence = 0;
    std::size_t index = 0;
    Fault fault;
  };

  // Logs the call and takes the fault that strikes it, if any.
  std::optional<Fault> record(Call call, std::string arguments);
  // Logs the call, then makes it (`forward()`) or fails it as its fault says.
  template <class T, class Forward>
  host::DosResult<T> run(Call call, std::string arguments, Forward&& forward);
  // The result of a call struck by `fault` (none: the call as made).
  template <class T, class Forward>
  host::DosResult<T> strike(const std::optional<Fault>& fault, Forward&& forward);
  void tellDeviceFailure(std::uint16_t code);

  host::Dos& target_;
  host::CriticalErrorHandler* handler_ = nullptr;
  std::vector<LoggedCall> calls_;
  std::vector<int> counts_ = std::vector<int>(16, 0);
  std::vector<Injection> injections_;
  std::optional<host::DosVersion> version_;
  std::optional<std::uint16_t> largestMemory_;
};

// A critical-error handler that keeps the device codes it was told.
class RecordingHandler final : public host::CriticalErrorHandler {
 public:
  void onDeviceFailure(std::uint8_t code) noexcept override { codes.push_back(code); }
  std::vector<int> codes;
};

}  // namespace autopost::test
