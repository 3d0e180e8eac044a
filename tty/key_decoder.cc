#include "tty/key_decoder.h"

#include <cassert>

namespace autopost::tty {
namespace {

constexpr unsigned char kEsc = 0x1B;

Key kind(Key::Kind k) {
  return Key{k, 0};
}

bool isContinuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// The length of the UTF-8 sequence a lead byte starts; 0 for a byte that
// starts none (stray continuation, overlong lead, beyond U+10FFFF).
std::size_t utf8Length(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

}  // namespace

KeyDecoder::Scan KeyDecoder::scan(Key& key, std::size_t& length) const {
  const std::string_view bytes = std::string_view(buffer_).substr(head_);
  const auto at = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char first = at(0);
  length = 1;

  if (first >= 32 && first <= 126) {
    key = Key::of(static_cast<char>(first));
    return Scan::kKey;
  }
  if (first == 8 || first == 127) {
    key = kind(Key::Kind::kBackspace);
    return Scan::kKey;
  }
  if (first == 13) {
    key = kind(Key::Kind::kEnter);
    return Scan::kKey;
  }
  if (first == 10) {
    key = kind(consumed_ < typeaheadEnd_ ? Key::Kind::kEnter : Key::Kind::kIgnored);
    return Scan::kKey;
  }
  if (first == kEsc) {
    if (bytes.size() < 2) return Scan::kIncomplete;
    const unsigned char second = at(1);
    if (second == '[') {
      // CSI: parameter bytes 0x30-0x3F, intermediates 0x20-0x2F, one final
      // byte 0x40-0x7E. The sequence is taken whole, whatever it means.
      std::size_t i = 2;
      while (i < bytes.size() && at(i) >= 0x30 && at(i) <= 0x3F) ++i;
      const std::string_view parameters = bytes.substr(2, i - 2);
      while (i < bytes.size() && at(i) >= 0x20 && at(i) <= 0x2F) ++i;
      if (i == bytes.size()) return Scan::kIncomplete;
      const unsigned char final = at(i);
      if (final < 0x40 || final > 0x7E) {
        // Broken off by a byte that belongs to no sequence: the part before
        // it is one ignored key, and that byte is decoded on its own.
        key = kind(Key::Kind::kIgnored);
        length = i;
        return Scan::kKey;
      }
      length = i + 1;
      const bool plainLeft =
          final == 'D' && (parameters.empty() || parameters == "1") && i == 2 + parameters.size();
      key = kind(plainLeft ? Key::Kind::kLeft : Key::Kind::kIgnored);
      return Scan::kKey;
    }
    if (second == 'O') {
      // SS3: one final byte.
      if (bytes.size() < 3) return Scan::kIncomplete;
      length = 3;
      key = kind(at(2) == 'D' ? Key::Kind::kLeft : Key::Kind::kIgnored);
      return Scan::kKey;
    }
    // Escape followed by a byte that starts no sequence: two keys, and the
    // byte is never swallowed (keys sent back to back arrive in one read).
    key = kind(Key::Kind::kEscape);
    return Scan::kKey;
  }
  if (const std::size_t n = utf8Length(first); n > 0) {
    // A non-ASCII character is one key, ignored; a sequence broken off early
    // ends where the next byte is no continuation byte.
    std::size_t i = 1;
    while (i < n && i < bytes.size() && isContinuation(at(i))) ++i;
    if (i < n && i == bytes.size()) return Scan::kIncomplete;
    length = i;
    key = kind(Key::Kind::kIgnored);
    return Scan::kKey;
  }
  key = kind(Key::Kind::kIgnored);
  return Scan::kKey;
}

Key KeyDecoder::take(std::size_t length, Key key) {
  head_ += length;
  consumed_ += length;
  if (head_ == buffer_.size()) {
    buffer_.clear();
    head_ = 0;
  }
  return key;
}

std::optional<Key> KeyDecoder::next() {
  if (head_ == buffer_.size()) return std::nullopt;
  Key key;
  std::size_t length = 0;
  if (scan(key, length) == Scan::kIncomplete) return std::nullopt;
  return take(length, key);
}

Key KeyDecoder::timeout() {
  assert(incomplete());
  const std::size_t held = buffer_.size() - head_;
  if (held == 1 && static_cast<unsigned char>(buffer_[head_]) == kEsc) {
    return take(1, kind(Key::Kind::kEscape));
  }
  return take(held, kind(Key::Kind::kIgnored));
}

}  // namespace autopost::tty
