/*
 * Checks the glyph table from several independent sides: fixed samples, a small UTF-8 decoder, the
 * system's iconv converter and the C library's cell widths. The code point and the UTF-8 bytes
 * come from two functions, so the tests also hold them against each other. Checks that need a
 * converter or locale the host lacks are skipped, not failed.
 */
#include "tty/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <locale.h>

#include <cwchar>
#include <string>

namespace autopost::tty {
namespace {

// Decodes one UTF-8 sequence; U+FFFD when it is not exactly one valid one.
char32_t decodeOne(std::string_view s) {
  const auto b = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() == 1 && b(0) < 0x80) return b(0);
  // Two-byte leads start at 0xC2 because 0xC0 and 0xC1 could only encode values below 0x80, which
  // need one byte. For C2 A2 the result is 0x02 << 6 | 0x22 = 0xA2.
  if (s.size() == 2 && b(0) >= 0xC2 && b(0) <= 0xDF && (b(1) & 0xC0) == 0x80) {
    return static_cast<char32_t>((b(0) & 0x1F) << 6 | (b(1) & 0x3F));
  }
  if (s.size() == 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
    const char32_t c =
        static_cast<char32_t>((b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F));
    // A smaller value fits in two bytes, so its three-byte form is overlong: E0 80 80 would give 0
    // and falls through to U+FFFD.
    if (c >= 0x800) return c;
  }
  return 0xFFFD;
}

TEST(Cp437, GlyphsOfTheBytesThatMatter) {
  struct Case {
    std::uint8_t byte;
    char32_t codePoint;
    const char* utf8;
  } const cases[] = {
      {0, U' ', " "},                   // a blank cell
      {1, U'\u263A', "\xE2\x98\xBA"},   // ☺
      {7, U'\u2022', "\xE2\x80\xA2"},   // • (the tone's byte, when it is a cell)
      {26, U'\u2192', "\xE2\x86\x92"},  // →
      {27, U'\u2190', "\xE2\x86\x90"},  // ← (escape)
      {65, U'A', "A"},
      {127, U'\u2302', "\xE2\x8C\x82"},  // ⌂
      {155, U'\u00A2', "\xC2\xA2"},      // ¢ (the C1 CSI byte)
      {176, U'\u2591', "\xE2\x96\x91"},  // ░
      {255, U'\u00A0', "\xC2\xA0"},      // no-break space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cp437ToUnicode(c.byte), c.codePoint) << "byte " << int{c.byte};
    EXPECT_EQ(glyph(c.byte, true), c.utf8) << "byte " << int{c.byte};
  }
}

TEST(Cp437, NoGlyphIsAControlAndEachIsValidUtf8) {
  for (int i = 0; i < 256; ++i) {
    const auto byte = static_cast<std::uint8_t>(i);
    const char32_t c = cp437ToUnicode(byte);
    EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c <= 0x9F)) << "byte " << i;
    EXPECT_EQ(decodeOne(glyph(byte, true)), c) << "byte " << i;
  }
}

TEST(Cp437, UpperHalfAgreesWithTheSystemsCodePage) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP437 converter here";
  // Starts at 128 because converters commonly map 1..31 to the control codes, not to their
  // pictures.
  for (int i = 128; i < 256; ++i) {
    char in = static_cast<char>(i);
    char out[8] = {};
    char* inPtr = &in;
    char* outPtr = out;
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    ASSERT_NE(iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<std::size_t>(-1));
    // iconv lowers outLeft by what it wrote: for byte 155 it falls from 8 to 6, so 2 bytes are
    // compared.
    EXPECT_EQ(glyph(static_cast<std::uint8_t>(i), true), std::string(out, sizeof out - outLeft))
        << "byte " << i;
  }
  iconv_close(cd);
}

TEST(Cp437, EveryGlyphTakesOneCell) {
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (utf8 == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  // wcwidth answers by the calling thread's locale, so the UTF-8 one is installed for the loop.
  const locale_t previous = uselocale(utf8);
  for (int i = 0; i < 256; ++i) {
    // A wide character would give 2 and an unprintable one -1; either would break the one byte,
    // one cell grid.
    EXPECT_EQ(wcwidth(static_cast<wchar_t>(cp437ToUnicode(static_cast<std::uint8_t>(i)))), 1)
        << "byte " << i;
  }
  // Restored before the free, since a locale still in use must not be freed.
  uselocale(previous);
  freelocale(utf8);
}

TEST(Cp437, OutsideUtf8OnlyPlainAsciiIsSent) {
  for (int i = 0; i < 256; ++i) {
    const auto byte = static_cast<std::uint8_t>(i);
    const std::string expected = i == 0                  ? " "
                                 : (i >= 32 && i <= 126) ? std::string(1, static_cast<char>(i))
                                                         : "?";
    EXPECT_EQ(glyph(byte, false), expected) << "byte " << i;
  }
}

}  // namespace
}  // namespace autopost::tty
