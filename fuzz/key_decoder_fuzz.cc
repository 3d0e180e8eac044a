// Arbitrary bytes, cut at arbitrary points with timeouts between the reads,
// into the key decoder: every key is one the answer line knows, characters
// are printable ASCII only, each key uses up at least one byte, and with no
// timeout in between the cuts change nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "tty/key_decoder.h"

namespace autopost::tty {
namespace {

bool isValidKey(const Key& key) {
  switch (key.kind) {
    case Key::Kind::kCharacter:
      return key.character >= 32 && key.character <= 126;
    case Key::Kind::kBackspace:
    case Key::Kind::kLeft:
    case Key::Kind::kEscape:
    case Key::Kind::kEnter:
    case Key::Kind::kIgnored:
      return key.character == 0;
  }
  return false;
}

void check(bool condition) {
  if (!condition) std::abort();
}

// Takes every key the held bytes decide. Each key uses up at least one
// byte, so a decoder that gives more keys than it was given bytes loops.
void drain(KeyDecoder& decoder, std::vector<Key>& keys, std::size_t bytesPushed) {
  while (const std::optional<Key> key = decoder.next()) {
    check(isValidKey(*key));
    keys.push_back(*key);
    check(keys.size() <= bytesPushed);
  }
}

void finish(KeyDecoder& decoder, std::vector<Key>& keys, std::size_t bytesPushed) {
  drain(decoder, keys, bytesPushed);
  while (decoder.incomplete()) {
    const Key key = decoder.timeout();
    check(isValidKey(key));
    keys.push_back(key);
    check(keys.size() <= bytesPushed);
    drain(decoder, keys, bytesPushed);
  }
  check(!decoder.next());
}

// The input: a typeahead byte, then reads, each a header byte (bits 0-5 the
// length, bit 6 a timeout once the read is decoded) and its bytes.
struct Read {
  std::string_view bytes;
  bool timeoutAfter;
};

}  // namespace
}  // namespace autopost::tty

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace autopost;
  using namespace autopost::tty;
  if (size < 1) return 0;
  const std::size_t typeahead = data[0] & 0x7F;
  const bool lineFeedIsEnter = (data[0] & 0x80) != 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<Read> reads;
  for (std::size_t i = 0; i < input.size();) {
    const auto header = static_cast<std::uint8_t>(input[i++]);
    const std::size_t length = std::min<std::size_t>(header & 0x3F, input.size() - i);
    reads.push_back({input.substr(i, length), (header & 0x40) != 0});
    i += length;
  }

  // As the terminal reads: cut, with timeouts where an unfinished sequence
  // waited in vain.
  std::vector<Key> timed;
  {
    KeyDecoder decoder;
    decoder.setTypeahead(typeahead, lineFeedIsEnter);
    std::size_t pushed = 0;
    for (const Read& read : reads) {
      decoder.push(read.bytes);
      pushed += read.bytes.size();
      drain(decoder, timed, pushed);
      if (read.timeoutAfter && decoder.incomplete()) {
        const Key key = decoder.timeout();
        check(isValidKey(key));
        timed.push_back(key);
        check(timed.size() <= pushed);
      }
    }
    finish(decoder, timed, pushed);
  }

  // The same reads with no timeout in between, and all bytes in one read:
  // both give the same keys.
  std::vector<Key> cut;
  std::vector<Key> whole;
  std::size_t total = 0;
  {
    KeyDecoder decoder;
    decoder.setTypeahead(typeahead, lineFeedIsEnter);
    for (const Read& read : reads) {
      decoder.push(read.bytes);
      total += read.bytes.size();
      drain(decoder, cut, total);
    }
    finish(decoder, cut, total);
  }
  {
    KeyDecoder decoder;
    decoder.setTypeahead(typeahead, lineFeedIsEnter);
    for (const Read& read : reads) decoder.push(read.bytes);
    finish(decoder, whole, total);
  }
  check(cut == whole);
  return 0;
}
