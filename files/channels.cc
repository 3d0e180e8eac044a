#include "files/channels.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <new>
#include <optional>
#include <span>
#include <utility>

namespace autopost {

namespace {

constexpr std::size_t kBlockSize = 128;
constexpr char kEndOfData = '\x1A';
constexpr std::size_t kMaxNameLength = 255;

}  // namespace

enum class ChannelMode : std::uint8_t { kInput, kOutput };

// A DOS handle owned by its channel: closed through closeChannel, or, when
// the channel goes away otherwise, by the destructor, failures dropped.
class OwnedHandle {
 public:
  OwnedHandle(SystemCalls& calls, host::Handle handle) : calls_(calls), handle_(handle) {}
  ~OwnedHandle() {
    try {
      close();
    } catch (const RunError&) {
      // Nobody is left to tell; the host has dropped the handle regardless.
    }
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  host::Handle get() const { return *handle_; }

  // Closes the handle (at most once) and raises the mapped error of a failed
  // close, or 61 when the disk filled as the data were flushed; the handle
  // counts as closed either way, as the host drops it.
  void close() {
    if (!handle_) return;
    const host::Handle handle = *std::exchange(handle_, std::nullopt);
    if (calls_.callSystem([&](host::Dos& dos) { return dos.closeFile(handle); }) ==
        host::Stored::kDiskFull) {
      raiseError(errors::kDiskFull);
    }
  }

 private:
  SystemCalls& calls_;
  std::optional<host::Handle> handle_;
};

class FileChannel {
 public:
  FileChannel(std::int16_t number, ChannelMode mode) : number_(number), mode_(mode) {}

  std::int16_t number() const { return number_; }
  ChannelMode mode() const { return mode_; }

  // Opens or creates the file; for input also learns its size and fetches the
  // first block. On failure the handle, if any, is closed again.
  void open(SystemCalls& calls, const std::string& name) {
    if (mode_ == ChannelMode::kOutput) {
      handle_.emplace(calls,
                      calls.callSystem([&](host::Dos& dos) { return dos.createFile(name); }));
      const host::Handle handle = handle_->get();
      calls.callSystem(
          [&](host::Dos& dos) { return dos.seekFile(handle, 0, host::SeekFrom::kStart); });
      return;
    }
    handle_.emplace(calls, calls.callSystem([&](host::Dos& dos) { return dos.openFile(name); }));
    const host::Handle handle = handle_->get();
    size_ = calls.callSystem(
        [&](host::Dos& dos) { return dos.seekFile(handle, 0, host::SeekFrom::kEnd); });
    calls.callSystem(
        [&](host::Dos& dos) { return dos.seekFile(handle, 0, host::SeekFrom::kStart); });
    fetchBlock(calls);
  }

  Text read(SystemCalls& calls, std::size_t count) {
    Text text;
    try {
      text.reserve(count);
    } catch (const std::bad_alloc&) {
      raiseError(errors::kOutOfRoom);
    }
    while (text.size() < count) {
      if (index_ == kBlockSize) fetchBlock(calls);
      const char byte = readAhead_[index_];
      if (byte == kEndOfData) raiseError(errors::kPastEnd);
      text.push_back(byte);
      ++index_;
    }
    return text;
  }

  bool atEnd() const {
    if (index_ < kBlockSize) return readAhead_[index_] == kEndOfData;
    return fetched_ >= size_;
  }

  void write(SystemCalls& calls, const Text& text) {
    if (text.empty()) return;
    assert(text.size() <= kMaxTextLength);
    const host::Handle handle = handle_->get();
    const std::uint16_t stored = calls.callSystem(
        [&](host::Dos& dos) { return dos.writeFile(handle, std::span<const char>(text)); });
    if (stored < text.size()) raiseError(errors::kDiskFull);
  }

  void close() { handle_->close(); }

 private:
  // One DOS read of a block. After a short block the byte that follows the
  // last one delivered marks the end of the data.
  void fetchBlock(SystemCalls& calls) {
    const host::Handle handle = handle_->get();
    const std::uint16_t got = calls.callSystem(
        [&](host::Dos& dos) { return dos.readFile(handle, std::span<char>(readAhead_)); });
    assert(got <= kBlockSize);
    fetched_ += got;
    if (got < kBlockSize) readAhead_[got] = kEndOfData;
    index_ = 0;
  }

  std::int16_t number_;
  ChannelMode mode_;
  std::optional<OwnedHandle> handle_;
  // Input only.
  std::uint32_t size_ = 0;
  std::uint32_t fetched_ = 0;
  std::array<char, kBlockSize> readAhead_{};
  std::size_t index_ = kBlockSize;
};

ChannelTable::ChannelTable(SystemCalls& calls) : calls_(calls) {}

ChannelTable::~ChannelTable() {
  closeAllChannels();
}

void ChannelTable::openChannel(std::int16_t number, const Text& mode, const Text& name) {
  if (mode.empty()) raiseError(errors::kBadChannel);
  ChannelMode channelMode;
  switch (host::asciiUpper(mode.front())) {
    case 'I':
      channelMode = ChannelMode::kInput;
      break;
    case 'O':
      channelMode = ChannelMode::kOutput;
      break;
    default:
      raiseError(errors::kBadChannel);
  }

  if (name.empty()) raiseError(errors::kBadName);
  if (isOpen(number)) raiseError(errors::kChannelOpen);

  std::unique_ptr<FileChannel> channel;
  std::string systemName;
  try {
    systemName.assign(name, 0, std::min(name.size(), kMaxNameLength));
    std::transform(systemName.begin(), systemName.end(), systemName.begin(), host::asciiUpper);
    channel = std::make_unique<FileChannel>(number, channelMode);
    // So that adding the opened channel below cannot fail.
    channels_.reserve(channels_.size() + 1);
  } catch (const std::bad_alloc&) {
    raiseError(errors::kOutOfRoom);
  }

  channel->open(calls_, systemName);
  channels_.push_back(std::move(channel));
}

Text ChannelTable::readChars(std::int16_t number, std::int16_t count) {
  FileChannel& channel = openChannelOf(number, ChannelMode::kInput);
  if (count < 0) raiseError(errors::kBadArgument);
  return channel.read(calls_, static_cast<std::size_t>(count));
}

void ChannelTable::writeText(std::int16_t number, const Text& text) {
  openChannelOf(number, ChannelMode::kOutput).write(calls_, text);
}

std::int16_t ChannelTable::atEndOfFile(std::int16_t number) {
  return openChannelOf(number, ChannelMode::kInput).atEnd() ? -1 : 0;
}

void ChannelTable::closeChannel(std::int16_t number) {
  const auto found = find(number);
  if (found == channels_.end()) return;
  std::unique_ptr<FileChannel> channel = std::move(*found);
  channels_.erase(found);
  channel->close();
}

void ChannelTable::closeAllChannels() noexcept {
  while (!channels_.empty()) {
    try {
      closeChannel(channels_.front()->number());
    } catch (const RunError&) {
      // The program is ending; a failed close has nowhere to go.
    }
  }
}

bool ChannelTable::isOpen(std::int16_t number) const {
  return std::any_of(channels_.begin(), channels_.end(),
                     [&](const auto& channel) { return channel->number() == number; });
}

std::vector<std::unique_ptr<FileChannel>>::iterator ChannelTable::find(std::int16_t number) {
  return std::find_if(channels_.begin(), channels_.end(),
                      [&](const auto& channel) { return channel->number() == number; });
}

FileChannel& ChannelTable::openChannelOf(std::int16_t number, ChannelMode mode) {
  const auto found = find(number);
  if (found == channels_.end() || (*found)->mode() != mode) raiseError(errors::kBadChannel);
  return **found;
}

}  // namespace autopost
