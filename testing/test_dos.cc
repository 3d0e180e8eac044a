/*
 * Puts a layer over another Dos so that tests can see every call and make chosen ones fail. Each
 * overridden method goes through record(), which logs the call, counts it by kind and takes out
 * the fault that matches it, if any. strike() then forwards the call or turns the fault into a
 * result, and run() joins the two steps for most methods. writeFile and closeFile take the steps
 * separately, as each has one fault that strike() cannot carry out. A fault must be queued before
 * its call, because matching happens only while a call is being recorded.
 */
#include "testing/test_dos.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace autopost::test {

std::string_view TestDos::callName(Call call) {
  switch (call) {
    case Call::kOpenFile:
      return "openFile";
    case Call::kCreateFile:
      return "createFile";
    case Call::kReadFile:
      return "readFile";
    case Call::kWriteFile:
      return "writeFile";
    case Call::kSeekFile:
      return "seekFile";
    case Call::kCloseFile:
      return "closeFile";
    case Call::kSetDiskTransferArea:
      return "setDiskTransferArea";
    case Call::kFindFirst:
      return "findFirst";
    case Call::kFindNext:
      return "findNext";
    case Call::kDeleteFile:
      return "deleteFile";
    case Call::kRenameFile:
      return "renameFile";
    case Call::kChangeDirectory:
      return "changeDirectory";
    case Call::kVersion:
      return "version";
    case Call::kResizeMemoryBlock:
      return "resizeMemoryBlock";
    case Call::kSetCriticalErrorHandler:
      return "setCriticalErrorHandler";
    case Call::kLockCurrentDirectory:
      return "lockCurrentDirectory";
  }
  return "?";
}

void TestDos::inject(Call call, int occurrence, Fault fault) {
  assert(occurrence >= 1);
  // These two kinds are handled only in writeFile and closeFile, so on another call they would
  // reach the assert in strike().
  assert(fault.kind != Fault::Kind::kShortWrite || call == Call::kWriteFile);
  assert(fault.kind != Fault::Kind::kDiskFullAtClose || call == Call::kCloseFile);
  injections_.push_back(Injection{call, occurrence, 0, fault});
}

void TestDos::injectAt(std::size_t index, Fault fault) {
  // The size is the index the next call will get: with two calls logged, index 2 strikes the next
  // one. Which kind of call that will be is unknown here, so the kind is checked only when the
  // fault strikes.
  assert(index >= calls_.size());
  injections_.push_back(Injection{std::nullopt, 0, index, fault});
}

std::vector<std::string> TestDos::log() const {
  std::vector<std::string> lines;
  lines.reserve(calls_.size());
  for (const LoggedCall& call : calls_) lines.push_back(call.text);
  return lines;
}

std::optional<TestDos::Fault> TestDos::record(Call call, std::string arguments) {
  std::string text(callName(call));
  if (!arguments.empty()) text += ' ' + arguments;
  // Taken before the push, so that it is this call's own position in the log.
  const std::size_t index = calls_.size();
  calls_.push_back(LoggedCall{call, std::move(text)});
  // Incremented before the comparison, so the first call of a kind is occurrence 1. counts_ has
  // one slot for each of the 16 enumerators, and a new one needs a larger vector, as the index is
  // not checked.
  const int occurrence = ++counts_[static_cast<std::size_t>(call)];
  const auto strikes = [&](const Injection& injection) {
    return injection.call ? *injection.call == call && injection.occurrence == occurrence
                          : injection.index == index;
  };
  // When two faults match one call, the one injected first wins. The other stays queued but cannot
  // strike later, since the index and the count have both moved past it.
  const auto found = std::find_if(injections_.begin(), injections_.end(), strikes);
  if (found == injections_.end()) return std::nullopt;
  // Copied out first, because erase() invalidates the iterator.
  const Fault fault = found->fault;
  injections_.erase(found);
  return fault;
}

void TestDos::tellDeviceFailure(std::uint16_t code) {
  // With no handler set, nobody is told, but strike() still returns the result the fault calls
  // for.
  if (handler_ != nullptr) handler_->onDeviceFailure(static_cast<std::uint8_t>(code));
}

template <class T, class Forward>
host::DosResult<T> TestDos::run(Call call, std::string arguments, Forward&& forward) {
  return strike<T>(record(call, std::move(arguments)), forward);
}

template <class T, class Forward>
host::DosResult<T> TestDos::strike(const std::optional<Fault>& fault, Forward&& forward) {
  if (!fault) return forward();
  switch (fault->kind) {
    case Fault::Kind::kDosError:
      return host::DosResult<T>::failure(static_cast<std::uint8_t>(fault->value));
    case Fault::Kind::kDeviceFailure:
      // The handler hears the device code before the caller gets its failure, and the result
      // itself carries only kNoCode.
      tellDeviceFailure(fault->value);
      return host::DosResult<T>::failure(host::dos_error::kNoCode);
    case Fault::Kind::kDeviceFailureOnSuccess: {
      // The target does the work first, and its result is returned even if it is a failure; the
      // handler is told either way.
      host::DosResult<T> result = forward();
      tellDeviceFailure(fault->value);
      return result;
    }
    case Fault::Kind::kShortWrite:
    case Fault::Kind::kDiskFullAtClose:
      break;
  }
  // Reached when injectAt() put one of these kinds on the wrong call. In a build without asserts
  // the call is then forwarded as if it had no fault.
  assert(false && "a short write strikes a writeFile only, a disk full at the close a closeFile");
  return forward();
}

host::DosResult<host::Handle> TestDos::openFile(std::string_view name) {
  return run<host::Handle>(Call::kOpenFile, std::string(name),
                           [&] { return target_.openFile(name); });
}

host::DosResult<host::Handle> TestDos::createFile(std::string_view name) {
  return run<host::Handle>(Call::kCreateFile, std::string(name),
                           [&] { return target_.createFile(name); });
}

host::DosResult<std::uint16_t> TestDos::readFile(host::Handle handle, std::span<char> buffer) {
  // Logs the size asked for, not the number of bytes read.
  return run<std::uint16_t>(Call::kReadFile,
                            std::to_string(handle) + ' ' + std::to_string(buffer.size()),
                            [&] { return target_.readFile(handle, buffer); });
}

host::DosResult<std::uint16_t> TestDos::writeFile(host::Handle handle,
                                                  std::span<const char> bytes) {
  const std::optional<Fault> fault =
      record(Call::kWriteFile, std::to_string(handle) + ' ' + std::to_string(bytes.size()));
  if (fault && fault->kind == Fault::Kind::kShortWrite) {
    // The caller gets the target's own count, a success with fewer bytes. With a value of 100, a
    // write of 255 bytes passes on 100, while one of 50 passes on all 50; min() keeps first()
    // within the span.
    return target_.writeFile(handle,
                             bytes.first(std::min<std::size_t>(bytes.size(), fault->value)));
  }
  return strike<std::uint16_t>(fault, [&] { return target_.writeFile(handle, bytes); });
}

host::DosResult<std::uint32_t> TestDos::seekFile(host::Handle handle, std::int32_t offset,
                                                 host::SeekFrom from) {
  // Indexed by the value of host::SeekFrom, so the order here must follow that enum.
  static constexpr const char* kFrom[] = {"start", "current", "end"};
  return run<std::uint32_t>(Call::kSeekFile,
                            std::to_string(handle) + ' ' + std::to_string(offset) + ' ' +
                                kFrom[static_cast<std::size_t>(from)],
                            [&] { return target_.seekFile(handle, offset, from); });
}

host::DosResult<host::Stored> TestDos::closeFile(host::Handle handle) {
  const std::optional<Fault> fault = record(Call::kCloseFile, std::to_string(handle));
  if (fault && fault->kind == Fault::Kind::kDiskFullAtClose) {
    // The target closes the file first, so the handle is not left open. If that close fails, its
    // error is returned in place of kDiskFull.
    const host::DosResult<host::Stored> closed = target_.closeFile(handle);
    return closed.ok() ? host::DosResult<host::Stored>(host::Stored::kDiskFull) : closed;
  }
  return strike<host::Stored>(fault, [&] { return target_.closeFile(handle); });
}

void TestDos::setDiskTransferArea(host::FindBuffer* buffer) {
  // A fault matched here is used up and dropped, as there is no result to carry it.
  record(Call::kSetDiskTransferArea, {});
  target_.setDiskTransferArea(buffer);
}

host::DosStatus TestDos::findFirst(std::string_view pattern, std::uint8_t attributes) {
  return run<host::Done>(Call::kFindFirst, std::string(pattern) + ' ' + std::to_string(attributes),
                         [&] { return target_.findFirst(pattern, attributes); });
}

host::DosStatus TestDos::findNext() {
  return run<host::Done>(Call::kFindNext, {}, [&] { return target_.findNext(); });
}

host::DosStatus TestDos::deleteFile(std::string_view name) {
  return run<host::Done>(Call::kDeleteFile, std::string(name),
                         [&] { return target_.deleteFile(name); });
}

host::DosStatus TestDos::renameFile(std::string_view from, std::string_view to) {
  return run<host::Done>(Call::kRenameFile, std::string(from) + ' ' + std::string(to),
                         [&] { return target_.renameFile(from, to); });
}

host::DosStatus TestDos::changeDirectory(std::string_view path) {
  return run<host::Done>(Call::kChangeDirectory, std::string(path),
                         [&] { return target_.changeDirectory(path); });
}

host::DosVersion TestDos::version() {
  record(Call::kVersion, {});
  // The call is logged and counted even when the set version answers it.
  return version_ ? *version_ : target_.version();
}

host::DosStatus TestDos::resizeMemoryBlock(std::uint16_t paragraphs, std::uint16_t& largest) {
  return run<host::Done>(Call::kResizeMemoryBlock, std::to_string(paragraphs),
                         [&]() -> host::DosStatus {
                           if (!largestMemory_)
                             return target_.resizeMemoryBlock(paragraphs, largest);
                           // Set whether or not the request fits: with a limit of 1000, requests
                           // for 1000 and 1001 both report 1000, and only the second fails. An
                           // injected failure skips this lambda and leaves `largest` as it was.
                           largest = *largestMemory_;
                           if (paragraphs > *largestMemory_)
                             return host::DosStatus::failure(host::dos_error::kNotEnoughMemory);
                           return host::success();
                         });
}

void TestDos::setCriticalErrorHandler(host::CriticalErrorHandler* handler) {
  record(Call::kSetCriticalErrorHandler, {});
  // Kept here as well as in the target, so that injected device failures reach the same handler.
  handler_ = handler;
  target_.setCriticalErrorHandler(handler);
}

host::DosStatus TestDos::lockCurrentDirectory() {
  return run<host::Done>(Call::kLockCurrentDirectory, {},
                         [&] { return target_.lockCurrentDirectory(); });
}

}  // namespace autopost::test
