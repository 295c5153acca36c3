// ScanToASCII as an application reaches it: libzpxc32.so loaded by file name and the function
// bound by its exported name.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/library.h"
#include "zpxc32.h"

namespace {

using ScanFn = decltype(&ScanToASCII);

class ScanExport : public ::testing::Test {
 protected:
  // A failed load or bind ends the test in SetUp, printing the library's error text.
  void SetUp() override {
    lib_ = platform::Library::load("zpxc32.dll");
    ASSERT_TRUE(lib_) << lib_.error();
    scan_ = lib_.bind<ScanFn>("ScanToASCII");
    ASSERT_NE(scan_, nullptr) << lib_.error();
  }

  // Renders hexadecimal code bytes; checks the result, the length and the terminating zero.
  std::string render(const std::vector<std::uint8_t>& codes, int flags = 0, int language = 0) {
    // The codes travel as a zero-terminated string, so an empty vector gives an empty input.
    std::string z(codes.begin(), codes.end());
    char text[128 + 16];
    // The 0x55 filler shows any byte written beyond the 128 the function may use.
    std::memset(text, 0x55, sizeof text);
    std::int32_t length = -1;
    EXPECT_EQ(scan_(text, z.c_str(), flags, language, 0, &length), 0);
    EXPECT_GE(length, 0);
    EXPECT_LE(length, 127);
    EXPECT_EQ(text[length], '\0');
    for (std::size_t i = 128; i < sizeof text; ++i)
      EXPECT_EQ(text[i], 0x55) << "written past the 128 bytes at " << i;
    // std::max keeps a negative length from turning into a huge size.
    return std::string(text, static_cast<std::size_t>(std::max(0, length)));
  }

  platform::Library lib_;
  ScanFn scan_ = nullptr;
};

}  // namespace

TEST_F(ScanExport, RendersTheKnownCodeStrings) {
  struct Case {
    std::vector<std::uint8_t> codes;
    int flags;
    int language;
    std::string text;
  } cases[] = {
      {{0x1E, 0x9E}, 0, 0, "a"},
      {{0x2A, 0x1E, 0x9E, 0xAA}, 0, 0, "A"},
      {{0x1D, 0x2E, 0xAE, 0x9D}, 0, 0, "{Ctrl+c}"},
      {{0x3B, 0xBB}, 0, 0, "{F1}"},
      {{0x2A, 0x3B, 0xBB, 0xAA}, 0, 0, "{Shift+F1}"},
      {{0x38, 0x4F, 0xCF, 0x51, 0xD1, 0x52, 0xD2, 0xB8}, 0, 0, "{Alt130}"},
      {{0xE0, 0x4B, 0xE0, 0xCB}, 0, 0, "{Left}"},
      {{0x68, 0x05}, 0, 0, "{POSKey005}"},
      {{0xFF}, 0, 0, "{Beep}"},
      {{}, 0, 0, "{EMPTY}"},
      {{0x39, 0xB9}, 0, 0, "{Space}"},
      {{0x1E, 0x9E}, 2, 0, "{Shift+a}"},
      // The language argument reaches the renderer: key 15h types z on the German layout.
      {{0x15, 0x95}, 0, 0, "y"},
      {{0x15, 0x95}, 0, 1, "z"},
  };
  // The label lists the code bytes in decimal, followed by the flags, to name a failing case.
  for (const auto& c : cases) {
    std::string label;
    for (auto b : c.codes) label += std::to_string(b) + " ";
    EXPECT_EQ(render(c.codes, c.flags, c.language), c.text) << label << "flags " << c.flags;
  }
}

TEST_F(ScanExport, LongTextsAreCutAt127Characters) {
  std::vector<std::uint8_t> codes;
  // Sixty {F1} would take 240 characters, so the result must stop at 127.
  for (int i = 0; i < 60; ++i) codes.insert(codes.end(), {0x3B, 0xBB});  // {F1} sixty times
  std::string text = render(codes);
  EXPECT_EQ(text.size(), 127u);
  EXPECT_EQ(text.substr(0, 8), "{F1}{F1}");
}

// With no destination the call still reports the length, 4 for {F1}, and a null length pointer is
// accepted too.
TEST_F(ScanExport, NullDestinationStillGivesTheLength) {
  std::int32_t length = -1;
  EXPECT_EQ(scan_(nullptr, "\x3B\xBB", 0, 0, 0, &length), 0);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(scan_(nullptr, "\x3B\xBB", 0, 0, 0, nullptr), 0);
}
