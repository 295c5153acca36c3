// A stand-in for the USB device library libzpxusb.so: the six names the interface library binds,
// and a few more through which a test scripts and watches it (zpxusb_double.h).
//
//   snddata_USB   records the byte; answers the scripted send result (0 unless set). In port
//                 mode the byte goes on to the process's keyboard link, whose keyboard acknowledges
//                 it and types its answers. In USB mode the same keyboard takes it as its USB side
//                 does: answers of the read-channel mode come back as key codes into the read
//                 channel (FCh as 00h, FDh as 80h, as the USB device library queues them), the
//                 others are typed.
//   readdata_USB  hands out the bytes of the read channel, waiting for them at most the wait
//                 (100-microsecond units): 0 when all that were wanted came; otherwise what there
//                 was (up to a gap, which the read uses up) lands in the buffer and the result
//                 is 1.
//   Open_USB, Check_USB  the scripted results (0 unless set).
//   Clear_USB     counts; in USB mode it empties the read channel, otherwise the queued bytes
//                 stay, so that a test queues the answers of a whole exchange.
//
// The state lives as long as the library stays loaded: a test keeps its own handle to it.
#include "interface/tests/doubles/zpxusb_double.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/usb_layout.h"
#include "platform/clock.h"
#include "platform/keyboard_link.h"
#include "vkbd/usb_keyboard.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Double {
  std::vector<std::uint8_t> sent;
  std::deque<int> channel;  // bytes, and kGap where a read is to end short
  int open_result = 0;
  int check_result = 0;
  int send_result = 0;
  int send_fails_from = -1;  // with send_result set: the sends from this one on fail (0 = all)
  int keyboard = kUsbDoubleScripted;
  int calls[kUsbDoubleCallKinds] = {};
};

// The keyboard's reports in USB mode: key codes into the read channel, typed answers into the
// process's input.
struct Sink : vkbd::UsbSink {
  void key(std::uint32_t code, bool up) override;
  void card(const std::string&, const std::string&, const std::string&) override {}
  void keylock(std::int32_t) override {}
  void tco(const std::string&) override {}
  void scanner() override {}
  void device_change() override {}
  void typed(std::uint8_t scan) override { platform::keyboard_typed(scan); }
};

constexpr int kGap = -1;

std::mutex g_mutex;
Double g;
Sink g_sink;
std::unique_ptr<vkbd::UsbKeyboard> g_usb;  // set and dropped outside g_mutex: it reports into it

void Sink::key(std::uint32_t code, bool up) {
  std::uint8_t b = code & 0xFF;
  if (b == zpx::usb::kKeyCodeFor00) b = 0x00;
  if (b == zpx::usb::kKeyCodeFor80) b = 0x80;
  std::lock_guard lock(g_mutex);
  g.channel.push_back(up ? b | 0x80 : b);
}

void count(UsbDoubleCall c) { ++g.calls[c]; }

std::uint8_t keyboard_reply(std::uint8_t b) {
  const auto link = platform::keyboard_link();
  const auto reply = link ? link->host_byte(b) : std::nullopt;
  return reply == std::uint8_t{0xFA} ? 0 : 1;
}

}  // namespace

EXPORT std::uint8_t Open_USB() {
  std::lock_guard lock(g_mutex);
  count(kUsbOpen);
  return static_cast<std::uint8_t>(g.open_result);
}

EXPORT std::uint8_t Close_USB() {
  std::lock_guard lock(g_mutex);
  count(kUsbClose);
  return 0;
}

EXPORT std::uint8_t Check_USB() {
  std::lock_guard lock(g_mutex);
  count(kUsbCheck);
  return static_cast<std::uint8_t>(g.check_result);
}

EXPORT std::uint8_t Clear_USB() {
  std::lock_guard lock(g_mutex);
  count(kUsbClear);
  if (g.keyboard == kUsbDoubleUsb) g.channel.clear();
  return 0;
}

EXPORT std::uint8_t snddata_USB(std::int32_t b) {
  int keyboard = kUsbDoubleScripted;
  int result = 0;
  {
    std::lock_guard lock(g_mutex);
    const int n = static_cast<int>(g.sent.size());
    g.sent.push_back(static_cast<std::uint8_t>(b));
    if (g.send_fails_from >= 0 && n >= g.send_fails_from) result = g.send_result;
    if (result == 0) keyboard = g.keyboard;
  }
  // The keyboard answers on a thread of its own; no lock is held meanwhile.
  const auto byte = static_cast<std::uint8_t>(b);
  if (keyboard == kUsbDoublePort) result = keyboard_reply(byte);
  if (keyboard == kUsbDoubleUsb) result = g_usb && g_usb->command(&byte, 1) ? 0 : 1;
  return static_cast<std::uint8_t>(result);
}

EXPORT std::uint8_t readdata_USB(std::uint8_t* buffer, std::int32_t count_wanted,
                                 std::int32_t wait) {
  {
    std::lock_guard lock(g_mutex);
    count(kUsbRead);
  }
  if (!buffer || count_wanted <= 0) return 1;
  const platform::Deadline deadline(wait / 10);
  for (std::int32_t i = 0; i < count_wanted;) {
    std::unique_lock lock(g_mutex);
    if (g.channel.empty()) {
      lock.unlock();
      if (deadline.expired()) return 1;
      platform::sleep_ms(1);
      continue;
    }
    const int b = g.channel.front();
    g.channel.pop_front();
    if (b == kGap) return 1;
    buffer[i++] = static_cast<std::uint8_t>(b);
  }
  return 0;
}

EXPORT void usbdouble_keyboard(std::int32_t mode) {
  std::unique_ptr<vkbd::UsbKeyboard> usb;
  if (mode == kUsbDoubleUsb) {
    auto keyboard = std::dynamic_pointer_cast<vkbd::Keyboard>(platform::keyboard_link());
    if (keyboard) usb = std::make_unique<vkbd::UsbKeyboard>(keyboard, g_sink);
  }
  std::swap(usb, g_usb);
  usb.reset();  // the one replaced, outside the lock its reports take
  std::lock_guard lock(g_mutex);
  g.keyboard = mode;
}

EXPORT void usbdouble_reset() {
  usbdouble_keyboard(kUsbDoubleScripted);
  std::lock_guard lock(g_mutex);
  g = Double{};
}

EXPORT void usbdouble_results(std::int32_t open, std::int32_t check, std::int32_t send,
                              std::int32_t send_fails_from) {
  std::lock_guard lock(g_mutex);
  g.open_result = open;
  g.check_result = check;
  g.send_result = send;
  g.send_fails_from = send_fails_from;
}

EXPORT void usbdouble_queue(const std::uint8_t* bytes, std::int32_t n) {
  std::lock_guard lock(g_mutex);
  for (std::int32_t i = 0; bytes && i < n; ++i) g.channel.push_back(bytes[i]);
}

EXPORT void usbdouble_gap() {
  std::lock_guard lock(g_mutex);
  g.channel.push_back(kGap);
}

EXPORT std::int32_t usbdouble_queued() {
  std::lock_guard lock(g_mutex);
  return static_cast<std::int32_t>(g.channel.size());
}

EXPORT std::int32_t usbdouble_sent(std::uint8_t* out, std::int32_t size) {
  std::lock_guard lock(g_mutex);
  const auto n = static_cast<std::int32_t>(g.sent.size());
  if (out) std::memcpy(out, g.sent.data(), static_cast<std::size_t>(std::min(n, size)));
  return n;
}

EXPORT std::int32_t usbdouble_calls(std::int32_t kind) {
  std::lock_guard lock(g_mutex);
  return kind >= 0 && kind < kUsbDoubleCallKinds ? g.calls[kind] : 0;
}
