#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lifecycle/system_call.h"
#include "lifecycle/text.h"

namespace autopost {

class FileChannel;
enum class ChannelMode : std::uint8_t;

// The numbered sequential file channels. Every operation completes or raises
// a RunError; every DOS call goes through SystemCalls::callSystem, so a DOS
// code or a device failure is raised as its mapped number.
//
// An input channel reads the file in 128-byte blocks, one DOS read per block,
// and holds one block. An output channel holds no buffer: each writeText is
// one DOS write. A byte 1Ah ends an input channel's data wherever it stands.
//
// REQUIRES: `calls` outlives the table. Channels still open when the table
// is destroyed are closed, their failures dropped.
class ChannelTable {
 public:
  explicit ChannelTable(SystemCalls& calls);
  ~ChannelTable();
  ChannelTable(const ChannelTable&) = delete;
  ChannelTable& operator=(const ChannelTable&) = delete;

  // Opens `name` as channel `number`: mode "I..." reads an existing file,
  // "O..." creates or truncates one (either case). Raises 54 for an empty or
  // unknown mode, 64 for an empty name, 55 when `number` is open (that channel
  // is left alone), 14 without memory, else the mapped error (53: missing
  // input file); after a failure the number is not open. The name is
  // upper-cased (a-z only) and cut to 255 characters.
  void openChannel(std::int16_t number, const Text& mode, const Text& name);

  // Exactly `count` bytes from input channel `number`. Raises 54 (not open or
  // not input), 5 (negative count), 14, 62 when the data ends or a 1Ah byte
  // comes first, or a mapped error. A count of 0 reads nothing.
  Text readChars(std::int16_t number, std::int16_t count);

  // Appends the bytes of `text` to output channel `number` in one DOS write.
  // Raises 54 (not open or not output), 61 when fewer bytes fitted (those stay
  // in the file), or a mapped error. An empty text writes nothing.
  void writeText(std::int16_t number, const Text& text);

  // -1 when input channel `number` has no byte left to read before the end of
  // its data, else 0. Reads nothing. Raises 54 (not open or not input).
  std::int16_t atEndOfFile(std::int16_t number);

  // Closes channel `number` if it is open. The channel is gone afterwards
  // whatever happens; then a failure of the close is raised as its mapped
  // error, and 61 when the disk filled as the data were flushed. Output
  // files are durable once this returns.
  void closeChannel(std::int16_t number);

  // Closes every open channel, the earliest opened first. Raises nothing.
  void closeAllChannels() noexcept;

  bool isOpen(std::int16_t number) const;

 private:
  std::vector<std::unique_ptr<FileChannel>>::iterator find(std::int16_t number);
  // The open channel `number` of that mode; raises 54 when there is none.
  FileChannel& openChannelOf(std::int16_t number, ChannelMode mode);

  SystemCalls& calls_;
  std::vector<std::unique_ptr<FileChannel>> channels_;  // in the order opened
};

}  // namespace autopost
