// The keyboard hook: blocks between marker keys, raw capture, the keystroke callback, and that no
// keystroke of a block reaches the application.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "service/tests/fixture.h"
#include "zpxfunc.h"

namespace service::test {
namespace {

// What the callbacks received, per slot.
std::vector<std::int32_t> g_calls[10];
template <int Slot>
void record(std::int32_t value) {
  g_calls[Slot].push_back(value);
}

class Capture : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    for (auto& c : g_calls) c.clear();
    ASSERT_EQ(zpx_open(), 0);
    zpx_msr_callback_track1(record<1>);
    zpx_msr_callback_track2(record<2>);
    zpx_msr_callback_track3(record<3>);
    zpx_callback_barcode(record<4>);
    zpx_callback_keylock(record<5>);
    zpx_callback_functioncard(record<6>);
    zpx_callback_data_capture(record<8>);
  }
};

TEST_F(Capture, TrackBlockNeverReachesTheApplication) {
  zpx_set_language(0);
  tap({0x63, 0x02, 0x03, 0x63});
  EXPECT_EQ(std::string(zpx_msr_get_track2()), "12");
  EXPECT_EQ(g_calls[2], std::vector<std::int32_t>{2});
  EXPECT_TRUE(sink.empty()) << sink.size() << " keystrokes reached the application";
  tap({0x02});  // no block open: the key goes on to the application
  EXPECT_EQ(sink.size(), 2u);
}

// The tracks of the last card are kept until the hook closes, not beyond.
TEST_F(Capture, CloseClearsTheLastTracks) {
  zpx_set_language(0);
  tap({0x62, 0x02, 0x62, 0x63, 0x03, 0x63, 0x64, 0x04, 0x64, 0x65, 0x05, 0x65});
  EXPECT_EQ(std::string(zpx_msr_get_track1()), "1");
  ASSERT_EQ(zpx_close(), 0);
  for (auto get : {zpx_msr_get_track1, zpx_msr_get_track2, zpx_msr_get_track3})
    EXPECT_EQ(std::string(get()), "");
  EXPECT_EQ(std::string(zpx_get_barcode()), "4");  // not card data: kept
}

TEST_F(Capture, AnotherStartMarkerAbandonsTheOpenBlock) {
  zpx_set_language(0);
  tap({0x62, 0x02, 0x64, 0x03, 0x04, 0x64});
  EXPECT_TRUE(g_calls[1].empty());
  EXPECT_EQ(g_calls[3], std::vector<std::int32_t>{2});
  EXPECT_EQ(std::string(zpx_msr_get_track3()), "23");
  EXPECT_TRUE(sink.empty());
}

// Each type with its marker, in the library's language: Shift and a German key.
TEST_F(Capture, EveryBlockTypeInGerman) {
  ASSERT_EQ(zpx_get_language(), 1);
  const char* (*getters[])() = {zpx_msr_get_track1, zpx_msr_get_track2, zpx_msr_get_track3,
                                zpx_get_barcode,    zpx_get_keylock,    zpx_get_functioncard};
  for (std::uint8_t kind = 1; kind <= 6; ++kind) {
    const std::uint8_t marker = 0x61 + kind;
    tap({marker});
    type({0x2A});  // Shift held around the GR key Z
    tap({0x15});
    type({0xAA});
    tap({0x2C, 0x0C, marker});  // GR y and _
    EXPECT_EQ(std::string(getters[kind - 1]()), "Zy_") << int(kind);
    EXPECT_EQ(g_calls[kind], std::vector<std::int32_t>{3}) << int(kind);
  }
  EXPECT_TRUE(sink.empty());
}

TEST_F(Capture, LongBlockKeeps512) {
  zpx_set_language(0);
  tap({0x65});
  for (int i = 0; i < 600; ++i) tap({0x02});
  tap({0x65});
  EXPECT_EQ(g_calls[4], std::vector<std::int32_t>{512});
  EXPECT_EQ(std::string(zpx_get_barcode()), std::string(512, '1'));
  EXPECT_EQ(zpx_get_char_barcode(511), '1');
  EXPECT_EQ(zpx_get_char_barcode(512), 0);
  for (std::int32_t position : {513, -1, 1 << 30})
    for (auto getter : {zpx_get_char_track1, zpx_get_char_barcode, zpx_get_char_functioncard})
      EXPECT_EQ(getter(position), 0) << position;
}

TEST_F(Capture, RawCaptureCountsPressesAndTakesMarkers) {
  ASSERT_EQ(zpx_capture_data(3, 0, 100), 0);
  EXPECT_EQ(zpx_captured(), 0);
  tap({0x31, 0x62});
  EXPECT_TRUE(g_calls[8].empty());
  tap({0x02});
  EXPECT_EQ(g_calls[8], std::vector<std::int32_t>{3});
  EXPECT_EQ(zpx_captured(), 1);
  EXPECT_EQ(std::string(zpx_get_data_capture(), 3), "\x31\x62\x02");
  EXPECT_TRUE(g_calls[1].empty());  // the marker opened no block
  EXPECT_TRUE(sink.empty());
}

TEST_F(Capture, RawCaptureTimesOut) {
  ASSERT_EQ(zpx_capture_data(2, 0, 50), 0);
  EXPECT_TRUE(platform::pump_until([] { return !g_calls[8].empty(); }, 2000));
  EXPECT_EQ(g_calls[8], std::vector<std::int32_t>{0});
  EXPECT_EQ(zpx_captured(), 1);
}

TEST_F(Capture, CaptureArguments) {
  struct Case {
    std::int32_t length, timeout;
    std::uint8_t result;
  };
  const Case cases[] = {{1, 1, 0},   {512, 1, 0}, {0, 10, 1}, {513, 10, 1},
                        {-1, 10, 1}, {3, 0, 1},   {3, -5, 1}, {2, 1 << 30, 0}};
  for (const Case& c : cases) {
    zpx_close();
    ASSERT_EQ(zpx_open(), 0);
    EXPECT_EQ(zpx_capture_data(c.length, 0, c.timeout), c.result) << c.length << " " << c.timeout;
    EXPECT_EQ(zpx_captured(), c.result) << c.length << " " << c.timeout;
  }
}

TEST_F(Capture, KeystrokeCallbackTakesEverything) {
  ASSERT_EQ(zpx_callback_keyhook(record<7>), 0);
  type({0x62, 0xE2});
  EXPECT_EQ(g_calls[7], (std::vector<std::int32_t>{0x0062, static_cast<std::int16_t>(0xC062)}));
  EXPECT_TRUE(sink.empty());
  zpx_callback_keyhook(nullptr);
  tap({0x62, 0x02, 0x62});
  EXPECT_EQ(g_calls[1].size(), 1u);
}

TEST_F(Capture, RegistrationNeedsTheHook) {
  ASSERT_EQ(zpx_close(), 0);
  EXPECT_EQ(zpx_close(), 1);
  EXPECT_EQ(zpx_callback_barcode(nullptr), 1);
  EXPECT_EQ(zpx_callback_displaycomplete(record<9>), 1);
  ASSERT_EQ(zpx_open(), 0);
  tap({0x65, 0x02, 0x65});
  EXPECT_EQ(g_calls[4].size(), 1u);  // still registered from before the close
}

// A second open keeps one hook: one close removes it, and keystrokes reach the application.
TEST_F(Capture, SecondOpenStacksNoHook) {
  ASSERT_EQ(zpx_open(), 0);
  ASSERT_EQ(zpx_close(), 0);
  tap({0x65, 0x02, 0x65});
  EXPECT_TRUE(g_calls[4].empty());
  EXPECT_EQ(sink.size(), 6u);
}

// Closing ends a raw capture, forgets its callback and stops its timer.
TEST_F(Capture, CloseForgetsTheCapture) {
  ASSERT_EQ(zpx_capture_data(2, 0, 1), 0);
  ASSERT_EQ(zpx_close(), 0);
  EXPECT_EQ(zpx_captured(), 1);
  platform::pump_until([] { return false; }, 100);
  EXPECT_TRUE(g_calls[8].empty());
  ASSERT_EQ(zpx_open(), 0);
  ASSERT_EQ(zpx_capture_data(1, 0, 100), 0);
  tap({0x02});
  EXPECT_TRUE(g_calls[8].empty());  // the callback was not kept
}

TEST_F(Capture, Language) {
  struct Case {
    std::int32_t language;
    std::uint8_t result, after;
  };
  const Case cases[] = {{7, 0, 7}, {8, 1, 7}, {-1, 1, 7}, {0, 0, 0}, {1 << 30, 1, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(zpx_set_language(c.language), c.result) << c.language;
    EXPECT_EQ(zpx_get_language(), c.after) << c.language;
  }
}

}  // namespace
}  // namespace service::test
