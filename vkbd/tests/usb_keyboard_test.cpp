#include "vkbd/usb_keyboard.h"

#include <gtest/gtest.h>

#include <mutex>

#include "common/usb_layout.h"
#include "host.h"

using namespace vkbd;
using namespace vkbd::test;

namespace {

// What the keyboard reported, one line per report in order.
struct Recorder : UsbSink {
  void key(std::uint32_t code, bool up) override {
    add((up ? "up " : "down ") + hex(code));
    if (!up) downs.push_back(static_cast<std::uint8_t>(code & 0xFF));
  }
  void card(const std::string& t1, const std::string& t2, const std::string& t3) override {
    add("card " + std::to_string(t1.size()) + " " + t2 + " " + t3);
  }
  void keylock(std::int32_t position) override { add("keylock " + std::to_string(position)); }
  void tco(const std::string& text) override { add("tco " + text); }
  void scanner() override { add("scanner"); }
  void device_change() override { add("device change"); }
  void typed(std::uint8_t scan) override {
    std::lock_guard lock(mutex);
    scans.push_back(scan);
  }

  static std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
  }
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> take() { return std::exchange(lines, {}); }

  std::mutex mutex;
  std::vector<std::string> lines;
  Bytes downs, scans;
};

struct UsbRig {
  explicit UsbRig(const std::string& ini = "")
      : keyboard(std::make_shared<Keyboard>(Config::from_text(ini), "")), usb(keyboard, sink) {}

  // Sends the bytes as one command each, as the key-hook component gets them; returns whether
  // each was taken, after its answers are reported.
  std::vector<bool> send(const Bytes& bytes) {
    std::vector<bool> taken;
    for (std::uint8_t b : bytes) taken.push_back(usb.command(&b, 1));
    usb.wait_reported();
    return taken;
  }

  Recorder sink;
  std::shared_ptr<Keyboard> keyboard;
  UsbKeyboard usb;
};

std::string identity(char c) { return std::string("[Keyboard]\nIdentity=") + c + "\n"; }

const Bytes kData = {0x00, 0x80, 0x12, 0xFE, 0x34, 0x56, 0x78, 0x9A};

}  // namespace

// The identity answer is typed, whatever the keyboard answers: the host judges it through its
// answer capture before it knows the keyboard answers through the read channel.
TEST(VkbdUsb, IdentityAnswerIsTypedInEveryMode) {
  for (char id : {'0', '1', '2', ','}) {
    UsbRig rig(identity(id));
    EXPECT_EQ(rig.send({0xEF, 0x00}), (std::vector<bool>{true, true}));
    const auto c = static_cast<std::uint8_t>(id);
    EXPECT_EQ(rig.sink.scans, (Bytes{c, static_cast<std::uint8_t>(c | 0x80)})) << id;
    EXPECT_TRUE(rig.sink.lines.empty()) << id;
  }
}

// In the ',' mode every answer byte comes as a key-down report (00h as FCh, 80h as FDh): the
// block answer, the checksum answer, a block read's data bytes and their nibble sum.
TEST(VkbdUsb, ChannelModeWritesAndReadsBackThroughKeyReports) {
  UsbRig rig(identity(','));
  rig.send(packed_frame(0x0F, 0x0004, kData, 1));
  rig.send({0xEF, 0x12});
  EXPECT_EQ(rig.sink.downs, (Bytes{0x21, 0x02}));
  rig.sink.downs.clear();
  rig.send(read_request(0x0004, 8));
  unsigned sum = 0;
  for (std::uint8_t b : kData) sum += (b >> 4) + (b & 0x0F);
  EXPECT_EQ(rig.sink.downs, (Bytes{0xFC, 0xFD, 0x12, 0xFE, 0x34, 0x56, 0x78, 0x9A,
                                   static_cast<std::uint8_t>(sum)}));
  EXPECT_TRUE(rig.sink.scans.empty());
  EXPECT_EQ(rig.keyboard->memory().at(0x0005), 0x80);
}

// Any other identity types its answers as on the keyboard port.
TEST(VkbdUsb, OtherModesTypeTheirAnswers) {
  UsbRig rig(identity('2'));
  rig.send(packed_frame(0x0F, 0x0004, kData, 2));
  EXPECT_EQ(rig.sink.scans, (Bytes{0x22, 0xA2}));
  rig.sink.scans.clear();
  rig.send(read_request(0x0004, 8));
  EXPECT_EQ(decode_read(typed_hex(rig.sink.scans)), kData);
  EXPECT_TRUE(rig.sink.downs.empty());
}

TEST(VkbdUsb, UserActionsAreReportedInOrder) {
  UsbRig rig;
  rig.usb.press_key(0x1E);
  rig.usb.release_key(0x1C, true);
  rig.usb.swipe(std::string(300, 'x'), "22", "");
  rig.usb.turn_keylock(3);
  rig.usb.scan();
  rig.usb.replug();
  EXPECT_EQ(rig.sink.take(), (std::vector<std::string>{"down 1E", "up 100001C", "card 255 22 ",
                                                       "keylock 3", "scanner", "device change"}));
  rig.send({0xEF, 0x07});  // the position turned to is the one the keyboard reports
  EXPECT_EQ(rig.sink.take(), std::vector<std::string>{"keylock 3"});
}
