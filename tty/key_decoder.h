#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/key.h"

namespace autopost::tty {

// Turns the bytes a terminal sends into Keys. Pure: the reader feeds the
// bytes it read and asks for keys; timing stays with the reader, which is
// told when an incomplete sequence waits for more bytes (a lone Escape, or a
// sequence cut between two reads) and then reports that none came in time.
class KeyDecoder {
 public:
  // How long a lone Escape waits for the byte that would make it a sequence.
  static constexpr std::chrono::milliseconds kEscapeWait{100};

  // The line discipline turned an Enter typed before the program took the
  // terminal into 10 (ICRNL). Within the first `bytes` bytes pushed, a 10 is
  // therefore Enter; everywhere else it is ignored.
  void setTypeahead(std::size_t bytes, bool lineFeedIsEnter) {
    typeaheadEnd_ = lineFeedIsEnter ? bytes : 0;
  }

  void push(std::string_view bytes) { buffer_.append(bytes); }

  // The next key the held bytes decide; nothing when they are used up or
  // form only the start of a sequence (then incomplete() is true).
  std::optional<Key> next();

  // After next() gave nothing: true when bytes are held, the start of a
  // sequence that more bytes would complete. The reader waits up to
  // kEscapeWait for them, then calls timeout().
  bool incomplete() const { return head_ < buffer_.size(); }

  // No byte came within the wait: a lone Escape is the Escape key, any
  // other unfinished sequence one ignored key.
  // REQUIRES: incomplete().
  Key timeout();

 private:
  enum class Scan { kKey, kIncomplete };
  Scan scan(Key& key, std::size_t& length) const;
  Key take(std::size_t length, Key key);

  std::string buffer_;        // bytes not yet decoded, from head_ on
  std::size_t head_ = 0;      // first undecoded byte in buffer_
  std::size_t consumed_ = 0;  // bytes decoded since the start, for the typeahead rule
  std::size_t typeaheadEnd_ = 0;
};

}  // namespace autopost::tty
