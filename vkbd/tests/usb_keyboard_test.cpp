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
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }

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

  // A replugged keyboard has forgotten the command it was in.
  rig.send({0xEF, 0x47, 0x30, 0x01});
  rig.usb.replug();
  rig.send({0xEF, 0x07});
  EXPECT_EQ(rig.sink.take(), (std::vector<std::string>{"device change", "keylock 3"}));
}

// Each device command: its report, or what it leaves in the peripherals. Programming commands
// keep working around them.
TEST(VkbdUsb, DeviceCommands) {
  UsbRig rig("[Keyboard]\nIdentity=,\nVersion=FW 2.10\nSerialNumber=ZV1234567\n");
  struct Case {
    Bytes bytes;
    std::vector<std::string> reports;
  };
  const Case cases[] = {
      {{0xEF, 0x50, 0xEF, 0x10}, {"tco FW 2.10"}},
      {{0xEF, 0x59, 0x31, 0x9B}, {"tco ZV1234567"}},
      {{0xEF, 0x59, 0x31, 0x01}, {"tco ITEM 01"}},
      {{0xEF, 0x07}, {"keylock 0"}},
      {{0xEF, 0x47, 0x30, 0x40, 0x20, 0x10, 0x01, 0x02, 0x03}, {}},
      {{0xEF, 0x47, 0x7F, 0x05}, {}},
      {{0xEF, 0x43}, {}},
      {{0xEF, 0x0B}, {}},
      {{0xEF, 0x49, 0x7F, 0x40, 0x41, 0x42, 0x00}, {}},
      {{0xEF, 0x49, 0x7F, 0x42, 0x80}, {}},
      {{0xEF, 0x49, 0x7F, 0x44}, {}},
      {{0xEF, 0x12}, {"down 2"}},
  };
  for (const Case& c : cases) {
    rig.send(c.bytes);
    EXPECT_EQ(rig.sink.take(), c.reports) << rig.keyboard->transcript().back().meaning;
  }
  const Peripherals p = rig.keyboard->peripherals();
  EXPECT_TRUE(p.sound_set);
  EXPECT_EQ(p.sound_dividers, (std::array<std::uint8_t, 3>{0x40, 0x20, 0x10}));
  EXPECT_EQ(p.sound_volumes, (std::array<std::uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(p.tones, 1);
  EXPECT_EQ(p.last_tone, 5);
  EXPECT_EQ(p.accept_led, 1);
  EXPECT_TRUE(p.fn_layer);
  EXPECT_EQ(p.channel_messages, 3);
  EXPECT_EQ(p.msr_leds, -1) << "on USB EF 43 is the accept LED";

  rig.send({0xEF, 0x0C, 0xEF, 0x44});
  EXPECT_FALSE(rig.keyboard->peripherals().fn_layer);
  EXPECT_EQ(rig.keyboard->peripherals().accept_led, 2);
  // The version request typed in every mode; EF 50 EF 10 reports it as a TCO text instead.
  rig.send({0xEF, 0x10});
  EXPECT_EQ(rig.sink.scans, type_text("FW 2.10"));
  EXPECT_TRUE(rig.sink.take().empty());
}

// Faults on USB: a failed byte ends the command it was part of (the next command is understood);
// silent TCO texts and keylock answers; the existing answer and silence faults.
TEST(VkbdUsb, Faults) {
  struct Case {
    const char* faults;
    Bytes bytes;
    std::vector<bool> taken;
    std::vector<std::string> reports;
  };
  const std::string version = "tco Zelk virtual keyboard V1.00";
  const Case cases[] = {
      {"UsbFailByte=3",
       {0xEF, 0x07, 0xEF, 0x07, 0xEF, 0x07},
       {1, 1, 0, 1, 1, 1},
       {"keylock 0", "keylock 0"}},
      {"ResendEvery=3", {0xEF, 0x59, 0x31, 0x9B, 0xEF, 0x07}, {1, 1, 0, 1, 1, 0}, {}},
      {"SilentTco=1", {0xEF, 0x59, 0x31, 0x9B, 0xEF, 0x07}, {1, 1, 1, 1, 1, 1}, {"keylock 0"}},
      {"SilentKeylock=1", {0xEF, 0x07, 0xEF, 0x50, 0xEF, 0x10}, {1, 1, 1, 1, 1, 1}, {version}},
      {"DropAnswer=tco/2",
       {0xEF, 0x50, 0xEF, 0x10, 0xEF, 0x50, 0xEF, 0x10, 0xEF, 0x59, 0x31, 0x9B},
       std::vector<bool>(12, true),
       {version, "tco ZV0000001"}},
      {"SilentAfter=2", {0xEF, 0x07, 0xEF, 0x07}, {1, 1, 1, 1}, {"keylock 0"}},
  };
  for (const Case& c : cases) {
    UsbRig rig(std::string("[Faults]\n") + c.faults + "\n");
    EXPECT_EQ(rig.send(c.bytes), c.taken) << c.faults;
    EXPECT_EQ(rig.sink.take(), c.reports) << c.faults;
  }

  // A failed parameter byte drops the sounder command; the host's enable and a new command
  // after it are taken as they are.
  UsbRig rig("[Faults]\nUsbFailByte=5\n");
  rig.send({0xEF, 0x47, 0x30, 0x40, 0x20, 0xF4, 0xEF, 0x47, 0x30, 1, 2, 3, 4, 5, 6});
  EXPECT_EQ(rig.keyboard->peripherals().sound_dividers, (std::array<std::uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(rig.keyboard->peripherals().sound_volumes, (std::array<std::uint8_t, 3>{4, 5, 6}));
}

// A slow keyboard is slow for the host, never for the sender: the command returns at once and
// its answer is reported when due.
TEST(VkbdUsb, SlowAnswerIsReportedLater) {
  UsbRig rig("[Faults]\nSlowAnswerMs=20000\n");
  const Bytes request = {0xEF, 0x07};
  EXPECT_TRUE(rig.usb.command(request.data(), request.size()));
  EXPECT_TRUE(rig.sink.take().empty());
  rig.usb.wait_reported();
  EXPECT_EQ(rig.sink.take(), std::vector<std::string>{"keylock 0"});
}
