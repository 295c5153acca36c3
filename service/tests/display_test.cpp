// The customer display: the blocks each tick sends, command words, the key delay, the refresh and
// the display-complete callback. Ticks are run directly, so each test decides when one happens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/tests/fixture.h"
#include "zpxfunc.h"

namespace service::test {
namespace {

std::vector<std::int32_t> g_complete;
void complete(std::int32_t value) { g_complete.push_back(value); }

class Display : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    g_complete.clear();
    ASSERT_EQ(zpx_display_open(), 0);
    EXPECT_EQ(sent(), "EC 01 00");
    clear_sent();
  }
  // One tick; the bytes it sent.
  std::string tick() {
    clear_sent();
    display_tick();
    return sent();
  }
};

TEST_F(Display, TextIsSentByTheTick) {
  EXPECT_EQ(zpx_display("HELLO", 1, 1), 0);
  EXPECT_EQ(sent(), "");  // nothing is sent by the write itself
  EXPECT_EQ(tick(), "EC 48 45 4C 4C 4F 00");
  EXPECT_EQ(tick(), "");
  EXPECT_EQ(zpx_vba_display(2, 3, "AB"), 0);
  EXPECT_EQ(tick(), "EC C9 42 41 42 00");  // row 2 from column 2
}

TEST_F(Display, BlocksAcrossUnchangedColumns) {
  zpx_display("A", 1, 1);
  zpx_display("CD", 1, 3);
  EXPECT_EQ(tick(), "EC 41 20 43 44 00");  // columns 0-3, the unchanged column 1 included
  zpx_display("E", 1, 1);
  zpx_display("F", 1, 3);
  EXPECT_EQ(tick(), "EC C0 45 00");  // column 0 alone
  EXPECT_EQ(tick(), "EC C9 82 46 00");
  const std::string row(24, 'x');
  zpx_display(row.c_str(), 2, 1);
  EXPECT_EQ(tick(), "EC C1 78 78 78 78 78 78 78 00");
  EXPECT_EQ(tick(), "EC 78 78 78 78 78 78 78 00");
  EXPECT_EQ(tick(), "EC 78 78 78 78 78 78 78 00");
  EXPECT_EQ(tick(), "EC 78 78 78 00");
  EXPECT_EQ(tick(), "");
}

TEST_F(Display, ControlWords) {
  struct Case {
    const char* word;
    std::int32_t value;
    std::uint8_t result;
    const char* bytes;
  };
  const Case cases[] = {
      {"DISPLAYOFF", 0, 0, "EC C8 08 00"},
      {"CURSORON", 0, 0, "EC C8 0A 00"},
      {"BLINKON", 0, 0, "EC C8 0B 00"},
      {"BLINKON1", 0, 0, ""},
      {"DISPLAYON", 0, 0, "EC C8 0F 00"},
      {"GERMANOFF", 0, 0, "EC C8 0F 00"},
      {"LINECLEAR", 8, 1, ""},
      {"LINECLEAR", 0, 1, ""},
      {"CLEAR", 0, 0, "EC 01 00"},
      {"CURSORCOLUM", 2, 0, "EC C9 40 00"},
      {"CURSORROW", 5, 0, "EC C9 44 00"},
      {"C_COLUMN", 1, 0, "EC C9 40 00"},
      {"C_ROW", 1, 0, "EC C9 80 00"},
      {"NOSUCHWORD", 0, 0, ""},
  };
  for (const Case& c : cases) {
    clear_sent();
    EXPECT_EQ(zpx_display(c.word, 0, c.value), c.result) << c.word;
    EXPECT_EQ(sent(), c.bytes) << c.word;
  }
}

TEST_F(Display, GermanCharacters) {
  zpx_display("GERMAN", 0, 0);
  zpx_display("\xC4\xD6\xDC\xDF\xE4\xF6\xFC", 1, 1);
  EXPECT_EQ(tick(), "EC 84 85 86 87 81 82 83 00");
}

// Settings that would break the images or the blocks are refused.
TEST_F(Display, UnsoundSettingsAreRefused) {
  for (const char* word : {"SETCOLUM", "SETROW"}) zpx_display(word, 0, -1);
  zpx_display("SETCOLUM", 0, 50);
  zpx_display("SETROW", 0, 6);
  zpx_display("BLOCKSIZE", 0, 0);
  zpx_display("BLOCKSIZE", 0, -3);
  EXPECT_EQ(zpx_display("AB", 2, 1), 0);  // still two rows
  EXPECT_EQ(zpx_display("AB", 3, 1), 0);  // a command word, not a row
  zpx_display(std::string(30, 'y').c_str(), 1, 1);
  EXPECT_EQ(tick(), "EC 79 79 79 79 79 79 79 00 EC C1 41 42 00");  // blocks of 7, 24 columns
  zpx_display("SETCOLUM", 0, 2);
  zpx_display("SETROW", 0, 1);
  zpx_display("BLOCKSIZE", 0, 1);
  zpx_display("ABC", 1, 1);
  EXPECT_EQ(tick(), "EC C0 41 00");
  EXPECT_EQ(tick(), "EC 42 00");
  EXPECT_EQ(tick(), "");
}

TEST_F(Display, SecondOpenAndClose) {
  EXPECT_EQ(zpx_display_open(), 0);
  EXPECT_EQ(sent(), "");  // no second clear, no second tick
  EXPECT_EQ(zpx_display_close(), 0);
  EXPECT_EQ(zpx_display_close(), 1);
  EXPECT_EQ(zpx_display("A", 1, 1), 1);
  EXPECT_EQ(zpx_display("CLEAR", 0, 0), 1);
}

TEST_F(Display, FailedOpenFreesItsImages) {
  if (!dbl) GTEST_SKIP() << "needs the stand-in interface library";
  zpx_display_close();
  dbl->reset();
  dbl->fail(1, 1);
  EXPECT_EQ(zpx_display_open(), 1);
  EXPECT_EQ(dbl->sent(), "EC 01");
  EXPECT_FALSE(display_is_open());
  EXPECT_EQ(zpx_display("A", 1, 1), 1);
  EXPECT_EQ(zpx_display_close(), 1);
}

// A character the keyboard refuses leaves the cursor unknown: the next block positions it again,
// and a cursor row command sends no row bits of the unknown cursor.
TEST_F(Display, RefusedCharacter) {
  if (!dbl) GTEST_SKIP() << "needs the stand-in interface library";
  zpx_display("ABC", 1, 1);
  dbl->reset();
  dbl->fail(2, 1);  // EC, A, then B is refused
  display_tick();
  EXPECT_EQ(dbl->sent(), "EC 41 42 00");
  EXPECT_EQ(tick(), "EC C9 81 42 43 00");
  dbl->reset();
  dbl->fail(1, 1);
  zpx_display("D", 1, 4);
  display_tick();
  EXPECT_EQ(tick(), "EC C9 83 44 00");
  dbl->reset();
  dbl->fail(1, 1);
  zpx_display("E", 1, 5);
  display_tick();
  EXPECT_EQ((clear_sent(), zpx_display("CURSORROW", 0, 3)), 0);
  EXPECT_EQ(sent(), "EC C9 82 00");
  dbl->reset();
  dbl->fail(1, 1);
  zpx_display("F", 1, 6);
  display_tick();
  EXPECT_EQ((clear_sent(), zpx_display("CURSORCOLUM", 0, 1)), 0);
  EXPECT_EQ(sent(), "EC C9 80 00");
}

// A tick that comes while a byte is on its way (a timer dispatched by the interface library's
// wait) sends nothing in between; the display is brought up to date afterwards.
TEST_F(Display, NoTickWhileAByteIsSent) {
  if (!dbl) GTEST_SKIP() << "needs the stand-in interface library";
  zpx_display("A", 1, 1);
  dbl->during_send([] { display_tick(); });
  EXPECT_EQ(zpx_beep(), 0);
  dbl->during_send(nullptr);
  EXPECT_EQ(dbl->sent(), "EF 2B");
  EXPECT_EQ(tick(), "EC 41 00");
}

TEST_F(Display, KeystrokesHoldTheDisplayBack) {
  ASSERT_EQ(zpx_open(), 0);
  zpx_display("KEYDELAY", 0, 100000);
  type({0x1E});
  zpx_display("A", 1, 1);
  EXPECT_EQ(tick(), "");
  key_timer_fired();
  EXPECT_EQ(tick(), "EC 41 00");
}

TEST_F(Display, CompleteAndRefresh) {
  ASSERT_EQ(zpx_open(), 0);
  ASSERT_EQ(zpx_callback_displaycomplete(complete), 0);
  zpx_display("0123456789", 1, 1);
  tick();
  EXPECT_TRUE(g_complete.empty());
  tick();
  EXPECT_EQ(g_complete, std::vector<std::int32_t>{1});
  tick();  // nothing sent, no callback
  EXPECT_EQ(g_complete.size(), 1u);
  zpx_display("REFRESH", 0, 5);
  display_refresh();
  std::string all;
  for (int i = 0; i < 10; ++i) all += tick();
  EXPECT_NE(all.find("30 31 32 33 34 35 36"), std::string::npos) << all;
  EXPECT_EQ(g_complete, (std::vector<std::int32_t>{1, 1}));
  zpx_display("REFRESH", 0, 0);
}

// The timers run the tick and the refresh on their own.
TEST_F(Display, TimersDriveTheDisplay) {
  ASSERT_EQ(zpx_open(), 0);
  ASSERT_EQ(zpx_callback_displaycomplete(complete), 0);
  zpx_display("HELLO", 1, 1);
  EXPECT_TRUE(platform::pump_until([] { return !g_complete.empty(); }, 5000));
  zpx_display("REFRESH", 0, 1);
  EXPECT_TRUE(platform::pump_until([] { return g_complete.size() >= 2; }, 5000));
  EXPECT_EQ(zpx_display_close(), 0);
}

}  // namespace
}  // namespace service::test
