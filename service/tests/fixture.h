// The service library's units with a stand-in interface library (default) or the real
// libzpxi32.so behind the virtual keyboard (ZPX_SERVICE_TEST_INTERFACE=real): the device
// command tests read the bytes the keyboard received from either.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/kbddev.h"
#include "platform/keyboard_link.h"
#include "platform/library.h"
#include "platform/queue.h"
#include "service/binding.h"
#include "service/capture.h"
#include "service/display.h"
#include "vkbd/keyboard.h"

namespace service::test {

inline bool real_interface() {
  const char* v = std::getenv("ZPX_SERVICE_TEST_INTERFACE");
  return v && std::string(v) == "real";
}

inline std::string double_path(const char* folder = "") {
  return std::string(ZPX_SERVICE_DOUBLES_DIR) + folder + "/libzpxi32.so";
}

// Sets the system version for the tests of one fixture and restores it afterwards.
class SystemVersion {
 public:
  explicit SystemVersion(const char* name) {
    const char* old = std::getenv("ZPX_SYSTEM_VERSION");
    had_ = old != nullptr;
    if (old) old_ = old;
    setenv("ZPX_SYSTEM_VERSION", name, 1);
  }
  ~SystemVersion() {
    if (had_)
      setenv("ZPX_SYSTEM_VERSION", old_.c_str(), 1);
    else
      unsetenv("ZPX_SYSTEM_VERSION");
  }

 private:
  bool had_ = false;
  std::string old_;
};

// The stand-in's controls, bound from the same loaded file the service library binds.
struct Double {
  platform::Library library;
  void (*reset)() = nullptr;
  const char* (*log)() = nullptr;
  void (*fail)(int, std::int32_t) = nullptr;
  void (*answer)(int) = nullptr;
  void (*set_result)(std::int32_t) = nullptr;
  void (*during_send)(void (*)()) = nullptr;

  explicit Double(const std::string& path) : library(platform::Library::load(path)) {
    reset = library.bind<void (*)()>("double_reset");
    log = library.bind<const char* (*)()>("double_log");
    fail = library.bind<void (*)(int, std::int32_t)>("double_fail");
    answer = library.bind<void (*)(int)>("double_answer");
    set_result = library.bind<void (*)(std::int32_t)>("double_set_result");
    during_send = library.bind<void (*)(void (*)())>("double_during_send");
  }
  // The bytes sent through zpx_snd_interface, as "EF 18".
  std::string sent() const {
    std::istringstream in(log());
    std::string token, out;
    while (in >> token)
      if (token.rfind("snd:", 0) == 0) out += (out.empty() ? "" : " ") + token.substr(4);
    return out;
  }
};

// Every unit as at load, the test thread the input thread, nothing reaching the application
// unnoticed.
class ServiceTest : public ::testing::Test {
 protected:
  explicit ServiceTest(const char* system = "XP") : version_(system) {}

  void SetUp() override {
    platform::reset_keyboard_input();
    platform::reset_keyboard_devices();
    reset_display();
    reset_capture();
    reset_binding();
    set_interface_library_name(real_interface() ? "zpxi32.dll" : double_path());
    if (!real_interface()) {
      dbl = std::make_unique<Double>(double_path());
      ASSERT_TRUE(dbl->reset) << double_path();
      dbl->reset();
    } else {
      vkbd::default_keyboard()->clear_transcript();
    }
    platform::set_key_sink([this](std::uint32_t, std::uint32_t param) { sink.push_back(param); });
  }

  void TearDown() override {
    reset_display();
    reset_capture();
    reset_binding();
    platform::set_key_sink(nullptr);
    platform::pump_messages();
  }

  // The bytes the keyboard received ("EF 2B").
  std::string sent() const {
    if (dbl) return dbl->sent();
    std::istringstream in(vkbd::default_keyboard()->transcript_compact());
    std::string token, out;
    while (in >> token)
      if (token[0] == '>') out += (out.empty() ? "" : " ") + token.substr(1);
    return out;
  }

  void clear_sent() {
    if (dbl)
      dbl->reset();
    else
      vkbd::default_keyboard()->clear_transcript();
  }

  // Types scan code bytes as the keyboard does and dispatches them.
  void type(const std::vector<std::uint8_t>& codes) {
    for (std::uint8_t c : codes) platform::keyboard_typed(c);
    platform::pump_messages();
  }
  // Key presses each followed by its release.
  void tap(const std::vector<std::uint8_t>& keys) {
    for (std::uint8_t k : keys) type({k, static_cast<std::uint8_t>(k | 0x80)});
  }

  SystemVersion version_;
  std::unique_ptr<Double> dbl;
  std::vector<std::uint32_t> sink;  // keystroke parameters that reached the application
};

}  // namespace service::test
