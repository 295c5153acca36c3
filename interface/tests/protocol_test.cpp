// The one-byte senders and frames as the virtual keyboard receives them, on each transport.
#include <cstring>

#include "common/frames.h"
#include "interface/driver.h"
#include "interface/entries.h"
#include "interface/nt4.h"
#include "interface/port95.h"
#include "interface/selection.h"
#include "rig.h"

namespace zpxi::test {
namespace {

using ProtocolTest = UnitTest;

int send2(std::initializer_list<int> bytes) {
  int r = 0;
  for (int b : bytes) r = snd_data2(b);
  return r;
}

TEST_F(ProtocolTest, LedNibbleFormOnThe95Port) {
  rig.system("95");
  struct Row {
    std::initializer_list<int> protocol;
    const char* keyboard;
  };
  const Row rows[] = {
      {{0xEF, 0x00}, "ED 10 ED 20"},
      {{0xEF, 0x88}, "ED 18 ED 28"},
      {{0xEC, 0x5A, 0x00, 0x00}, "ED 1A ED 35 ED 10 ED 30 ED 10 ED 20"},
  };
  for (const Row& r : rows) {
    rig.keyboard("");
    EXPECT_EQ(send2(r.protocol), 0);
    EXPECT_EQ(rig.host_bytes(), r.keyboard);
  }
  EXPECT_EQ(platform::kbc_command_byte(), 0x41);  // restored after every exchange
}

TEST_F(ProtocolTest, SecureModeSendsEveryByteThreeTimes) {
  state().settings.nSecure = 1;
  const std::pair<const char*, const char*> rows[] = {
      {"XP", "EF EF EF 00 00 00"},
      {"NT4", "EF EF EF 00 00 00"},
      {"95", "ED ED ED 10 10 10 ED ED ED 20 20 20"},
  };
  for (const auto& [system, keyboard] : rows) {
    SCOPED_TRACE(system);
    rig.system(system);
    set_interface(0);
    rig.keyboard("[Keyboard]\nSecure = 1\n");
    EXPECT_EQ(send2({0xEF, 0x00}), 0);
    EXPECT_EQ(rig.host_bytes(), keyboard);
  }
}

TEST_F(ProtocolTest, PlainSenderSendsUnchanged) {
  for (const char* system : {"95", "NT4", "XP"}) {
    SCOPED_TRACE(system);
    rig.system(system);
    set_interface(0);
    rig.keyboard("");
    EXPECT_EQ(snd_data(0xF4), 0);
    EXPECT_EQ(rig.host_bytes(), "F4");
  }
}

TEST_F(ProtocolTest, HexFrame) {
  const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(snd_block(4, data), 0);
  std::string expected = "EF 0F";
  for (std::uint8_t b : zpx::frame::hex_frame(4, data)) expected += format(" %02X", b);
  EXPECT_EQ(rig.host_bytes(), expected);
  // Address 0004h, length 08h, header sum 0Ch.
  EXPECT_EQ(rig.host_bytes().substr(0, 35), "EF 0F 30 30 30 34 30 38 30 43 30 31");
}

TEST_F(ProtocolTest, PackedFrameAndItsAnswer) {
  ASSERT_EQ(OpenKeyboard(), 0);
  state().bNewDownloadMode = 1;
  const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(snd_block(4, data), 0);  // answered 21h: the counter is 1
  EXPECT_EQ(rig.host_bytes().substr(0, 14), "EF 0F 80 40 14");
  // A short block repeats what the buffer held after its own bytes.
  rig.kbd->clear_transcript();
  const std::uint8_t two[2] = {9, 9};
  EXPECT_EQ(snd_block(12, two), 0);
  const auto frame =
      zpx::frame::packed_frame(12, 2, std::array<std::uint8_t, 8>{9, 9, 3, 4, 5, 6, 7, 8});
  std::string expected = "EF 0F";
  for (std::uint8_t b : frame) expected += format(" %02X", b);
  EXPECT_EQ(rig.host_bytes(), expected);
  // An old keyboard does not answer packed frames.
  rig.identity('0');
  EXPECT_EQ(snd_block(20, data), 6);
  CloseKeyboard();
}

// The keyboard's typed block answer reaches the sender on each id.
TEST_F(ProtocolTest, PackedFrameAnswerOnThe95PortAndTheDriver) {
  const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const char* system : {"95", "XP"}) {
    SCOPED_TRACE(system);
    rig.system(system);
    set_interface(0);
    rig.keyboard("");
    ASSERT_EQ(OpenKeyboard(), 0);
    state().bNewDownloadMode = 1;
    EXPECT_EQ(snd_block(0x100, data), 0);
    CloseKeyboard();
  }
}

// The keyboard types its block answer after the acknowledge, once the sender has released the
// NT 4.0 device, so the answer reaches the capture instead of the emptied answer queue.
TEST_F(ProtocolTest, PackedFrameAnswerOnTheNt4Device) {
  const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  rig.system("NT4");
  set_interface(0);
  ASSERT_EQ(OpenKeyboard(), 0);
  state().bNewDownloadMode = 1;
  EXPECT_EQ(snd_block(0x100, data), 0);
  CloseKeyboard();
}

TEST_F(ProtocolTest, Port95SenderGivesUpOnResendsAndSilence) {
  for (const char* faults : {"ResendEvery = 1", "SilentAfter = 1"}) {
    SCOPED_TRACE(faults);
    rig.keyboard(std::string("[Faults]\n") + faults + "\n");
    if (std::string(faults).find("Silent") != std::string::npos) port95_send(0xF4);
    EXPECT_EQ(port95_send(0xF4), 1);
    EXPECT_EQ(platform::kbc_command_byte(), 0x41);
  }
}

TEST_F(ProtocolTest, Nt4SenderTriesThreeTimesWithinItsDeadline) {
  rig.keyboard("[Faults]\nResendEvery = 1\n");
  EXPECT_EQ(nt4_send(0xF4), 1);
  EXPECT_EQ(rig.host_bytes(), "F4 F4 F4");
  rig.silent();
  EXPECT_EQ(nt4_send(0xF4), 0);
  EXPECT_EQ(nt4_send(0xF4), 1);  // three attempts of 1500 ms, bounded by the clock
  EXPECT_EQ(state().timer, 0u);
  // The device is left released and empty.
  EXPECT_EQ(vdd_EF_available(), 0u);
}

TEST_F(ProtocolTest, DriverSender) {
  EXPECT_EQ(driver_send(0xF4), 0);
  rig.silent();
  driver_send(0xF4);
  EXPECT_EQ(driver_send(0xF4), 1);
}

TEST_F(ProtocolTest, SndCmdRefusesBadCountsAndReportsTheFailingByte) {
  std::uint8_t buffer[260] = {0xEF, 0x10};
  char iface[260] = "AT";
  for (std::int32_t count : {-1, 258, 100000}) {
    std::int32_t n = count;
    EXPECT_EQ(snd_cmd(&n, buffer, iface), kSndCmdRefused) << count;
  }
  std::int32_t n = 2;
  EXPECT_EQ(snd_cmd(nullptr, buffer, iface), kSndCmdRefused);
  EXPECT_EQ(snd_cmd(&n, nullptr, iface), kSndCmdRefused);
  EXPECT_EQ(rig.host_bytes(), "");

  EXPECT_EQ(snd_cmd(&n, buffer, iface), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(rig.host_bytes(), "EF 10");

  std::uint8_t full[260] = {};
  n = 257;
  std::strcpy(iface, "AT");  // emptied by the call before
  EXPECT_EQ(snd_cmd(&n, full, iface), 0);

  const std::pair<const char*, const char*> rows[] = {{"AT", "Err(0x01) at Pos. 1!"},
                                                      {"AT0", "Err(0x01)(AT0) at Pos. 1!"}};
  for (const auto& [text, error] : rows) {
    rig.silent();
    std::strcpy(iface, text);
    std::uint8_t cmd[260] = {0xEF, 0x10};
    n = 2;
    EXPECT_EQ(snd_cmd(&n, cmd, iface), 1);
    EXPECT_STREQ(iface, error);
    EXPECT_FALSE(keyboard_open());
  }
}

}  // namespace
}  // namespace zpxi::test
