// The encrypted channel and the card output end to end: the USB library as applications load
// it, the real key-hook component, and the process's in-process virtual keyboard behind it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "platform/library.h"
#include "platform/process.h"
#include "vkbd/usb_host.h"

namespace {

namespace fs = std::filesystem;

// Generous bounds in system time for what the input thread does in a moment.
constexpr std::int64_t kSettle = 100000;

// Keylock notifications the callback reported.
std::atomic<int> g_keylocks{0};
void record(std::int32_t event) {
  if (event == 4) ++g_keylocks;
}

class ChannelEndToEnd : public ::testing::Test {
 public:
  // One namespace and one in-process keyboard for the whole suite, as a process has.
  static void SetUpTestSuite() {
    // The process id keeps concurrent runs of the suite apart. The namespace must be in the
    // environment before load(), so the library and the keyboard it reaches use it.
    const std::string space = "usbe2e-" + std::to_string(getpid());
    setenv("ZPX_NAMESPACE", space.c_str(), 1);
    dir_ = fs::temp_directory_path() / space;
    fs::create_directories(dir_);
    const fs::path registry = dir_ / "registry.reg";
    // The registry file points KeyhookPath at the key-hook component built with the tests, so the
    // loaded library finds the real component.
    std::ofstream(registry) << "Windows Registry Editor Version 5.00\n\n"
                            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\Keyboard\\usb]\n"
                            << "\"KeyhookPath\"=\"" << ZPX_KEYHOOK << "\"\n";
    setenv("ZPX_REGISTRY", registry.c_str(), 1);
    const fs::path config = dir_ / "vkbd.ini";
    // With AnswerDelayMs=0 the virtual keyboard answers at once, so the kSettle bounds are enough.
    std::ofstream(config) << "[Keyboard]\nAnswerDelayMs=0\n";
    setenv("ZPX_VKBD", config.c_str(), 1);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the suite's teardown.
    fs::remove_all(dir_, ec);
  }

  // Removing the log before each test lets logged() count only what this test caused.
  void SetUp() override { fs::remove(log_path()); }
  void TearDown() override {
    // Close_USB is only called when the library was loaded.
    if (usb_) call("Close_USB");
    usb_.release();
    fs::remove(ini_path());
    // The station is shared by the whole suite, so faults set by one test are cleared before the
    // next.
    if (station()) station()->set_channel_faults(0, 0, false);
  }

  static std::string ini_path() { return platform::executable_dir() + "/zpxusb.ini"; }
  static std::string log_path() { return (dir_ / "zpxusb.log").string(); }
  static std::shared_ptr<vkbd::UsbStation> station() { return vkbd::UsbStation::local(); }

  void settings(const std::string& text) {
    // Each settings file begins with a [DEBUG] Logfile pointing at log_path(), which logged() then
    // reads.
    std::ofstream(ini_path()) << "[DEBUG]\nLogfile=" << log_path() << "\n" << text;
  }
  bool load() {
    usb_ = platform::Library::load(ZPX_USB_LIBRARY);
    if (!usb_) return false;
    // The callback is registered right after loading, so keylock events from the first open on
    // reach g_keylocks.
    fn<void (*)(void (*)(std::int32_t))>("Set_Callback")(&record);
    return true;
  }
  template <typename F>
  F fn(const char* name) {
    // The caller must name the symbol's exact signature, since the cast checks nothing.
    return reinterpret_cast<F>(usb_.symbol(name));
  }
  std::uint8_t call(const char* name) { return fn<std::uint8_t (*)()>(name)(); }

  // How often a text stands as a whole message in the log.
  static int logged(const std::string& text) {
    std::ifstream in(log_path());
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.size() > 15 && line.substr(15) == text + "()";
    return n;
  }
  static bool wait_logged(const std::string& text, int count = 1) {
    // Polls every 10 ms. It returns false once kSettle runs out before count matches.
    const platform::Deadline deadline(kSettle);
    while (logged(text) < count) {
      if (deadline.expired()) return false;
      platform::sleep_ms(10);
    }
    return true;
  }

  // A key pressed and released arrives as its key number both ways.
  void expect_key(std::uint8_t code) {
    // One press and release gives two reads from the queue: key[1] is 0 for the press and 1 for
    // the release.
    station()->press_key(code, false);
    station()->release_key(code, false);
    auto read_key = fn<std::uint8_t (*)(std::int32_t*, std::int32_t)>("read_POS_key_USB");
    std::int32_t key[2] = {};
    ASSERT_EQ(read_key(key, 60000), 0);
    EXPECT_EQ(key[0], code);
    EXPECT_EQ(key[1], 0);
    ASSERT_EQ(read_key(key, 60000), 0);
    EXPECT_EQ(key[0], code);
    EXPECT_EQ(key[1], 1);
  }
  void expect_card(const std::string& t1, const std::string& t2, const std::string& t3) {
    station()->swipe(t1, t2, t3);
    auto read_msr = fn<std::uint8_t (*)(char*, std::int32_t, char*, std::int32_t, char*,
                                        std::int32_t, std::int32_t)>("read_MSR_data_USB");
    char b1[256], b2[256], b3[256];
    ASSERT_EQ(read_msr(b1, 255, b2, 255, b3, 255, 60000), 0);
    // Each buffer holds the track's number digit followed by the track as swiped.
    EXPECT_EQ(std::string(b1), "1" + t1);
    EXPECT_EQ(std::string(b2), "2" + t2);
    EXPECT_EQ(std::string(b3), "3" + t3);
  }
  // The turned keylock and the answer to the keylock request both arrive; the next input waits
  // for both, since the library takes a pending key before a pending keylock position.
  void expect_keylock(std::int32_t position) {
    const int before = g_keylocks;
    station()->turn_keylock(position);
    // read_Keylock returns the position itself. The two callback events, for the turn and for the
    // answer, may come later, hence the wait.
    EXPECT_EQ(fn<std::int32_t (*)()>("read_Keylock")(), position);
    const platform::Deadline deadline(kSettle);
    while (g_keylocks < before + 2 && !deadline.expired()) platform::sleep_ms(1);
    EXPECT_EQ(g_keylocks, before + 2);
  }
  void expect_everything_arrives(const char* when) {
    SCOPED_TRACE(when);
    expect_key(0x10);
    // Track 3 is empty, so b3 must read back as "3" alone.
    expect_card("%B4111111111111111^DOE/J^2512?", ";4111111111111111=2512?", "");
    expect_keylock(4);
    expect_key(0x1D);
  }

  platform::Library usb_;
  static inline fs::path dir_;
};

const char kEveryKind[] =
    "[Crypt]\nEnabled=1\nMSRTrack1=1\nMSRTrack2=1\nMSRTrack3=1\nKeylock=1\nKeyboard=1\n";

TEST_F(ChannelEndToEnd, EncryptedDataArriveAsTypedThroughMessages) {
  settings(kEveryKind);
  ASSERT_TRUE(load()) << usb_.error();
  ASSERT_EQ(call("Open_USB"), 0);
  EXPECT_EQ(logged("Crypt verify AES passed"), 1);
  EXPECT_EQ(logged("Crypt Authentification passed"), 1);
  // 0x1F selects the three tracks, the keylock and the keys, as kEveryKind switches them on.
  EXPECT_EQ(station()->channel_selected(), 0x1F);
  expect_everything_arrives("after Open_USB");

  station()->request_rekey(7);
  const platform::Deadline deadline(kSettle);
  while (station()->channel_rekeys() == 0 && !deadline.expired()) platform::sleep_ms(10);
  EXPECT_EQ(station()->channel_rekeys(), 1);
  expect_everything_arrives("after a re-key");

  station()->renew_box();
  ASSERT_TRUE(wait_logged("Crypt Box neu Initialisieren "));
  expect_everything_arrives("after a new box");

  station()->request_handshake();
  ASSERT_TRUE(wait_logged("Reset Crypt "));
  // A count of 2 means the requested handshake passed, on top of the one at Open_USB.
  ASSERT_TRUE(wait_logged("Crypt Authentification passed", 2));
  EXPECT_EQ(logged("Install_Crypt nCrypt_Reset_State"), 1);
  expect_everything_arrives("after a new handshake");

  EXPECT_EQ(call("Close_USB"), 0);
  EXPECT_EQ(station()->channel_selected(), 0);  // the selection 00 closed the channel

  // The log says what was decrypted, never its value, and that the keys are everybody's.
  EXPECT_EQ(logged("Crypt channel encrypted with the published keys: set KeyFile in zpxusb.ini "),
            2);
  // expect_everything_arrives runs four times with one card each, so the count is 4. With two keys
  // each time, at least 8 key-down lines are expected further down.
  EXPECT_EQ(logged("MSR Crypt Track 2: decrypted, len 23  "), 4);
  // The track 2 line shows the number masked except its first six and last four digits.
  EXPECT_EQ(logged("MSR Data Track 2: len 23 ;411111******1111=*****  "), 4);
  EXPECT_GE(logged("Keylock Crypt: decrypted, len 1  "), 4);
  EXPECT_EQ(logged("ReadThreadProc Keylock: 4  "), 0);
  EXPECT_GE(logged("Key Down Crypt: decrypted, len 1 "), 8);
  EXPECT_EQ(logged("Crypt_Verify Rand **  "), 1);
  std::ifstream in(log_path());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The whole log is scanned, so an unmasked card number or a clear key line anywhere fails the
  // test.
  EXPECT_EQ(text.find("4111111111111111"), std::string::npos);
  EXPECT_EQ(text.find("Key Down: 1"), std::string::npos);
}

TEST_F(ChannelEndToEnd, WrongAnswersFailAfterThreeTries) {
  settings(kEveryKind);
  // Three wrong answers use up every try: Open_USB returns 1, and the library logs that it closed
  // again.
  station()->set_channel_faults(3, 0, false);
  ASSERT_TRUE(load()) << usb_.error();
  EXPECT_EQ(call("Open_USB"), 1);
  EXPECT_EQ(logged("Crypt verify aes decrypt error "), 3);
  EXPECT_EQ(logged("Install_Crypt() failed"), 1);
  EXPECT_EQ(logged("Close_USB TRUE"), 1);
}

TEST_F(ChannelEndToEnd, ShortAnswerIsWrongAndTheNextTryPasses) {
  settings(kEveryKind);
  // Only the first answer is short, so one decrypt error is followed by a pass.
  station()->set_channel_faults(0, 1, false);
  ASSERT_TRUE(load()) << usb_.error();
  EXPECT_EQ(call("Open_USB"), 0);
  EXPECT_EQ(logged("Crypt verify aes decrypt error "), 1);
  EXPECT_EQ(logged("Crypt verify AES passed"), 1);
  expect_everything_arrives("after the second try");
}

TEST_F(ChannelEndToEnd, ChannelOffSendsNothingAndDecryptsNothing) {
  settings("[Crypt]\nKeyboard=1\n");
  ASSERT_TRUE(load()) << usb_.error();
  ASSERT_EQ(call("Open_USB"), 0);
  EXPECT_EQ(logged("Crypt enabled = false "), 1);
  EXPECT_EQ(station()->channel_selected(), 0);
  expect_everything_arrives("in clear");
}

// Last: serial output stays on for the life of the process.
TEST_F(ChannelEndToEnd, CardsGoFormattedToTheSerialPortNotTheQueue) {
  // A pseudo-terminal stands in for the serial port: the library writes to the slave named by
  // ptsname, and the test reads from the master.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  settings(std::string("[COM_INIT]\nCOMPort=") + ptsname(master) +
           "\nSettings=baud=19200 parity=N data=8 stop=1\n"
           "[TRACK1]\nEnabled=0\n"
           "[TRACK2]\nSentinels=ON\nChecksum=1\nHeaderHex=0x02\nTerminatorHex=0D 0A\n"
           "[TRACK3]\nHeaderText=T3:\nTerminatorDec=13,10\n" +
           kEveryKind);
  ASSERT_TRUE(load()) << usb_.error();
  ASSERT_EQ(call("Install_COM"), 0);
  station()->swipe("%B1234^X?", ";1234567890=1234?5", ";99?1");
  std::string got;
  // Track 1 is disabled. Track 2 keeps its sentinels and its character after the end sentinel,
  // between header 02h and CR LF. Track 3 keeps only "99", between "T3:" and CR LF.
  const std::string want = "\x02;1234567890=1234?5\r\nT3:99\r\n";
  pollfd p{master, POLLIN, 0};
  // Reading stops once the expected length has arrived, at end of file, or after 5 s without data.
  while (got.size() < want.size() && poll(&p, 1, 5000) > 0) {
    char buffer[256];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, want);
  auto read_msr = fn<std::uint8_t (*)(char*, std::int32_t, char*, std::int32_t, char*, std::int32_t,
                                      std::int32_t)>("read_MSR_data_USB");
  char b1[256], b2[256], b3[256];
  // With serial output on, the card never reaches the queue, so the read ends with 15 after its
  // 1000 ms timeout.
  EXPECT_EQ(read_msr(b1, 255, b2, 255, b3, 255, 1000), 15);  // nothing in the queue
  close(master);
}

}  // namespace
