// The keyboard types an answer after the acknowledge of the byte that completed its command, on
// every way the host reaches it: the controller ports (LED-nibble form), the NT 4.0 device, the
// 2000/XP driver; the serial line writes it after the acknowledge. Each host sends the identity
// query the way its sender does, lets go of the device the way its sender does, and the answer
// still arrives as keystrokes through the hook chain and the key sink.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "common/frames.h"
#include "include/zpxplatform.h"
#include "platform/clock.h"
#include "platform/hook.h"
#include "platform/input.h"
#include "platform/kbddev.h"
#include "platform/keyboard_link.h"
#include "platform/queue.h"
#include "vkbd/keyboard.h"

using namespace platform;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The set-1 byte of a keystroke: its scan code, with 80h for a release.
std::uint8_t stroke(std::uint32_t param) {
  return static_cast<std::uint8_t>(keystroke_scan(param) | (param & kKeyRelease ? 0x80 : 0));
}

class AnswerOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_keyboard_devices();
    reset_keyboard_input();
    set_input_thread(current_thread_id());
    hook_ = install_keyboard_hook([this](int code, std::uintptr_t key, std::intptr_t param) {
      if (code >= 0) hooked.push_back(stroke(keystroke_param(param)));
      return call_next_hook(hook_, code, key, param);
    });
    set_key_sink([this](std::uint32_t, std::uint32_t param) { sunk.push_back(stroke(param)); });
  }
  void TearDown() override {
    set_keyboard_link(nullptr);
    remove_keyboard_hook(hook_);
    set_key_sink(nullptr);
    reset_keyboard_devices();
    reset_keyboard_input();
  }

  std::shared_ptr<vkbd::Keyboard> keyboard(char identity, int answer_delay_ms = 20) {
    vkbd::Config config;
    config.identity = identity;
    config.answer_delay_ms = answer_delay_ms;
    auto k = std::make_shared<vkbd::Keyboard>(config, "");
    set_keyboard_link(k);
    return k;
  }

  // Pumps until the answer's make and break reached the hook chain (or ten seconds went by).
  void receive() {
    pump_until([&] { return hooked.size() >= 2; }, 10000);
  }

  HookId hook_ = 0;
  Bytes hooked, sunk;
};

// One control call of the NT 4.0 device, opened and closed around it as its sender does.
std::uint32_t nt4(std::uint32_t code, int in = -1) {
  auto dev = KeyboardDevice::open(kKeyboardDeviceName);
  if (!dev) return 0xDEAD;
  std::uint8_t in_byte = static_cast<std::uint8_t>(in);
  std::uint8_t out[4] = {};
  dev->control(code, in < 0 ? nullptr : &in_byte, in < 0 ? 0 : 1, out,
               code == kKbdAnswerAvailable ? 4 : 1);
  return out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<std::uint32_t>(out[3]) << 24);
}

// Windows 95/98/ME: each byte through the controller ports with the keyboard interrupt off,
// the reply read from the data port.
std::uint8_t port_sender(std::uint8_t b) {
  auto command_byte = [](std::uint8_t value) {
    port_write(kKbcStatusPort, kKbcWriteCommandByte);
    port_write(kKbcDataPort, value);
  };
  command_byte(0x00);
  port_write(kKbcDataPort, b);
  std::uint8_t reply = (port_read(kKbcStatusPort) & kKbcOutputFull) ? port_read(kKbcDataPort) : 0;
  command_byte(0x41);
  return reply;
}

// NT 4.0: capture, send, read the reply from the answer queue, clear, release. The host is slow
// on purpose: it holds the device longer than the keyboard needs to type, as a host that loses
// the processor would. Only the reply may be waiting.
std::uint8_t nt4_sender(std::uint8_t b) {
  nt4(kKbdCapture);
  nt4(kKbdSendByte, b);
  sleep_ms(3 * vkbd::Config{}.answer_delay_ms);
  std::uint32_t waiting = nt4(kKbdAnswerAvailable);
  std::uint8_t reply = static_cast<std::uint8_t>(nt4(kKbdAnswerGet));
  nt4(kKbdClear);
  nt4(kKbdRelease);
  return waiting == 1 ? reply : 0;
}

// 2000/XP: one driver call per byte.
std::uint8_t driver_sender(std::uint8_t b) {
  auto dev = KeyboardDevice::open(kKeyboardDriverName);
  if (!dev) return 0;
  std::uint8_t request[4] = {0xEF, 0x00, b, 0x00};
  std::uint8_t out = 0;
  return dev->control(kDrvSendByte, request, sizeof request, &out, 1) ? out : 0;
}

}  // namespace

TEST_F(AnswerOrder, EachSenderGetsItsAcknowledgeAndThenTheTypedAnswer) {
  struct Path {
    const char* name;
    std::function<std::uint8_t(std::uint8_t)> send;
    Bytes query;
  };
  const Path paths[] = {
      {"controller ports", port_sender, zpx::frame::led_nibbles(Bytes{0xEF, 0x00})},
      {"NT 4.0 device", nt4_sender, {0xEF, 0x00}},
      {"2000/XP driver", driver_sender, {0xEF, 0x00}},
  };
  // Without an answer delay the answer is typed on the host's thread, except into a device
  // that captures.
  for (const Path& path : paths) {
    for (auto [identity, delay] : {std::pair{'0', 20}, {'1', 20}, {'2', 20}, {',', 20}, {'1', 0}}) {
      SCOPED_TRACE(std::string(path.name) + ", identity " + identity + ", answer delay " +
                   std::to_string(delay));
      auto k = keyboard(identity, delay);
      hooked.clear();
      sunk.clear();
      for (std::uint8_t b : path.query) EXPECT_EQ(path.send(b), 0xFA);
      receive();
      const auto make = static_cast<std::uint8_t>(identity);
      EXPECT_EQ(hooked, (Bytes{make, static_cast<std::uint8_t>(make | 0x80)}));
      EXPECT_EQ(sunk, hooked);
      EXPECT_EQ(nt4(kKbdAnswerAvailable), 0u);
    }
  }
}

// A host that never lets go of the NT 4.0 device gets the answer in the device's answer queue
// after the acknowledge, once the keyboard stops waiting for it.
TEST_F(AnswerOrder, AnswerLandsInTheQueueOfADeviceNeverReleased) {
  auto k = keyboard('1');
  nt4(kKbdCapture);
  nt4(kKbdSendByte, 0xEF);
  nt4(kKbdSendByte, 0x00);
  pump_until([] { return nt4(kKbdAnswerAvailable) >= 4; }, 2 * vkbd::Typing::kCaptureWaitMs);
  Bytes queue;
  while (nt4(kKbdAnswerAvailable)) queue.push_back(static_cast<std::uint8_t>(nt4(kKbdAnswerGet)));
  EXPECT_EQ(queue, (Bytes{0xFA, 0xFA, 0x31, 0xB1}));
  nt4(kKbdRelease);
  pump_messages();
  EXPECT_TRUE(hooked.empty());
}

// On the serial line the answer follows the acknowledge of the byte that completed the query.
TEST_F(AnswerOrder, SerialLineWritesTheAnswerAfterTheAcknowledge) {
  auto k = keyboard('1');
  EXPECT_EQ(k->line_bytes(0xEF), Bytes{0xFA});
  EXPECT_EQ(k->line_bytes(0x00), (Bytes{0xFA, '1'}));
}

// A program in C has the process's keyboard type a block and dispatches its queue through the
// platform's C entry; the block's keys reach the hook chain.
TEST_F(AnswerOrder, ProgramInCTypesABlockAndPumpsItsQueue) {
  ASSERT_EQ(vkbd_set_language(1), 0);  // GR: z is 15h
  ASSERT_EQ(vkbd_type_block(2, "z"), 0);
  EXPECT_GE(zpx_platform_pump(0), 1);
  EXPECT_EQ(hooked, (Bytes{0x63, 0xE3, 0x15, 0x95, 0x63, 0xE3}));
  EXPECT_EQ(vkbd_type_block(7, "z"), -1);
  EXPECT_EQ(vkbd_type_block(1, nullptr), -1);
  EXPECT_EQ(vkbd_set_language(8), -1);
  EXPECT_EQ(vkbd_set_language(0), 0);
}
