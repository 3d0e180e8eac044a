#include "tty/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace autopost::tty {
namespace {

using namespace std::string_literals;

// Stands for "the wait for more bytes ran out" in a list of reads.
const std::string kWait = "<wait>";

std::string name(const Key& key) {
  switch (key.kind) {
    case Key::Kind::kCharacter:
      return std::string("'") + key.character + "'";
    case Key::Kind::kBackspace:
      return "BS";
    case Key::Kind::kLeft:
      return "LEFT";
    case Key::Kind::kEscape:
      return "ESC";
    case Key::Kind::kEnter:
      return "ENTER";
    case Key::Kind::kIgnored:
      return "IGN";
  }
  return "?";
}

// Feeds the reads in order, taking every key each one decides; "(waits)" at
// the end when bytes wait for the rest of a sequence.
std::string decode(KeyDecoder& decoder, const std::vector<std::string>& reads) {
  std::string keys;
  const auto add = [&keys](const std::string& k) { keys += (keys.empty() ? "" : " ") + k; };
  for (const std::string& read : reads) {
    if (read == kWait) {
      if (decoder.incomplete()) add(name(decoder.timeout()));
    } else {
      decoder.push(read);
    }
    while (std::optional<Key> key = decoder.next()) add(name(*key));
  }
  if (decoder.incomplete()) add("(waits)");
  return keys;
}

std::string decode(const std::vector<std::string>& reads) {
  KeyDecoder decoder;
  return decode(decoder, reads);
}

TEST(KeyDecoder, KeyTable) {
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    const char* keys;
  } const cases[] = {
      {"printable", {"a Z~"}, "'a' ' ' 'Z' '~'"},
      {"8 and 127 are Backspace", {"\x08\x7f"}, "BS BS"},
      {"CSI D", {"\x1b[D"}, "LEFT"},
      {"SS3 D", {"\x1bOD"}, "LEFT"},
      {"CSI 1 D", {"\x1b[1D"}, "LEFT"},
      {"Ctrl-Left is one ignored key", {"\x1b[1;5Dx"}, "IGN 'x'"},
      {"other arrows", {"\x1b[A\x1bOB\x1b[C"}, "IGN IGN IGN"},
      {"function key with intermediates", {"\x1b[15~\x1b[2 q"}, "IGN IGN"},
      {"CSI 2 D is not Left", {"\x1b[2D"}, "IGN"},
      {"lone Escape waits", {"\x1b"}, "(waits)"},
      {"lone Escape after the wait", {"\x1b", kWait}, "ESC"},
      {"Escape then y in one read", {"\x1by"}, "ESC 'y'"},
      {"Escape then Backspace", {"\x1b\x7f"}, "ESC BS"},
      {"Escape Escape", {"\x1b\x1b", kWait}, "ESC ESC"},
      {"CSI split over reads", {"\x1b", "[", "1", "D"}, "LEFT"},
      {"SS3 split over reads", {"\x1bO", "D"}, "LEFT"},
      {"unfinished CSI after the wait", {"\x1b[1;", kWait, "a"}, "IGN 'a'"},
      {"CSI broken by Escape", {"\x1b[1\x1b[D"}, "IGN LEFT"},
      {"13 is Enter", {"\r"}, "ENTER"},
      {"10 outside the typeahead", {"\n"}, "IGN"},
      {"UTF-8 e acute", {"\xc3\xa9x"}, "IGN 'x'"},
      {"UTF-8 split", {"\xe2\x98", "\xba"}, "IGN"},
      {"UTF-8 four bytes", {"\xf0\x9f\x98\x80"}, "IGN"},
      {"UTF-8 broken off", {"\xe2\x98y"}, "IGN 'y'"},
      {"UTF-8 cut by the wait", {"\xc3", kWait}, "IGN"},
      {"stray continuation and bad leads", {"\xa9\xc0\xff"}, "IGN IGN IGN"},
      {"C0 controls", {"\x01\x03\x09\x00\x1a"s}, "IGN IGN IGN IGN IGN"},
      {"C1 CSI byte",
       {"\x9b"
        "D"},
       "IGN 'D'"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.reads), c.keys) << c.what;
}

TEST(KeyDecoder, EveryPrintableByteIsItsCharacter) {
  for (int b = 32; b <= 126; ++b) {
    KeyDecoder decoder;
    decoder.push(std::string(1, static_cast<char>(b)));
    EXPECT_EQ(decoder.next(), Key::of(static_cast<char>(b)));
    EXPECT_FALSE(decoder.incomplete());
  }
}

TEST(KeyDecoder, LineFeedIsEnterOnlyAmongTheTypeahead) {
  // "y" Enter "n" Enter typed ahead arrive as y LF n LF; a later LF (Ctrl-J)
  // is no Enter.
  KeyDecoder decoder;
  decoder.setTypeahead(4, true);
  EXPECT_EQ(decode(decoder, {"y\nn", "\n", "\n"}), "'y' ENTER 'n' ENTER IGN");

  // Without ICRNL the line discipline changed nothing: LF was typed as LF.
  KeyDecoder plain;
  plain.setTypeahead(2, false);
  EXPECT_EQ(decode(plain, {"y\n"}), "'y' IGN");
}

}  // namespace
}  // namespace autopost::tty
