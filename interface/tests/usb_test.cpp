// USB through the USB device library's stand-in: the check with and without preset answers, the
// byte sender's repetitions and reopen, the read channel, and the transfers in the read-channel
// mode. In keyboard mode the stand-in passes each byte on to the rig's virtual keyboard, which
// types its answers as a USB keyboard outside the read-channel mode does.
#include <algorithm>
#include <cstring>

#include "common/commands.h"
#include "common/frames.h"
#include "common/interfaces.h"
#include "common/tests/keytable_image.h"
#include "interface/block_read.h"
#include "interface/entries.h"
#include "interface/selection.h"
#include "interface/tests/doubles/zpxusb_double.h"
#include "platform/library.h"
#include "rig.h"

namespace zpxi::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The stand-in as the test reaches it; the test's own handle keeps its state while the
// interface library loads and releases it.
class UsbDouble {
 public:
  UsbDouble() : lib_(platform::Library::load(std::string(ZPX_USB_DOUBLE_DIR) + "/libzpxusb.so")) {
    reset_ = lib_.bind<UsbDoubleReset>("usbdouble_reset");
    results_ = lib_.bind<UsbDoubleResults>("usbdouble_results");
    keyboard_ = lib_.bind<UsbDoubleKeyboard>("usbdouble_keyboard");
    queue_ = lib_.bind<UsbDoubleQueue>("usbdouble_queue");
    gap_ = lib_.bind<UsbDoubleGap>("usbdouble_gap");
    queued_ = lib_.bind<UsbDoubleQueued>("usbdouble_queued");
    sent_ = lib_.bind<UsbDoubleSent>("usbdouble_sent");
    calls_ = lib_.bind<UsbDoubleCalls>("usbdouble_calls");
    if (!reset_ || !results_ || !keyboard_ || !queue_ || !gap_ || !queued_ || !sent_ || !calls_)
      throw std::runtime_error("USB stand-in not usable: " + lib_.error());
    reset_();
  }
  ~UsbDouble() { reset_(); }

  void reset() { reset_(); }
  void results(int open, int check, int send = 0, int send_fails_from = -1) {
    results_(open, check, send, send_fails_from);
  }
  void keyboard(UsbDoubleMode mode = kUsbDoublePort) { keyboard_(mode); }
  void queue(const Bytes& b) { queue_(b.data(), static_cast<std::int32_t>(b.size())); }
  void gap() { gap_(); }
  int queued() { return queued_(); }
  int calls(UsbDoubleCall kind) { return calls_(kind); }
  // The bytes sent, as "EF 00 ...".
  std::string sent() {
    Bytes b(static_cast<std::size_t>(sent_(nullptr, 0)));
    sent_(b.data(), static_cast<std::int32_t>(b.size()));
    std::string out;
    for (std::uint8_t c : b) out += (out.empty() ? "" : " ") + format("%02X", c);
    return out;
  }

 private:
  platform::Library lib_;
  UsbDoubleReset reset_ = nullptr;
  UsbDoubleResults results_ = nullptr;
  UsbDoubleKeyboard keyboard_ = nullptr;
  UsbDoubleQueue queue_ = nullptr;
  UsbDoubleGap gap_ = nullptr;
  UsbDoubleQueued queued_ = nullptr;
  UsbDoubleSent sent_ = nullptr;
  UsbDoubleCalls calls_ = nullptr;
};

class UsbTest : public UnitTest {
 protected:
  void SetUp() override {
    UnitTest::SetUp();
    rig.usb(ZPX_USB_DOUBLE_DIR);
    set_interface(zpx::kInterfaceUsb);
    state().settings.logging = true;
  }
  // A library state, a stand-in and a log of their own for each row of a table.
  void fresh() {
    UnitTest::reset();
    usb.reset();
    rig.usb(ZPX_USB_DOUBLE_DIR);
    set_interface(zpx::kInterfaceUsb);
    state().settings.logging = true;
    std::filesystem::remove(rig.dir / "zpxi32.log");
  }
  std::string log() { return read_file(rig.dir / "zpxi32.log"); }
  static int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  UsbDouble usb;
};

struct Flags {
  int bNewDownloadMode, bVerifyBlock, bHIDUSBDownloadMode, bMode2;
};

void expect_flags(const Flags& f) {
  EXPECT_EQ(state().bNewDownloadMode, f.bNewDownloadMode);
  EXPECT_EQ(state().bVerifyBlock, f.bVerifyBlock);
  EXPECT_EQ(state().bHIDUSBDownloadMode, f.bHIDUSBDownloadMode);
  EXPECT_EQ(state().bMode2, f.bMode2);
}

// A preset answer replaces asking: nothing is sent, and nothing is loaded for it.
TEST_F(UsbTest, PresetAnswersAskNothing) {
  struct Row {
    int preset;
    Flags flags;
    const char* line;
  };
  const Row rows[] = {
      {'1', {1, 1, 0, 0}, ": check_usb cc = 0x31    \r\n"},
      {',', {1, 0, 1, 0}, ": check_usb cc = 0x2C    \r\n"},
      {'7', {0, 0, 0, 0}, nullptr},  // not a preset answer: no flag changes
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.preset);
    fresh();
    state().settings.nUSBCheck = r.preset;
    EXPECT_EQ(check_usb(), 0);
    expect_flags(r.flags);
    EXPECT_FALSE(usb_loaded());
    EXPECT_EQ(usb.calls(kUsbOpen), 0);
    EXPECT_EQ(usb.sent(), "");
    if (r.line) {
      EXPECT_NE(log().find(r.line), std::string::npos) << log();
    }
  }
}

// The preset '0' reads the header; the check each block read makes runs again inside that read
// without reading once more, and a block read around the check goes on at its own address.
TEST_F(UsbTest, PresetZeroReadsTheHeaderOnceAndKeepsTheRunningRead) {
  Bytes image(0x60);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  rig.memory(image);
  usb.keyboard();
  ASSERT_EQ(OpenKeyboard(), 0);
  state().settings.nUSBCheck = '0';

  EXPECT_EQ(check_usb(), 0);
  expect_flags({1, 0, 0, 1});  // the header read leaves bMode2 set
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 8, state().memory.begin()));
  EXPECT_EQ(occurrences(log(), "check_usb cc = 0x30"), 2);
  EXPECT_EQ(occurrences(log(), ": Checksum !0 \r\n"), 1);  // the read gives its end, 7

  state().memory.fill(0);
  EXPECT_EQ(receive_block(0x40, 8, 1), kReadOk);
  EXPECT_TRUE(
      std::equal(image.begin() + 0x40, image.begin() + 0x48, state().memory.begin() + 0x40));
  EXPECT_EQ(occurrences(log(), "Checksum !0"), 2);
}

// Asking the keyboard: the answer sets the flags and is remembered; '2' is remembered as '1'.
TEST_F(UsbTest, AskedKeyboardIsJudgedAndRemembered) {
  struct Row {
    char identity;
    Flags flags;
    int remembered;
  };
  const Row rows[] = {
      {'1', {1, 1, 0, 0}, '1'},
      {'0', {1, 1, 0, 0}, '0'},
      {'2', {1, 0, 0, 1}, '1'},
      {',', {1, 0, 1, 0}, ','},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.identity);
    fresh();
    usb.keyboard();
    rig.identity(r.identity);
    EXPECT_EQ(check_usb(), 0);
    expect_flags(r.flags);
    EXPECT_EQ(state().settings.nUSBCheck, r.remembered);
    EXPECT_EQ(rig.host_bytes(), "EF 00");
    EXPECT_EQ(usb.calls(kUsbCheck), 1);
  }
}

TEST_F(UsbTest, SecondCheckAfterAnswerTwoVerifiesBlocks) {
  usb.keyboard();
  rig.identity('2');
  ASSERT_EQ(check_usb(), 0);
  ASSERT_EQ(state().bVerifyBlock, 0);
  EXPECT_EQ(check_usb(), 0);
  expect_flags({1, 1, 0, 1});
  EXPECT_EQ(rig.host_bytes(), "EF 00");  // the second check asks nothing
}

TEST_F(UsbTest, CheckWithoutKeyboard) {
  struct Row {
    const char* what;
    int check_result;
    bool silent;
    int result;
    const char* sent;
    const char* status;
  };
  const Row rows[] = {
      {"silent keyboard", 0, true, 1, "EF 00 88 EF 00", "No Zelk USB Keyboard detected:\n"},
      {"device not ready", 5, false, 5, "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fresh();
    usb.results(0, r.check_result);
    usb.keyboard();
    if (r.silent) rig.silent();
    EXPECT_EQ(check_usb(), r.result);
    EXPECT_EQ(state().status, r.status);
    EXPECT_EQ(state().settings.nUSBCheck, 0);
    // What went to the keyboard (on a silent one the bytes reach it but nothing comes back).
    EXPECT_EQ(usb.sent(), r.sent);
  }
}

TEST_F(UsbTest, SecureSendsEveryByteThreeTimesAndTheLastCounts) {
  struct Row {
    int nSecure;
    int fails_from;
    const char* sent;
    int result;
  };
  const Row rows[] = {
      {0, -1, "42", 0}, {1, -1, "42 42 42", 0}, {1, 2, "42 42 42", 9},  // only the third fails
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.sent);
    fresh();
    usb.results(0, 0, 9, r.fails_from);
    state().settings.nSecure = r.nSecure;
    EXPECT_EQ(snd_data_USB(0x42), r.result);
    EXPECT_EQ(usb.sent(), r.sent);
  }
}

// With bMode2 a failed send reopens the library; when the reopen fails nothing more is sent
// through the library it released.
TEST_F(UsbTest, Mode2ReopenAfterAFailedSend) {
  struct Row {
    int reopen;
    const char* sent;
    bool loaded;
  };
  const Row rows[] = {{0, "42 42 42", true}, {4, "42", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.reopen);
    fresh();
    ASSERT_EQ(usb_open(), 0);
    usb.results(r.reopen, 0, 3, 0);
    state().bMode2 = 1;
    state().settings.nSecure = 1;
    EXPECT_EQ(snd_data_USB(0x42), 3);
    EXPECT_EQ(usb.sent(), r.sent);
    EXPECT_EQ(usb_loaded(), r.loaded);
    EXPECT_EQ(usb.calls(kUsbOpen), 2);
    EXPECT_EQ(usb.calls(kUsbClose), r.loaded ? 1 : 2);
  }
}

TEST_F(UsbTest, OpenFailuresGiveMinus47) {
  struct Row {
    const char* what;
    bool library;
    int open_result;
    const char* line;
  };
  const Row rows[] = {
      {"no library", false, 0, nullptr},
      {"keyboard not opened", true, 2,
       ": FEHLER USB Keyboard nicht gefunden lpopenusb = = 02 \r\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fresh();
    rig.usb(r.library ? ZPX_USB_DOUBLE_DIR : rig.no_usb());
    rig.registry("\"LOGFILE\"=dword:00000001");
    usb.results(r.open_result, 0);
    char iface[256] = "usb check";
    state().interface_string = iface;
    EXPECT_EQ(OpenInterface(), -47);
    EXPECT_STREQ(iface, "Open Zelk USB Keyboard failed");
    EXPECT_FALSE(usb_loaded());
    EXPECT_EQ(usb.calls(kUsbClose), r.library ? 1 : 0);
    if (r.line) {
      EXPECT_NE(log().find(r.line), std::string::npos) << log();
    }
    // The exports without a library to open.
    usb.results(1, 0);
    EXPECT_EQ(zpx_clear_USB_impl(), 1);
    EXPECT_EQ(zpx_read_USB_impl(100), 0);
    std::uint8_t buffer[4] = {};
    EXPECT_EQ(zpx_get_block_USB_impl(buffer, 4, 100), 0);
    usb.results(0, 0);
    state().interface_string = nullptr;
  }
}

TEST_F(UsbTest, ReadExports) {
  usb.queue({0x41});
  EXPECT_EQ(zpx_read_USB_impl(200), 0x41);
  EXPECT_EQ(zpx_read_USB_impl(200), 0xFF);  // nothing arrived

  state().settings.nUSBCheck = ',';
  usb.queue({0x01, 0xA2, 0x03});
  std::uint8_t buffer[3] = {};
  EXPECT_EQ(zpx_get_block_USB_impl(buffer, 3, 100), 0);
  EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{0x01, 0xA2, 0x03}));
  const std::string text = log();
  EXPECT_NE(text.find(": zpx_get_block_USB Read USB ZPXUSB.DLL ch  = 00 \r\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(":   01  A2  03 \r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(": Read USB ZPXUSB.DLL ch   = 01 \r\n"), std::string::npos) << text;
}

// A block read through the read channel stores and moves on only after a read that succeeded:
// the retry asks for the same block, and what a failed read left is not taken.
// The byte the read channel sends after a block's data: the 8-bit sum of their nibble values.
std::uint8_t nibble_sum(const Bytes& data) {
  unsigned sum = 0;
  for (std::uint8_t b : data) sum += (b >> 4) + (b & 0x0F);
  return static_cast<std::uint8_t>(sum);
}

TEST_F(UsbTest, ChannelReadAdvancesOnlyAfterSuccess) {
  state().settings.nUSBCheck = ',';
  check_usb();
  Bytes memory(16);
  for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(0x80 + i);
  usb.queue({0xEE, 0xEE});  // three reads of the first block fail, the first one short
  usb.gap();
  usb.gap();
  usb.gap();
  for (std::size_t at : {0u, 8u}) {
    const Bytes block(memory.begin() + static_cast<long>(at),
                      memory.begin() + static_cast<long>(at) + 8);
    if (at == 8) {  // one answer damaged on the way: its sum byte does not fit, it is read again
      Bytes damaged = block;
      damaged[0] ^= 0x10;
      usb.queue(damaged);
      usb.queue({nibble_sum(block)});
    }
    usb.queue(block);
    usb.queue({nibble_sum(block)});
  }
  EXPECT_EQ(upload_keytable(0, 15), 15);
  EXPECT_TRUE(std::equal(memory.begin(), memory.end(), state().memory.begin()));
  EXPECT_EQ(usb.queued(), 0);

  // A damaged answer alone is refused and leaves the image as it was.
  state().memory.fill(0);
  usb.queue({0x11, 0, 0, 0, 0, 0, 0, 0, 0x01});
  EXPECT_EQ(receive_block(0, 8, 1), kReadSumLow + kReadNotStored);
  EXPECT_EQ(state().memory[0], 0);

  // The last block of the image: nothing lands beyond it.
  usb.queue(Bytes(8, 0x5A));
  usb.queue({nibble_sum(Bytes(8, 0x5A))});
  EXPECT_EQ(receive_block(kMemorySize - 4, 8, 1), kReadOk);
  EXPECT_EQ(state().memory[kMemorySize - 1], 0x5A);
}

// Download, refresh, upload and header in the read-channel mode, the keyboard's answers scripted.
class UsbTransfer : public UsbTest {
 protected:
  void SetUp() override {
    UsbTest::SetUp();
    rig.registry("\"CHECKUSB\"=dword:0000002c");
    // No byte FCh or FDh: the read channel carries the bytes 00h and 80h as those key codes, so
    // that they come back as 00h and 80h.
    table = zpx_test::keytable_image(
        326, [](std::size_t i) { return static_cast<std::uint8_t>(i * 11 % 0xFC); });
    unsigned sum = 0;
    for (std::size_t i = 4; i < table.size(); ++i) sum += table[i];
    memory = table;
    memory[2] = static_cast<std::uint8_t>(sum >> 8);
    memory[3] = static_cast<std::uint8_t>(sum);
    path = write_file(rig.dir / "table.zpx", std::string(table.begin(), table.end()));
  }
  // The keyboard's memory from at, as the read channel gives a block: 8 bytes and one more.
  void queue_block(std::size_t at) {
    Bytes b(8, 0);
    for (std::size_t i = 0; i < 8 && at + i < memory.size(); ++i) b[i] = memory[at + i];
    usb.queue(b);
    usb.queue({nibble_sum(b)});
  }

  Bytes table, memory;
  std::string path;
  char iface[256] = "USB";
};

TEST_F(UsbTransfer, DownloadAndRefresh) {
  struct Row {
    int refresh_end;
    int frames;
  };
  // 41 data frames of 8 bytes; a refresh up to 12 sends one fill frame ahead of the first.
  for (const Row& r : {Row{0, 41}, Row{12, 42}}) {
    SCOPED_TRACE(r.refresh_end);
    reset_protocol();
    std::strcpy(iface, "USB");
    for (int n = 1; n <= r.frames; ++n) usb.queue({zpx::frame::block_answer(n)});
    usb.queue({zpx::cmd::kChecksumAnswer});
    queue_block(0);
    const int result = r.refresh_end ? refresh(path.c_str(), iface, r.refresh_end, 0xFF, nullptr)
                                     : download(path.c_str(), iface, nullptr);
    EXPECT_EQ(result, 326) << iface;
    EXPECT_EQ(usb.queued(), 0);
    EXPECT_FALSE(usb_loaded());
  }
}

TEST_F(UsbTransfer, UploadAndHeader) {
  for (std::size_t at = 0; at < table.size(); at += 8) queue_block(at);
  const std::string out = (rig.dir / "out.zpx").string();
  EXPECT_EQ(upload_entry(out.c_str(), iface, nullptr), 326) << iface;
  const std::string file = read_file(out);
  EXPECT_EQ(file.substr(4), std::string(table.begin() + 4, table.end()));
  EXPECT_EQ(usb.queued(), 0);

  queue_block(0);
  std::strcpy(iface, "USB");
  std::uint8_t header[8] = {};
  EXPECT_EQ(get_header(header, iface), 0);
  EXPECT_TRUE(std::equal(header, header + 8, memory.begin()));
  EXPECT_FALSE(usb_loaded());
}

// The same against the virtual keyboard's USB side, the keyboard asked for its identity: answers
// through the read channel (',') or typed ('1', and '2' with its bMode2 handling).
TEST_F(UsbTransfer, AgainstTheKeyboard) {
  rig.registry("");
  for (char identity : {',', '1', '2'}) {
    SCOPED_TRACE(identity);
    fresh();
    rig.identity(identity);
    usb.keyboard(kUsbDoubleUsb);
    std::strcpy(iface, "USB");
    EXPECT_EQ(download(path.c_str(), iface, nullptr), 326) << iface;
    const vkbd::Memory kept = rig.kbd->memory();
    EXPECT_TRUE(std::equal(table.begin() + 4, table.end(), kept.bytes().begin() + 4));

    state().memory.fill(0);
    std::strcpy(iface, "USB");
    const std::string out = (rig.dir / "out.zpx").string();
    EXPECT_EQ(upload_entry(out.c_str(), iface, nullptr), 326) << iface;
    EXPECT_EQ(read_file(out).substr(4), std::string(table.begin() + 4, table.end()));
  }
}

// A keyboard that does not take every seventh byte: the USB device library sends each byte
// once and the keyboard drops the command of a failed byte, so download, upload and header read
// fail, and their texts say why.
TEST_F(UsbTransfer, KeyboardNotTakingBytesFailsWithTheReason) {
  const std::string note =
      "The keyboard did not take a byte (it asks for it again); USB does not repeat bytes. Check "
      "the USB cable and plug, then try again.";
  // The keyboard's answer preset, and a short wait for reads that could not be asked for.
  rig.registry("\"CHECKUSB\"=dword:0000002c\n\"USBTIMEOUT\"=dword:000001f4");
  rig.memory(memory, "[Keyboard]\nIdentity = ,\n[Faults]\nResendEvery = 7\n");
  usb.keyboard(kUsbDoubleUsb);
  EXPECT_EQ(download(path.c_str(), iface, nullptr), -5);
  EXPECT_NE(std::string(iface).find(" Download not possible (0x01) "), std::string::npos) << iface;
  EXPECT_NE(std::string(iface).find("write it again. " + note), std::string::npos) << iface;

  const std::string out = (rig.dir / "out.zpx").string();
  std::strcpy(iface, "USB");
  EXPECT_LT(upload_entry(out.c_str(), iface, nullptr), 0);
  EXPECT_EQ(std::string(iface), "Upload Error. " + note + "\n");

  std::strcpy(iface, "USB");
  std::uint8_t header[8];
  EXPECT_EQ(get_header(header, iface), 1);
  EXPECT_EQ(std::string(iface), note);
}

}  // namespace
}  // namespace zpxi::test
