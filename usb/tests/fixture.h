// The USB library under test, loaded as applications load it, over the stand-in key-hook
// component; the test plays the component's writer side: it posts the keyboard's input into the
// shared memory and sets the events.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/usb_layout.h"
#include "platform/clock.h"
#include "platform/library.h"
#include "platform/named.h"
#include "platform/process.h"

namespace usbtest {

namespace fs = std::filesystem;
namespace usb = zpx::usb;

// Generous bounds in system time for what the input thread does in a moment.
constexpr std::int64_t kSettle = 100000;

using NoArg = std::uint8_t (*)();
using SendFn = std::uint8_t (*)(std::int32_t);

// The callback's event codes, as the input thread reports them.
class Events {
 public:
  static void record(std::int32_t code) {
    std::lock_guard lock(mutex_);
    codes_.push_back(code);
    ready_.notify_all();
  }
  // Waits until `count` codes have been reported; returns them.
  static std::vector<std::int32_t> wait(std::size_t count) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, platform::real_duration(kSettle), [&] { return codes_.size() >= count; });
    return codes_;
  }
  static void clear() {
    std::lock_guard lock(mutex_);
    codes_.clear();
  }

 private:
  static inline std::mutex mutex_;
  static inline std::condition_variable ready_;
  static inline std::vector<std::int32_t> codes_;
};

class UsbTest : public ::testing::Test {
 public:
  void SetUp() override {
    static int serial = 0;
    space_ = "usbtest-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    setenv("ZPX_NAMESPACE", space_.c_str(), 1);
    dir_ = fs::temp_directory_path() / space_;
    fs::create_directories(dir_);
    registry_ = (dir_ / "registry.reg").string();
    setenv("ZPX_REGISTRY", registry_.c_str(), 1);
    write_registry(ZPX_FAKE_KEYHOOK);
    fs::remove(ini_path());
    Events::clear();
    fake_ = platform::Library::load(ZPX_FAKE_KEYHOOK);
    ASSERT_TRUE(fake_) << fake_.error();
    current_ = this;
    fake<void (*)(void (*)(std::uint8_t))>("fake_on_byte")([](std::uint8_t b) {
      if (current_->answer) current_->answer(b);
    });
  }

  void TearDown() override {
    usb_.release();
    fake_.release();
    fs::remove(ini_path());
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static std::string ini_path() { return platform::executable_dir() + "/zpxusb.ini"; }

  void write_registry(const std::string& keyhook_path) {
    std::ofstream(registry_) << "Windows Registry Editor Version 5.00\n\n"
                             << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\Keyboard\\usb]\n"
                             << "\"KeyhookPath\"=\"" << keyhook_path << "\"\n";
  }
  void write_registry_without_path() {
    std::ofstream(registry_) << "Windows Registry Editor Version 5.00\n\n"
                             << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\Keyboard\\usb]\n";
  }

  // Loads the library; binds the callback recorder and opens what the test posts into.
  bool load_usb() {
    usb_ = platform::Library::load(ZPX_USB_LIBRARY);
    if (!usb_) return false;
    memory_ = platform::SharedMemory::open(usb::kOposMemoryName);
    for (std::size_t i = 0; i < std::size(usb::kEventNames); ++i)
      events_[i] = platform::Event::open(usb::kEventNames[i]);
    fn<void (*)(void (*)(std::int32_t))>("Set_Callback")(&Events::record);
    return true;
  }
  void open_usb() {
    ASSERT_TRUE(load_usb()) << usb_.error();
    ASSERT_EQ(call("Open_USB"), 0);
    calls();
    sent();
  }

  template <typename F>
  F fn(const char* name) {
    auto f = usb_.bind<F>(name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  std::uint8_t call(const char* name) { return fn<NoArg>(name)(); }

  template <typename F>
  F fake(const char* name) {
    auto f = fake_.bind<F>(name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  // The bytes the library sent, and the component's entries it called, since the last look.
  std::vector<std::uint8_t> sent() {
    std::uint8_t buf[256];
    const int n = fake<int (*)(std::uint8_t*, int)>("fake_take_sent")(buf, sizeof buf);
    return std::vector<std::uint8_t>(buf, buf + n);
  }
  std::string calls() {
    char buf[1024];
    fake<int (*)(char*, int)>("fake_take_calls")(buf, sizeof buf);
    return buf;
  }
  void fail_nth(int n) { fake<void (*)(int)>("fake_fail_nth")(n); }

  // ---- The component's side of the hand-shake ----
  std::uint32_t word(std::size_t offset) { return usb::load_word(memory_->data(), offset); }
  void set_word(std::size_t offset, std::uint32_t v) {
    usb::store_word(memory_->data(), offset, v);
  }
  platform::Event& event(std::size_t i) { return *events_[i]; }
  // Waits until the library took the kind's pending notification.
  bool taken(std::size_t count_offset) {
    const platform::Deadline deadline(kSettle);
    while (word(count_offset) != 0)
      if (deadline.expired()) return false;
    return true;
  }
  void post(std::size_t count_offset, std::size_t event_index) {
    ASSERT_TRUE(taken(count_offset));
    set_word(count_offset, 1);
    event(event_index).set();
  }
  void post_key(bool down, std::uint32_t code) {
    ASSERT_TRUE(taken(down ? usb::kKeyDownCount : usb::kKeyUpCount));
    set_word(down ? usb::kKeyDown : usb::kKeyUp, code);
    post(down ? usb::kKeyDownCount : usb::kKeyUpCount, down ? 0 : 1);
  }
  void put_text(std::size_t offset, const std::string& text, std::size_t size) {
    char* p = static_cast<char*>(memory_->data()) + offset;
    std::memset(p, 0, size);
    std::memcpy(p, text.data(), std::min(text.size(), size));
  }
  void post_card(const std::string& t1, const std::string& t2, const std::string& t3) {
    ASSERT_TRUE(taken(usb::kMsrCount));
    put_text(usb::kTrack1, t1, usb::kTrackSize);
    put_text(usb::kTrack2, t2, usb::kTrackSize);
    put_text(usb::kTrack3, t3, usb::kTrackSize);
    post(usb::kMsrCount, 2);
  }
  void post_keylock(std::int32_t position) {
    ASSERT_TRUE(taken(usb::kKeylockCount));
    set_word(usb::kKeylock, static_cast<std::uint32_t>(position));
    post(usb::kKeylockCount, 4);
  }
  // TCO texts: the component lowers the count when the library reports it processed.
  void post_tco(const std::string& text) {
    if (word(usb::kTcoCount) != 0) {
      ASSERT_TRUE(event(8).wait(kSettle));
      event(8).reset();
      set_word(usb::kTcoCount, 0);
    }
    put_text(usb::kTcoData, text, usb::kTcoDataSize);
    set_word(usb::kTcoCount, 1);
    event(3).set();
  }

  // The keyboard's answer to a byte it took: runs on the sender's thread.
  std::function<void(std::uint8_t)> answer;
  static inline UsbTest* current_ = nullptr;

  platform::Library usb_;
  platform::Library fake_;
  std::unique_ptr<platform::SharedMemory> memory_;
  std::unique_ptr<platform::Event> events_[std::size(usb::kEventNames)];
  std::string space_;
  fs::path dir_;
  std::string registry_;
};

}  // namespace usbtest
