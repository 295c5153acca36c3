#include "platform/text1252.h"

#include <gtest/gtest.h>

#include "platform/tests/test_util.h"

using namespace platform;
using platform::test::ScopedEnv;

TEST(Text1252, ConvertsBothWays) {
  const struct {
    std::string cp1252;
    std::string utf8;
  } cases[] = {
      {"Can\xB4t", "Can\xC2\xB4t"},
      {"\x80\xFC\xFF", "\xE2\x82\xAC\xC3\xBC\xC3\xBF"},
      {"\x9F\x8A", "\xC5\xB8\xC5\xA0"},
      {"\x81\x8D\x8F\x90\x9D",
       "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},  // undefined bytes travel unchanged
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cp1252_to_utf8(c.cp1252), c.utf8);
    EXPECT_EQ(utf8_to_cp1252(c.utf8), c.cp1252);
  }
}

TEST(Text1252, MalformedOrForeignUtf8BecomesQuestionMarks) {
  const struct {
    std::string utf8;
    std::string cp1252;
  } cases[] = {
      {"\xE4\xB8\xAD", "?"},        // a character the code page lacks
      {"\xF0\x9F\x98\x80!", "?!"},  // outside the basic plane
      {"\xC3(", "?("},              // a lead byte without its continuation
      {"ab\xE2\x82", "ab??"},       // cut short at the end
      {"\xC0\x80x", "??x"},         // an overlong zero
      {"\x80\xBF", "??"},           // stray continuation bytes
      {"\xFF", "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_to_cp1252(c.utf8), c.cp1252);
}

TEST(Text1252, TextFilesByByteOrderMark) {
  EXPECT_EQ(text_file_to_cp1252("plain \xFC"), "plain \xFC");
  EXPECT_EQ(text_file_to_cp1252("\xEF\xBB\xBF\xC3\xBC"), "\xFC");
  EXPECT_EQ(text_file_to_cp1252(std::string("\xFF\xFE\xAC\x20"
                                            "a\0",
                                            6)),
            "\x80"
            "a");
  EXPECT_EQ(text_file_to_cp1252(std::string("\xFE\xFF\x20\xAC\0a", 6)),
            "\x80"
            "a");
  EXPECT_EQ(text_file_to_cp1252(std::string("\xFF\xFE\x3D\xD8\x00\xDE"
                                            "b\0"
                                            "c",
                                            9)),
            "?b");  // odd byte dropped
}

// The terminal's character set follows the locale the environment names: UTF-8 both ways on a
// UTF-8 locale, the bytes unchanged on C (and every other locale).
TEST(Text1252, TerminalTextFollowsTheLocale) {
  const ScopedEnv all("LC_ALL", std::nullopt), ctype("LC_CTYPE", std::nullopt);
  constexpr CodePage k850 = CodePage::Dos850, k1252 = CodePage::Windows1252;
  const struct {
    const char* lang;
    CodePage page;
    std::string typed;  // as the terminal gives it
    std::string code_page;
  } cases[] = {
      {"C.UTF-8", k850, "\xC3\x84 \xC3\xBC \xC3\x9F \xE2\x95\x90", "\x8E \x81 \xE1 \xCD"},
      {"C.UTF-8", k1252, "\xC3\x84 \xC3\xBC \xE2\x82\xAC", "\xC4 \xFC \x80"},
      {"C.UTF-8", k1252, "\xC2\x81", "\x81"},  // an undefined byte travels as its own code point
      {"C", k850, "\x8E \xC4 \x80", "\x8E \xC4 \x80"},
      {"POSIX", k1252, "\xC3\x84", "\xC3\x84"},
      // Named but not installed: the name says UTF-8, or not.
      {"xx_YY.utf8@euro", k850, "\xC3\x84", "\x8E"},
      {"xx_YY.ISO-8859-1", k850, "\x8E", "\x8E"},
  };
  for (const auto& c : cases) {
    const ScopedEnv lang("LANG", c.lang);
    std::string out, bad;
    EXPECT_TRUE(from_terminal(c.typed, c.page, out, bad)) << c.lang << " " << bad;
    EXPECT_EQ(out, c.code_page) << c.lang;
    EXPECT_EQ(to_terminal(c.code_page, c.page), c.typed) << c.lang;
  }
  // Every byte of code page 850 comes back as itself.
  const ScopedEnv lang("LANG", "C.UTF-8");
  std::string all_bytes, out, bad;
  for (int b = 1; b < 256; ++b) all_bytes += static_cast<char>(b);
  EXPECT_TRUE(from_terminal(cp850_to_utf8(all_bytes), k850, out, bad)) << bad;
  EXPECT_EQ(out, all_bytes);
}

TEST(Text1252, TypedCharactersWithoutCodeAreRefusedByName) {
  const ScopedEnv all("LC_ALL", "C.UTF-8");
  const struct {
    std::string typed;
    CodePage page;
    std::string bad;
  } cases[] = {
      {"%\xCE\xA9?", CodePage::Dos850, "'\xCE\xA9' (U+03A9) has no code in code page 850"},
      {"\xE2\x82\xAC", CodePage::Dos850, "'\xE2\x82\xAC' (U+20AC) has no code in code page 850"},
      {"\xF0\x9F\x98\x80", CodePage::Windows1252,
       "'\xF0\x9F\x98\x80' (U+1F600) has no code in Windows-1252"},
      {"\xC2\x80", CodePage::Windows1252, "'\xC2\x80' (U+0080) has no code in Windows-1252"},
      {"ab\xFF", CodePage::Dos850, "byte FF is not UTF-8"},
      {"\xC3(", CodePage::Dos850, "byte C3 is not UTF-8"},
      {"\xC0\x80", CodePage::Windows1252, "byte C0 is not UTF-8"},
  };
  for (const auto& c : cases) {
    std::string out, bad;
    EXPECT_FALSE(from_terminal(c.typed, c.page, out, bad)) << c.typed;
    EXPECT_EQ(bad, c.bad);
  }
}
