/*
 * Tests the emulated keyboard controller ports, the NT 4.0 keyboard device and the keyboard driver
 * device, all talking to a FakeKeyboard installed as the keyboard link, as well as the default
 * link used when none is installed. Bytes the host sends reach FakeKeyboard::host_byte. Its reply
 * lands in the controller's output buffer or in the device's answer queue, while the bytes it
 * types go through keyboard_typed to the key sink, which records their scan codes. Each fixture
 * test starts and ends with devices and input reset and the link removed.
 */
#include "platform/kbddev.h"

#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "platform/input.h"
#include "platform/keyboard_link.h"
#include "platform/queue.h"

using namespace platform;

namespace {

// A keyboard that answers FAh unless told otherwise, and types a scripted answer after a byte.
class FakeKeyboard : public KeyboardLink {
 public:
  // The scripted bytes are typed before the reply is given, which lets the tests check that
  // replies are ordered ahead of typed bytes. silent gives no reply at all and takes precedence
  // over any queued reply.
  std::optional<std::uint8_t> host_byte(std::uint8_t byte) override {
    received.push_back(byte);
    for (auto b : types[byte]) keyboard_typed(b);
    if (silent) return std::nullopt;
    if (!replies.empty()) {
      auto r = replies.front();
      replies.pop_front();
      return r;
    }
    return 0xFA;
  }

  std::vector<std::uint8_t> received;
  std::deque<std::uint8_t> replies;
  std::map<std::uint8_t, std::vector<std::uint8_t>> types;
  bool silent = false;
};

class KbdDev : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_keyboard_devices();
    reset_keyboard_input();
    set_input_thread(current_thread_id());
    set_key_sink(
        [this](std::uint32_t, std::uint32_t param) { typed.push_back(keystroke_scan(param)); });
    kbd = std::make_shared<FakeKeyboard>();
    set_keyboard_link(kbd);
  }
  void TearDown() override {
    set_keyboard_link(nullptr);
    set_key_sink(nullptr);
    reset_keyboard_devices();
  }

  // One call of the NT 4.0 device, opened and closed around it as the library does.
  std::uint32_t nt4(std::uint32_t code, int in = -1) {
    // The device is opened afresh for every call because it refuses a second opening while one is
    // held.
    auto dev = KeyboardDevice::open(kKeyboardDeviceName);
    EXPECT_TRUE(dev);
    if (!dev) return 0xDEAD;
    std::uint8_t in_byte = static_cast<std::uint8_t>(in);
    std::uint8_t out[4] = {};
    std::size_t got = 0;
    // A negative in means no input byte. Only the answer count needs four output bytes, and the
    // result is assembled with out[0] as its lowest byte.
    bool ok = dev->control(code, in < 0 ? nullptr : &in_byte, in < 0 ? 0 : 1, out,
                           code == kKbdAnswerAvailable ? 4 : 1, &got);
    EXPECT_TRUE(ok) << std::hex << code;
    EXPECT_TRUE(dev->close());
    return out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<std::uint32_t>(out[3]) << 24);
  }

  std::shared_ptr<FakeKeyboard> kbd;
  std::vector<std::uint8_t> typed;
};

void write_command_byte(std::uint8_t value) {
  // The command code goes to the status port, then the new command byte to the data port.
  port_write(kKbcStatusPort, kKbcWriteCommandByte);
  port_write(kKbcDataPort, value);
}

}  // namespace

TEST_F(KbdDev, ControllerPortsCarryOneByteAndItsReply) {
  write_command_byte(0x00);
  EXPECT_EQ(kbc_command_byte(), 0x00);
  EXPECT_TRUE(kbd->received.empty());  // the command byte is the controller's, not the keyboard's

  // Before any write both buffers are empty. A data-port write reaches the keyboard, and its reply
  // stays in the output buffer until the data port is read.
  EXPECT_EQ(port_read(kKbcStatusPort) & (kKbcOutputFull | kKbcInputFull), 0);
  kbd->replies = {0xFE};
  port_write(kKbcDataPort, 0xEF);
  EXPECT_EQ(kbd->received, (std::vector<std::uint8_t>{0xEF}));
  std::uint8_t status = port_read(kKbcStatusPort);
  EXPECT_EQ(status & kKbcOutputFull, kKbcOutputFull);
  EXPECT_NE(status & (kKbcAuxiliary | kKbcTimeout), kKbcAuxiliary | kKbcTimeout);
  EXPECT_EQ(port_read(kKbcDataPort), 0xFE);
  EXPECT_EQ(port_read(kKbcStatusPort) & kKbcOutputFull, 0);
  port_write(kKbcDataPort, 0xEF);
  EXPECT_EQ(port_read(kKbcDataPort), 0xFA);

  // Reading the command byte also goes through the output buffer.
  port_write(kKbcStatusPort, kKbcReadCommandByte);
  EXPECT_EQ(port_read(kKbcStatusPort) & kKbcOutputFull, kKbcOutputFull);
  EXPECT_EQ(port_read(kKbcDataPort), 0x00);
  write_command_byte(0x41);
  EXPECT_EQ(kbc_command_byte(), 0x41);
}

TEST_F(KbdDev, SilentKeyboardLeavesTheOutputBufferEmpty) {
  kbd->silent = true;
  port_write(kKbcDataPort, 0xEF);
  std::uint8_t status = port_read(kKbcStatusPort);
  // A missing reply leaves the output buffer empty and sets the timeout bit; the next answered
  // write clears it.
  EXPECT_EQ(status & kKbcOutputFull, 0);
  EXPECT_EQ(status & kKbcTimeout, kKbcTimeout);
  kbd->silent = false;
  port_write(kKbcDataPort, 0xEF);
  EXPECT_EQ(port_read(kKbcStatusPort) & kKbcTimeout, 0);
}

TEST_F(KbdDev, Nt4DeviceQueuesRepliesAndTypedBytesWhileCapturing) {
  kbd->types[0x00] = {0x02, 0x82};  // the answer to EF 00 typed as a key
  EXPECT_FALSE(keyboard_device_capturing());
  nt4(kKbdCapture);
  EXPECT_TRUE(keyboard_device_capturing());
  kbd->replies = {0xFA, 0xFE};
  EXPECT_EQ(nt4(kKbdSendByte, 0xEF), 0xFAu);
  EXPECT_EQ(nt4(kKbdSendByte, 0x00), 0xFEu);
  // Four answers are queued: the replies FAh and FEh, then the typed 02h and 82h. FEh comes before
  // the typed bytes even though host_byte typed them before replying.
  EXPECT_EQ(nt4(kKbdAnswerAvailable), 4u);
  std::vector<std::uint32_t> answers;
  for (int i = 0; i < 4; ++i) answers.push_back(nt4(kKbdAnswerGet));
  EXPECT_EQ(answers,
            (std::vector<std::uint32_t>{0xFA, 0xFE, 0x02, 0x82}));  // the reply comes first
  EXPECT_EQ(nt4(kKbdAnswerAvailable), 0u);
  pump_messages();
  // While capturing, typed bytes go to the answer queue instead of the sink.
  EXPECT_TRUE(typed.empty());

  nt4(kKbdSendByte, 0xEF);
  EXPECT_EQ(nt4(kKbdAnswerAvailable), 1u);
  nt4(kKbdClear);
  EXPECT_EQ(nt4(kKbdAnswerAvailable), 0u);

  nt4(kKbdRelease);
  EXPECT_FALSE(keyboard_device_capturing());
  // After release nothing is queued, and the typed bytes reach the sink, which records both press
  // and release as scan code 02h.
  nt4(kKbdSendByte, 0x00);
  EXPECT_EQ(nt4(kKbdAnswerAvailable), 0u);
  pump_messages();
  EXPECT_EQ(typed, (std::vector<std::uint8_t>{0x02, 0x02}));
}

TEST_F(KbdDev, Nt4DeviceRefusesBadCallsAndASecondOpening) {
  auto dev = KeyboardDevice::open("\\\\.\\keyboard");
  ASSERT_TRUE(dev);
  DeviceError error = DeviceError::None;
  // A second opening fails with SharingViolation while the first is held.
  EXPECT_FALSE(KeyboardDevice::open(kKeyboardDeviceName, &error));
  EXPECT_EQ(error, DeviceError::SharingViolation);

  std::uint8_t out[4];
  // Each refused call leaves its reason in error(), and none of them reaches the keyboard.
  EXPECT_FALSE(dev->control(0x12345, nullptr, 0, out, 1));
  EXPECT_EQ(dev->error(), DeviceError::InvalidFunction);
  EXPECT_FALSE(dev->control(kKbdAnswerAvailable, nullptr, 0, out, 1));  // needs four bytes
  EXPECT_EQ(dev->error(), DeviceError::InvalidParameter);
  EXPECT_FALSE(dev->control(kKbdSendByte, nullptr, 0, out, 1));
  EXPECT_EQ(dev->error(), DeviceError::InvalidParameter);
  EXPECT_TRUE(kbd->received.empty());

  EXPECT_TRUE(dev->close());
  // Closing twice fails, a closed device refuses calls, and closing frees the device for a new
  // opening.
  EXPECT_FALSE(dev->close());
  EXPECT_FALSE(dev->control(kKbdClear, nullptr, 0, out, 1));
  EXPECT_TRUE(KeyboardDevice::open(kKeyboardDeviceName));

  EXPECT_FALSE(KeyboardDevice::open("\\\\.\\NOSUCHDEVICE", &error));
  EXPECT_EQ(error, DeviceError::NotFound);
}

TEST_F(KbdDev, DriverSendsOneByteARequest) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> request;
    bool silent;
    std::deque<std::uint8_t> replies;
    bool ok;
    std::uint8_t out;
    std::size_t sent;
  };
  // The valid cases send EF 00 88 00. FEh makes the driver send again, at most three times in all.
  // On failure, out keeps 01h unless a reply arrived, and malformed requests send nothing.
  const Case cases[] = {
      {"byte sent, reply given", {0xEF, 0x00, 0x88, 0x00}, false, {}, true, 0xFA, 1},
      {"keyboard silent", {0xEF, 0x00, 0x88, 0x00}, true, {}, false, 0x01, 1},
      {"sent again on FEh", {0xEF, 0x00, 0x88, 0x00}, false, {0xFE, 0xFE}, true, 0xFA, 3},
      {"never taken", {0xEF, 0x00, 0x88, 0x00}, false, {0xFE, 0xFE, 0xFE}, false, 0xFE, 3},
      {"unknown request", {0xEE, 0x00, 0x88, 0x00}, false, {}, false, 0x01, 0},
      {"data wider than a byte", {0xEF, 0x00, 0x88, 0x01}, false, {}, false, 0x01, 0},
      {"request too short", {0xEF, 0x00, 0x88}, false, {}, false, 0x01, 0},
  };
  for (const Case& c : cases) {
    kbd->received.clear();
    kbd->silent = c.silent;
    kbd->replies = c.replies;
    auto dev = KeyboardDevice::open(kKeyboardDriverName);
    ASSERT_TRUE(dev) << c.what;
    std::uint8_t out = 0x01;
    EXPECT_EQ(dev->control(kDrvSendByte, c.request.data(), c.request.size(), &out, 1), c.ok)
        << c.what;
    EXPECT_EQ(out, c.out) << c.what;
    EXPECT_EQ(kbd->received.size(), c.sent) << c.what;
    EXPECT_TRUE(dev->close());
  }
}

// Without a link of its own the platform loads the virtual keyboard's library (this program does
// not link it) and keeps the keyboard it gives; an installed link replaces it until removed.
// Whether a library whose file name contains the text is loaded, under whichever of its names
// (libzpxvkbd.so or its versioned file) the loader found it.
bool library_loaded(const char* name) {
  // The callback returns 1 at the first loaded object whose name contains the text, which ends the
  // walk and becomes its result; objects without a name are skipped.
  auto found = [](dl_phdr_info* info, std::size_t, void* wanted) -> int {
    return info->dlpi_name && std::strstr(info->dlpi_name, static_cast<const char*>(wanted)) ? 1
                                                                                             : 0;
  };
  return dl_iterate_phdr(found, const_cast<char*>(name)) != 0;
}

TEST(KeyboardLinkDefault, IsTheVirtualKeyboardLoadedAtRunTime) {
  set_keyboard_link(nullptr);
  const auto link = keyboard_link();
  ASSERT_TRUE(link);
  // The default link is created once and kept: a second call gives the same object, and removing
  // an installed link brings it back.
  EXPECT_EQ(keyboard_link(), link);
  EXPECT_TRUE(library_loaded("libzpxvkbd.so"));

  auto own = std::make_shared<FakeKeyboard>();
  set_keyboard_link(own);
  EXPECT_EQ(keyboard_link(), own);
  set_keyboard_link(nullptr);
  EXPECT_EQ(keyboard_link(), link);
}
