// The key-hook component as the USB library uses it: loading it makes the shared memories and
// events, InitKeyhook counts each process once, Insert/Delete count the processes registered for
// each kind, the keyboard's reports arrive one at a time per kind for every registered process,
// and command bytes reach the keyboard, in-process or served by zpx-kbdsim --usb to several
// processes at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/usb_layout.h"
#include "include/zpxvkbd.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/library.h"
#include "platform/named.h"
#include "platform/process.h"
#include "platform/queue.h"
#include "vkbd/keyhook/tests/usb_reader.h"
#include "vkbd/tests/kbdsim_process.h"
#include "vkbd/usb_host.h"
#include "vkbd/usb_server.h"

namespace u = zpx::usb;
using zpx_test::Kbdsim;
using zpx_test::UsbReader;

namespace {

// Each test process works in a namespace of its own; its helper processes inherit it.
const bool kOwnNamespace = [] {
  ::setenv("ZPX_NAMESPACE", ("keyhook" + std::to_string(::getpid())).c_str(), 1);
  return true;
}();

// Bound on waits that only end a test that already failed (system time).
constexpr std::int64_t kWaitMs = 100000;

std::string beside(const std::string& name) { return platform::executable_dir() + "/" + name; }

using Entry = std::int32_t (*)();

// The set-1 bytes typed into this process's input: its scan codes, 80h marking a release.
class Typed {
 public:
  Typed() {
    platform::reset_keyboard_input();
    platform::set_input_thread(platform::current_thread_id());
    platform::set_key_sink([this](std::uint32_t, std::uint32_t p) {
      bytes.push_back(platform::keystroke_scan(p) | (p & platform::kKeyRelease ? 0x80 : 0));
    });
  }
  ~Typed() {
    platform::set_key_sink(nullptr);
    platform::reset_keyboard_input();
  }
  // The make and break of one key.
  std::vector<std::uint8_t> stroke() {
    platform::pump_until([&] { return bytes.size() >= 2; }, kWaitMs);
    return bytes;
  }
  std::vector<std::uint8_t> bytes;
};

// The identity answer, typed as the scan code of the answer byte itself.
const std::vector<std::uint8_t> kIdentityTyped = {
    static_cast<std::uint8_t>(vkbd::Config{}.identity),
    static_cast<std::uint8_t>(vkbd::Config{}.identity | 0x80)};

struct Component {
  platform::Library lib = platform::Library::load(beside("libzpxkeyhook.so"));
  Entry init = lib.bind<Entry>("InitKeyhook");
  Entry release = lib.bind<Entry>("ReleaseKeyhook");
  std::uint8_t (*command)(const std::uint8_t*, std::int32_t) =
      lib.bind<std::uint8_t (*)(const std::uint8_t*, std::int32_t)>("zpx_command");
  Entry insert_keys = lib.bind<Entry>("InsertKeyboard");
  Entry delete_keys = lib.bind<Entry>("DeleteKeyboard");
  Entry insert_msr = lib.bind<Entry>("InsertMSR");
  Entry delete_msr = lib.bind<Entry>("DeleteMSR");
  Entry insert_tco = lib.bind<Entry>("InsertTCO");
  Entry delete_tco = lib.bind<Entry>("DeleteTCO");
  Entry insert_keylock = lib.bind<Entry>("InsertKeylock");
  Entry delete_keylock = lib.bind<Entry>("DeleteKeylock");

  std::uint8_t send(std::vector<std::uint8_t> bytes) {
    return command(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  }
};

class Keyhook : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(c.lib.loaded()) << c.lib.error(); }
  void TearDown() override {
    if (c.release) c.release();
  }

  std::uint32_t priv(std::size_t at) {
    auto m = platform::SharedMemory::open(u::kPrivateMemoryName);
    return m ? u::load_word(m->data(), at) : 0xDEAD;
  }
  std::uint32_t processes() { return priv(u::kReturnCounter); }
  std::uint32_t registered(vkbd::UsbKind k) {
    return priv(vkbd::usb_table::kRegistered + 4 * static_cast<int>(k));
  }

  // A second process with the component initialised and registered for keys.
  std::unique_ptr<Kbdsim> peer() {
    auto p = std::make_unique<Kbdsim>(beside("keyhook_peer"),
                                      std::vector<std::string>{beside("libzpxkeyhook.so")});
    EXPECT_EQ(p->first_line(), "ready");
    return p;
  }

  Component c;
};

TEST(KeyhookLoad, MakesTheObjectsAndHoldsThemWhileLoaded) {
  EXPECT_FALSE(platform::SharedMemory::open(u::kOposMemoryName));
  {
    Component c;
    ASSERT_TRUE(c.lib.loaded()) << c.lib.error();
    auto opos = platform::SharedMemory::open(u::kOposMemoryName);
    auto priv = platform::SharedMemory::open(u::kPrivateMemoryName);
    ASSERT_TRUE(opos && priv);
    EXPECT_EQ(opos->size(), u::kOposMemorySize);
    EXPECT_EQ(priv->size(), u::kPrivateMemorySize);
    for (const char* name : u::kEventNames) {
      auto e = platform::Event::open(name);
      ASSERT_TRUE(e) << name;
      EXPECT_FALSE(e->wait(0)) << name << " starts clear";
      e->set();
      EXPECT_TRUE(e->wait(0) && e->wait(0)) << name << " stays set until reset";
      e->reset();
    }
  }
  EXPECT_FALSE(platform::SharedMemory::open(u::kOposMemoryName));
  EXPECT_FALSE(platform::Event::open(u::kEventKeyDown));
}

TEST_F(Keyhook, CountsEachProcessOnce) {
  EXPECT_EQ(processes(), 0u);
  EXPECT_EQ(c.init(), 1);
  EXPECT_EQ(c.init(), 1);
  EXPECT_EQ(processes(), 1u);
  {
    auto other = peer();
    EXPECT_EQ(processes(), 2u);
    other->send("release");
    EXPECT_EQ(other->next_line(), "released");
    EXPECT_EQ(processes(), 1u);
  }
  {
    auto crashed = peer();
    EXPECT_EQ(processes(), 2u);
  }  // killed without releasing: dropped at the next change
  c.insert_keys();
  EXPECT_EQ(processes(), 1u);
  EXPECT_EQ(c.release(), 1);
  EXPECT_EQ(processes(), 0u);
}

TEST_F(Keyhook, CountsRegisteredProcessesPerKind) {
  struct Row {
    Entry Component::*insert;
    Entry Component::*remove;
    vkbd::UsbKind kind;
  };
  const Row rows[] = {
      {&Component::insert_keys, &Component::delete_keys, vkbd::UsbKind::kKeys},
      {&Component::insert_msr, &Component::delete_msr, vkbd::UsbKind::kCards},
      {&Component::insert_tco, &Component::delete_tco, vkbd::UsbKind::kTco},
      {&Component::insert_keylock, &Component::delete_keylock, vkbd::UsbKind::kKeylock}};
  for (const Row& r : rows) {
    const int k = static_cast<int>(r.kind);
    EXPECT_EQ((c.*r.insert)(), 1);
    EXPECT_EQ(registered(r.kind), 0u) << k << ": not initialised";
    c.init();
    (c.*r.insert)();
    (c.*r.insert)();
    EXPECT_EQ(registered(r.kind), 1u) << k;
    EXPECT_EQ((c.*r.remove)(), 1);
    EXPECT_EQ(registered(r.kind), 0u) << k;
    (c.*r.insert)();
    c.release();
    EXPECT_EQ(registered(r.kind), 0u) << k << ": not counted while released";
    c.init();
    EXPECT_EQ(registered(r.kind), 1u) << k << ": kept over a re-initialisation";
    (c.*r.remove)();
    c.release();
  }
  c.init();
  c.insert_keys();
  auto other = peer();
  EXPECT_EQ(registered(vkbd::UsbKind::kKeys), 2u);
  EXPECT_EQ(registered(vkbd::UsbKind::kCards), 0u);
}

TEST_F(Keyhook, HandsOverOneNotificationPerKindToEveryRegisteredProcess) {
  ASSERT_EQ(c.init(), 1);
  c.insert_keys();
  c.insert_msr();
  c.insert_keylock();
  UsbReader reader;
  ASSERT_TRUE(reader.ok());
  void* m = reader.memory();

  // In real time, so that the second key's wait for the first is not over before it is looked at.
  platform::set_time_scale(1);
  ASSERT_EQ(vkbd_usb_key(0x1E, 0, 0), 0);
  ASSERT_EQ(vkbd_usb_key(0x30, 0, 0), 0);
  ASSERT_TRUE(reader.event(UsbReader::kDown).wait(kWaitMs));
  EXPECT_EQ(u::load_word(m, u::kKeyDownCount), 1u);
  platform::sleep_ms(50);
  EXPECT_EQ(u::load_word(m, u::kKeyDown), 0x1Eu) << "the second waits for the first";
  platform::set_time_scale(0);
  EXPECT_EQ(reader.take(UsbReader::kDown, kWaitMs), 0x1Eu);
  EXPECT_EQ(reader.take(UsbReader::kDown, kWaitMs), 0x30u);

  vkbd_usb_key(0x1C, 1, 1);
  EXPECT_EQ(reader.take(UsbReader::kUp, kWaitMs), 0x1Cu | u::kKeyExtendedBit);
  vkbd_usb_card("B4111", "", "3;99");
  EXPECT_TRUE(reader.take(UsbReader::kCard, kWaitMs));
  EXPECT_EQ(reader.text(), "B4111||3;99");
  vkbd_usb_keylock(3);
  EXPECT_EQ(reader.take(UsbReader::kKeylock, kWaitMs), 3u);
  vkbd_usb_scan();
  EXPECT_TRUE(reader.take(UsbReader::kScanner, kWaitMs));
  vkbd_usb_replug();
  EXPECT_TRUE(reader.take(UsbReader::kChange, kWaitMs));

  vkbd_usb_key(0x1E, 0, 0);
  ASSERT_TRUE(reader.event(UsbReader::kDown).wait(kWaitMs));
  c.delete_keys();
  EXPECT_EQ(u::load_word(m, u::kKeyDownCount), 0u) << "dropped with the last reader";
  EXPECT_FALSE(reader.event(UsbReader::kDown).wait(0));
  vkbd_usb_key(0x30, 0, 0);
  ASSERT_EQ(vkbd_usb_flush(), 0);
  EXPECT_FALSE(reader.event(UsbReader::kDown).wait(0)) << "nobody registered: nothing written";
}

// Typed answers reach this process's input; TCO texts the shared memory, and their count drops
// once the reader signalled it took the text.
TEST_F(Keyhook, CommandsReachTheInProcessKeyboard) {
  Typed typed;
  EXPECT_EQ(c.send({0xEF, 0x00}), 1) << "not initialised";
  ASSERT_EQ(c.init(), 1);
  c.insert_tco();
  EXPECT_EQ(c.send({0xEF, 0x00}), 0);
  EXPECT_EQ(typed.stroke(), kIdentityTyped);

  UsbReader reader;
  EXPECT_EQ(c.send({0xEF, 0x59, 0x31, 0x9B}), 0);
  EXPECT_TRUE(reader.take(UsbReader::kTco, kWaitMs));
  EXPECT_EQ(reader.text(), vkbd::Config{}.serial_number);
  ASSERT_EQ(vkbd_usb_flush(), 0);
  EXPECT_EQ(u::load_word(reader.memory(), u::kTcoCount), 0u);
  EXPECT_FALSE(reader.event(UsbReader::kTco).wait(0));

  EXPECT_EQ(c.command(nullptr, 2), 1);
  c.release();
  EXPECT_EQ(c.send({0xEF, 0x00}), 1);
}

// The USB library of this process, bound to the component by the registry.
class UsbLibrary {
 public:
  UsbLibrary() {
    // In a folder of ours: a registry in a folder others can write is not used.
    folder_ = std::filesystem::temp_directory_path() / ("keyhook-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    registry_ = folder_ / "registry.reg";
    std::ofstream(registry_) << "Windows Registry Editor Version 5.00\n\n"
                             << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\Keyboard\\usb]\n"
                             << "\"KeyhookPath\"=\"" << beside("libzpxkeyhook.so") << "\"\n";
    ::setenv("ZPX_REGISTRY", registry_.c_str(), 1);
    lib = platform::Library::load(beside("libzpxusb.so"));
  }
  ~UsbLibrary() {
    if (lib) call("Close_USB");
    lib.release();
    std::filesystem::remove_all(folder_);
  }
  std::uint8_t call(const char* name) { return lib.bind<std::uint8_t (*)()>(name)(); }
  // The next key the library read: code, and 1 for a release.
  std::pair<std::int32_t, std::int32_t> key() {
    std::int32_t k[2] = {-1, -1};
    const auto read = lib.bind<std::uint8_t (*)(std::int32_t*, std::int32_t)>("read_POS_key_USB");
    EXPECT_EQ(read(k, kWaitMs), 0);
    return {k[0], k[1]};
  }

  platform::Library lib;

 private:
  std::filesystem::path folder_, registry_;
};

TEST(KeyhookUsbLibrary, ReadsTheInProcessKeyboard) {
  UsbLibrary usb;
  ASSERT_TRUE(usb.lib) << usb.lib.error();
  ASSERT_EQ(usb.call("Open_USB"), 0);
  EXPECT_EQ(usb.call("Get_Counter_USB"), 1);
  ASSERT_EQ(vkbd_usb_key(0x1E, 0, 0), 0);
  EXPECT_EQ(usb.key(), std::make_pair(0x1D, 0)) << "key code 1E is key number 1D";
  char serial[50] = {};
  const auto version =
      usb.lib.bind<std::uint8_t (*)(char*, std::int32_t, std::int32_t)>("read_Version_USB");
  EXPECT_EQ(version(serial, sizeof serial, 0x9B), 0);
  EXPECT_EQ(std::string(serial), vkbd::Config{}.serial_number);
  EXPECT_EQ(usb.call("Close_USB"), 0);
  EXPECT_EQ(usb.call("Get_Counter_USB"), 0);
}

// A release followed at once by the next press: the library queues them in the order they were
// made (a release pending beside the next press must not be overtaken by it). The race is
// narrow, so the sequence runs many times.
TEST(KeyhookUsbLibrary, KeyReportsArriveInTheOrderTheyWereMade) {
  UsbLibrary usb;
  ASSERT_TRUE(usb.lib) << usb.lib.error();
  ASSERT_EQ(usb.call("Open_USB"), 0);
  const auto read =
      usb.lib.bind<std::uint8_t (*)(std::uint8_t*, std::uint32_t, std::uint32_t)>("readdata_USB");
  const std::vector<std::uint8_t> made = {0x1E, 0x9E, 0x30, 0xB0};
  for (int round = 0; round < 300; ++round) {
    for (std::uint8_t b : made) ASSERT_EQ(vkbd_usb_key(b & 0x7F, 0, b >> 7), 0);
    std::vector<std::uint8_t> got(made.size());
    // Waits in units of 100 microseconds: at most the bound of a failed test.
    ASSERT_EQ(read(got.data(), static_cast<std::uint32_t>(got.size()), kWaitMs * 10), 0);
    ASSERT_EQ(got, made) << "round " << round;
  }
  EXPECT_EQ(usb.call("Close_USB"), 0);
}

// zpx-kbdsim --usb whose keyboard refuses the fifth byte it gets.
class KeyhookServed : public Keyhook {
 protected:
  void SetUp() override {
    Keyhook::SetUp();
    config_ =
        std::filesystem::temp_directory_path() / ("keyhook-" + std::to_string(::getpid()) + ".ini");
    std::ofstream(config_) << "[Faults]\nUsbFailByte=5\n";
    server_ = std::make_unique<Kbdsim>(beside("zpx-kbdsim"),
                                       std::vector<std::string>{"--usb", "--config", config_});
    ASSERT_EQ(server_->first_line(), vkbd::usb_socket_path());
  }
  void TearDown() override {
    Keyhook::TearDown();
    std::filesystem::remove(config_);
  }
  std::filesystem::path config_;
  std::unique_ptr<Kbdsim> server_;
};

TEST_F(KeyhookServed, SharesOneKeyboardBetweenProcesses) {
  ASSERT_EQ(c.init(), 1);
  c.insert_keys();
  auto other = peer();
  EXPECT_EQ(processes(), 2u);
  UsbReader reader;
  ASSERT_TRUE(server_->send("key 1e"));
  EXPECT_EQ(reader.take(UsbReader::kDown, kWaitMs), 0x1Eu);
  other->send("take");
  EXPECT_EQ(other->next_line(), "down 1e");
  ASSERT_TRUE(server_->send("release e0 1c"));
  EXPECT_EQ(reader.take(UsbReader::kUp, kWaitMs), 0x1Cu | u::kKeyExtendedBit);
}

// Two processes, one with the USB library, share the served keyboard: the library counts both,
// and a key reaches both.
TEST_F(KeyhookServed, UsbLibraryCountsBothProcessesAndReadsTheSharedKey) {
  UsbLibrary usb;
  ASSERT_TRUE(usb.lib) << usb.lib.error();
  ASSERT_EQ(usb.call("Open_USB"), 0);
  auto other = peer();
  EXPECT_EQ(usb.call("Get_Counter_USB"), 2);
  other->send("take");  // waiting before the key comes, as the library's reader does
  ASSERT_TRUE(server_->send("tap 1e"));
  EXPECT_EQ(usb.key(), std::make_pair(0x1D, 0));
  EXPECT_EQ(usb.key(), std::make_pair(0x1D, 1));
  EXPECT_EQ(other->next_line(), "down 1e");
}

TEST_F(KeyhookServed, CommandsTravelThroughTheServerUntilItEnds) {
  Typed typed;
  ASSERT_EQ(c.init(), 1);
  EXPECT_EQ(c.send({0xEF, 0x00}), 0);
  EXPECT_EQ(typed.stroke(), kIdentityTyped) << "typed back to the process that asked";
  EXPECT_EQ(c.send({0xEF, 0x00, 0xEF}), 1) << "the keyboard refused the fifth byte";
  EXPECT_EQ(server_->stop(SIGTERM), 0);
  EXPECT_EQ(c.send({0xEF, 0x00}), 1) << "the server has gone";
  c.release();
  ASSERT_EQ(c.init(), 1) << "without a server: the in-process keyboard";
  EXPECT_EQ(c.send({0xEF, 0x00}), 0);
}

}  // namespace
