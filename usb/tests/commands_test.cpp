// Device commands and reads: the bytes sent, the answers taken and the result codes.
#include <thread>

#include "usb/tests/fixture.h"

namespace usbtest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ReadFn = std::uint8_t (*)(std::uint8_t*, std::uint32_t, std::uint32_t);
using KeyFn = std::uint8_t (*)(std::int32_t*, std::int32_t);
using MsrFn = std::uint8_t (*)(char*, std::int32_t, char*, std::int32_t, char*, std::int32_t,
                               std::int32_t);
using TextFn = std::uint8_t (*)(char*, std::int32_t, std::int32_t);
using IntFn = std::uint8_t (*)(std::int32_t);
using SoundFn = std::uint8_t (*)(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                 std::int32_t, std::int32_t);

using Commands = UsbTest;

// Different codes can map to one key number (0x1D and 0x1E both give 0x1D). Codes with bit 24 set
// map into a separate range. The second element of the result is always set to 0.
TEST_F(Commands, KeyNumbers) {
  struct Case {
    std::uint32_t code;
    std::int32_t key;
  };
  const Case cases[] = {
      {0x1D, 0x1D}, {0x1E, 0x1D}, {0x2B, 0x29},      {0x3B, 0x34},
      {0x47, 0x3E}, {0x56, 0x4B}, {0x100001C, 0x67}, {0x1000053, 0x8F},
  };
  open_usb();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    post_key(true, c.code);
    std::int32_t key[2] = {-1, -1};
    EXPECT_EQ(fn<KeyFn>("read_POS_key_USB")(key, kSettle), 0);
    EXPECT_EQ(key[0], c.key);
    EXPECT_EQ(key[1], 0);
  }
}

// Codes as shown: a null buffer gives 2, reading before Open_USB gives 6, a zero wait gives 5, and
// nothing arriving within the wait gives 15. Each failure except the null buffer also zeroes
// key[0].
TEST_F(Commands, KeyReadCodes) {
  ASSERT_TRUE(load_usb());
  auto read = fn<KeyFn>("read_POS_key_USB");
  std::int32_t key[2] = {7, 7};
  EXPECT_EQ(read(nullptr, 10), 2);
  EXPECT_EQ(read(key, 10), 6);
  EXPECT_EQ(key[0], 0);
  ASSERT_EQ(call("Open_USB"), 0);
  key[0] = 7;
  EXPECT_EQ(read(key, 0), 5);
  EXPECT_EQ(key[0], 0);
  key[0] = 7;
  EXPECT_EQ(read(key, 10), 15);
  EXPECT_EQ(key[0], 0);
}

TEST_F(Commands, ReadDataTakesWhatArrivesWithinItsWait) {
  open_usb();
  auto read = fn<ReadFn>("readdata_USB");
  for (std::uint32_t code : {0x10u, 0x11u, 0x12u}) post_key(true, code);
  EXPECT_EQ(Events::wait(3).size(), 3u);
  std::uint8_t buf[8];
  std::memset(buf, 0xAA, sizeof buf);
  // Result 0 even though only three of the eight requested bytes came. The fourth byte keeps its
  // 0xAA.
  EXPECT_EQ(read(buf, 8, 10000), 0);  // three of eight
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0x10, 0x11, 0x12, 0xAA}));
  // Failures clear the start of the buffer, never more than asked for.
  struct Case {
    std::uint8_t* buffer;
    std::uint32_t len, time;
    std::size_t cleared;
  };
  // The cleared count is the smaller of len and 4. len 8 clears 4, len 2 clears 2, len 3 clears 3,
  // and len 0 or a null buffer clears nothing.
  const Case cases[] = {
      {buf, 8, 10, 4}, {buf, 2, 10, 2}, {buf, 0, 10, 0}, {buf, 3, 0, 3}, {nullptr, 8, 10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.len << " " << c.time);
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(read(c.buffer, c.len, c.time), 1);
    for (std::size_t i = 0; i < sizeof buf; ++i) EXPECT_EQ(buf[i], i < c.cleared ? 0 : 0xAA) << i;
  }
}

TEST_F(Commands, CardTracksWithinTheirLimits) {
  open_usb();
  auto read = fn<MsrFn>("read_MSR_data_USB");
  char t1[32], t2[32], t3[32];
  post_card("123456789", "B", "C");
  EXPECT_EQ(read(t1, 10, t2, 10, t3, 10, kSettle), 0);
  // The first track comes back as "1123456789", ten characters, exactly its limit of 10, so it is
  // accepted.
  EXPECT_STREQ(t1, "1123456789");
  // Too long for its limit: taken and lost; the next card read starts at a wrong digit.
  post_card("1234567890", "B", "C");
  EXPECT_EQ(read(t1, 10, t2, 10, t3, 10, kSettle), 9);
  EXPECT_STREQ(t1, "");
  EXPECT_EQ(read(t1, 10, t2, 10, t3, 10, kSettle), 10);
  EXPECT_EQ(read(t1, 10, t2, 10, t3, 10, kSettle), 10);
  EXPECT_EQ(read(t1, 10, t2, 10, t3, 10, 10), 15);
  post_card("A", "BB", "CCC");
  // An overlong second track gives 11 where an overlong first track gave 9.
  EXPECT_EQ(read(t1, 10, t2, 1, t3, 10, kSettle), 11);
  EXPECT_STREQ(t1, "");                                  // the track already copied is cleared too
  EXPECT_EQ(read(t1, 10, t2, 10, t3, 10, kSettle), 10);  // the card's third track
  // Argument codes: the last test that applies decides.
  EXPECT_EQ(read(nullptr, 10, nullptr, 10, t3, 10, 10), 3);
  EXPECT_EQ(read(t1, 10, t2, 10, nullptr, 10, 0), 5);
  ASSERT_EQ(call("Close_USB"), 0);
  EXPECT_EQ(read(t1, 10, t2, 10, t3, 10, 0), 6);
}

TEST_F(Commands, TcoReadsHaveTheirOwnTimers) {
  open_usb();
  auto read = fn<TextFn>("read_TCO_data_USB");
  std::atomic<int> long_wait{-1};
  char long_text[16] = {};
  // This reader waits far longer than the short read below. The short read's 15 shows each call
  // keeps its own deadline.
  std::thread reader([&] { long_wait = read(long_text, 15, 100000000); });
  char text[16] = "xxxx";
  EXPECT_EQ(read(text, 15, 10), 15);  // ends at its own time
  EXPECT_STREQ(text, "");
  post_tco("ABC");
  reader.join();
  EXPECT_EQ(long_wait, 0);
  EXPECT_STREQ(long_text, "ABC");
  post_tco("ABCD");
  // Four characters against a limit of 3 give 9. The text is dropped, not kept for the next read,
  // which then times out with 15.
  EXPECT_EQ(read(text, 3, kSettle), 9);
  EXPECT_EQ(read(text, 3, 10), 15);  // the long text was lost
}

TEST_F(Commands, VersionsAreAskedForAndAnswered) {
  open_usb();
  auto version = fn<TextFn>("read_Version_USB");
  // Simulates the device: the answer text is posted only for the selector bytes it knows, so 0x01
  // gets no reply.
  answer = [this](std::uint8_t b) {
    if (b == 0x10) post_tco("V 1.05");
    if (b == 0x9B) post_tco("SN4711");
  };
  char text[51];
  EXPECT_EQ(version(text, 50, 0), 0);
  EXPECT_STREQ(text, "V 1.05");
  EXPECT_EQ(sent(), (Bytes{0xEF, 0x50, 0xEF, 0x10}));
  EXPECT_EQ(version(text, 50, 0x9B), 0);
  EXPECT_STREQ(text, "SN4711");
  EXPECT_EQ(sent(), (Bytes{0xEF, 0x59, 0x31, 0x9B}));
  EXPECT_EQ(version(text, 5, 0x9B), 9);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(version(text, 50, 0x01), 15);  // no answer
  sent();
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    std::strcpy(text, "kept");
    // With byte n refused as fail_nth arranges, the result is 20 + n. The bytes up to and
    // including the refused one are recorded, followed by 0xF4, and the caller's text is left as
    // it was.
    fail_nth(n);
    EXPECT_EQ(version(text, 50, 0x9B), 20 + n);
    Bytes expected = Bytes{0xEF, 0x59, 0x31, 0x9B};
    expected.resize(n + 1);
    expected.push_back(0xF4);
    EXPECT_EQ(sent(), expected);
    EXPECT_STREQ(text, "kept");
  }
}

TEST_F(Commands, KeylockDrainsWhatArrives) {
  struct Case {
    std::vector<std::int32_t> positions;
    std::int32_t result;
  };
  // All posted positions are drained and the last one decides. 5 and the final 3 come back as they
  // are, while a final 12, -2 or no position at all gives -1.
  const Case cases[] = {{{5}, 5}, {{3, 12}, -1}, {{12, 3}, 3}, {{-2}, -1}, {{}, -1}};
  open_usb();
  auto keylock = fn<std::int32_t (*)()>("read_Keylock");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    answer = [this, &c](std::uint8_t b) {
      if (b != 0x07) return;
      for (std::int32_t p : c.positions) post_keylock(p);
      ASSERT_TRUE(taken(usb::kKeylockCount));
    };
    EXPECT_EQ(keylock(), c.result);
    EXPECT_EQ(sent(), (Bytes{0xEF, 0x07}));
  }
  // Unlike the other commands, a refused byte here is followed by no 0xF4.
  fail_nth(1);
  EXPECT_EQ(keylock(), -1);
  EXPECT_EQ(sent(), (Bytes{0xEF, 0x07}));  // no enable byte after a failure
}

TEST_F(Commands, SoundParameters) {
  open_usb();
  auto init = fn<SoundFn>("Init_Sound_USB");
  EXPECT_EQ(init(1000, 2000, 4000, 1, 2, 0x103), 0);
  EXPECT_EQ(sent(), (Bytes{0xEF, 0x47, 0x30, 0x40, 0x20, 0x10, 0x01, 0x02, 0x03}));
  // A zero in the second argument gives 41. The other case gives 42. Neither sends any byte, not
  // even the leading 0xEF.
  EXPECT_EQ(init(200, 0, 4000, 1, 2, 3), 41);
  EXPECT_EQ(init(0, 2000, 0, 1, 2, 3), 42);
  EXPECT_EQ(sent(), Bytes{});
  fail_nth(5);
  EXPECT_EQ(init(200, 2000, 4000, 1, 2, 3), 25);
  EXPECT_EQ(sent(), (Bytes{0xEF, 0x47, 0x30, 0x40, 0x20, 0x10, 0xF4}));
  // Only the low byte of the argument is sent, so 0x305 goes out as 0x05.
  EXPECT_EQ(fn<IntFn>("Sound_USB")(0x305), 0);
  EXPECT_EQ(sent(), (Bytes{0xEF, 0x47, 0x7F, 0x05}));
  fail_nth(3);
  EXPECT_EQ(fn<IntFn>("Sound_USB")(2), 23);
  EXPECT_EQ(sent(), (Bytes{0xEF, 0x47, 0x7F, 0x02, 0xF4}));
  ASSERT_EQ(call("Close_USB"), 0);
  EXPECT_EQ(init(0, 2000, 4000, 1, 2, 3), 6);
  EXPECT_EQ(fn<IntFn>("Sound_USB")(1), 6);
}

TEST_F(Commands, LedAndFunctionLayer) {
  struct Case {
    const char* name;
    std::int32_t arg;
    int fail;  // the byte refused, -1 none
    std::uint8_t result;
    Bytes sent;
  };
  // Each Case row lists the argument, the byte position refused by fail_nth (-1 for none), the
  // result and the bytes recorded. A refusal at position k gives 20 + k. Out-of-range arguments 3
  // and 2 give 30 and 11 after only 0xEF, while -1 sends 0xEF and still returns 0.
  const Case cases[] = {
      {"Accept_LED", 0, -1, 0, {0xEF, 0x42}},
      {"Accept_LED", 1, -1, 0, {0xEF, 0x43}},
      {"Accept_LED", 2, -1, 0, {0xEF, 0x44}},
      {"Accept_LED", 3, -1, 30, {0xEF}},
      {"Accept_LED", -1, -1, 0, {0xEF}},
      {"Accept_LED", 1, 0, 20, {0xEF, 0xF4}},
      {"Accept_LED", 0, 1, 21, {0xEF, 0x42, 0xF4}},
      {"Accept_LED", 2, 1, 23, {0xEF, 0x44, 0xF4}},
      {"Set_FN_Layer", 1, -1, 0, {0xEF, 0x0B}},
      {"Set_FN_Layer", 0, -1, 0, {0xEF, 0x0C}},
      {"Set_FN_Layer", 2, -1, 11, {0xEF}},
      {"Set_FN_Layer", -1, -1, 0, {0xEF}},
      {"Set_FN_Layer", 1, 1, 22, {0xEF, 0x0B, 0xF4}},
      {"Set_FN_Layer", 0, 1, 21, {0xEF, 0x0C, 0xF4}},
      {"Start_Keyboard_Encryption", 0, -1, 0, {0xEF, 0x49, 0x7F, 0x44}},
      {"Start_Keyboard_Encryption", 0, 2, 22, {0xEF, 0x49, 0x7F, 0xF4}},
  };
  open_usb();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << c.arg << " " << c.fail);
    fail_nth(c.fail);
    EXPECT_EQ(fn<IntFn>(c.name)(c.arg), c.result);
    EXPECT_EQ(sent(), c.sent);
  }
  // Once closed, each call returns 6 and sends nothing at all.
  ASSERT_EQ(call("Close_USB"), 0);
  EXPECT_EQ(fn<IntFn>("Accept_LED")(1), 6);
  EXPECT_EQ(fn<IntFn>("Set_FN_Layer")(1), 6);
  EXPECT_EQ(sent(), Bytes{});
}

}  // namespace
}  // namespace usbtest
