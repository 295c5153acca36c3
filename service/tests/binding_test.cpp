// Loading and binding the interface library, the send bracket, the byte senders and the
// interface selection by name, against the stand-in interface library.
#include <gtest/gtest.h>

#include <optional>

#include "service/tests/fixture.h"
#include "zpxfunc.h"

namespace service::test {
namespace {

class Binding : public ServiceTest {
 protected:
  void SetUp() override {
    if (real_interface()) GTEST_SKIP() << "needs the stand-in interface library";
    ServiceTest::SetUp();
  }
  std::string log() const { return dbl->log(); }
};

TEST_F(Binding, LoadNumbersAndRelease) {
  set_interface_library_name(double_path("/missing"));
  EXPECT_EQ(load_zpxi32(), 11);  // zpx_chk_interface is missing
  EXPECT_EQ(load_zpxi32(), 11);  // loaded again, refused again
  EXPECT_EQ(zpx_beep(), 1);      // no command without the binding
  set_interface_library_name(double_path("/nowhere"));
  EXPECT_EQ(load_zpxi32(), 99);
  EXPECT_EQ(zpx_snd_data(0x41), 1);
  set_interface_library_name(double_path());
  EXPECT_EQ(load_zpxi32(), 0);
  EXPECT_EQ(load_zpxi32(), 0);
  EXPECT_EQ(unload_zpxi32(), 0);
  EXPECT_EQ(unload_zpxi32(), 0);
  EXPECT_EQ(zpx_beep(), 0);  // loads again
}

TEST_F(Binding, InterfaceByName) {
  struct Case {
    const char* name;
    std::uint8_t result;
    const char* log;
  };
  const Case cases[] = {
      {"AUTO", 0, "set:00"}, {"USB", 0, "set:04"}, {"2000", 0, "set:03"},
      {"NT4", 0, "set:02"},  {"W95", 0, "set:01"}, {"W98SE", 0, "set:01"},
      {"ME", 0, "set:01"},   {"usb", 1, ""},       {"XP", 1, ""},
      {"", 1, ""},           {nullptr, 1, ""},
  };
  for (const Case& c : cases) {
    dbl->reset();
    EXPECT_EQ(zpxfunc_set_interface(c.name), c.result) << (c.name ? c.name : "null");
    const std::string expected =
        c.name ? std::string("capture ") + (*c.log ? std::string(c.log) + " " : "") + "clr release"
               : "";
    EXPECT_EQ(log(), expected) << (c.name ? c.name : "null");
  }
}

// The first byte selects automatically unless a name chose before; a refused choice leaves the
// automatic selection in force.
TEST_F(Binding, FirstSendSelects) {
  EXPECT_EQ(zpx_snd_data(0x2B), 0);
  EXPECT_EQ(zpx_snd_data(0x2C), 0);
  // Each byte sent on its own has its own bracket.
  EXPECT_EQ(log(), "capture set:00 snd:2B clr release capture snd:2C clr release");

  reset_binding();
  dbl->reset();
  EXPECT_EQ(zpxfunc_set_interface("USB"), 0);
  EXPECT_EQ(zpx_beep(), 0);
  EXPECT_EQ(log(), "capture set:04 clr release capture snd:EF snd:2B clr release");

  reset_binding();
  dbl->reset();
  dbl->set_result(1);
  EXPECT_EQ(zpxfunc_set_interface("USB"), 1);
  EXPECT_EQ(zpx_beep(), 0);
  EXPECT_EQ(log(), "capture set:04 clr release capture set:00 snd:EF snd:2B clr release");
}

TEST_F(Binding, RawByteThroughTheDevice) {
  struct Case {
    int answer;
    std::uint8_t result;
    const char* log;
  };
  const Case cases[] = {
      {0xFA, 0, "capture raw:41 clr clr release"},
      {0xFE, 1, "capture raw:41 clr clr release"},
      {0x31, 1, "capture raw:41 clr release"},
      {-1, 1, "capture raw:41 clr release"},  // silent: the polls run out
  };
  for (const Case& c : cases) {
    dbl->reset();
    dbl->answer(c.answer);
    EXPECT_EQ(sendbyte(0x41), c.result) << c.answer;
    EXPECT_EQ(log(), c.log) << c.answer;
  }
}

TEST_F(Binding, SendString) {
  EXPECT_EQ(zpx_sendstring(""), 1);
  EXPECT_EQ(zpx_sendstring(nullptr), 0);
  EXPECT_EQ(log(), "");
  EXPECT_EQ(zpx_sendstring("AB"), 1);
  EXPECT_EQ(log(), "capture raw:41 clr clr release capture raw:42 clr clr release");
  dbl->reset();
  dbl->answer(0xFE);
  EXPECT_EQ(zpx_sendstring("A"), 0);
  std::string l = log();
  int attempts = 0;
  for (std::size_t at = 0; (at = l.find("raw:41", at)) != std::string::npos; ++at) ++attempts;
  EXPECT_EQ(attempts, 100);
}

// The raw senders and the typing after a byte sent alone through the real interface library on
// the NT family: zpx_snd_data leaves no bracket open behind it, so the keyboard device is not
// held (typing reaches the application) and sendbyte reads its acknowledge from the device.
class AfterInterfaceByte : public ServiceTest {
 protected:
  void use_system(const char* system) {
    setenv("ZPX_SYSTEM_VERSION", system, 1);
    reset_binding();
    dbl.reset();
    set_interface_library_name("zpxi32.dll");
    platform::reset_keyboard_devices();
    vkbd::default_keyboard()->clear_transcript();
  }
};

TEST_F(AfterInterfaceByte, RawSendsAndTypingWork) {
  constexpr std::uint8_t kEnable = 0xF4;  // acknowledged, changes nothing
  for (const char* system : {"NT4", "XP"}) {
    SCOPED_TRACE(system);
    use_system(system);
    EXPECT_EQ(zpx_snd_data(kEnable), 0);
    EXPECT_FALSE(platform::keyboard_device_capturing());
    sink.clear();
    tap({0x1E});
    EXPECT_EQ(sink.size(), 2u);
    EXPECT_EQ(sendbyte(kEnable), 0);
    clear_sent();
    EXPECT_EQ(zpx_sendstring("\xF4\xF4"), 1);
    EXPECT_EQ(sent(), "F4 F4");
  }
}

// A keyboard on the controller's ports that answers every byte with one reply (or not at all).
class PortKeyboard : public platform::KeyboardLink {
 public:
  explicit PortKeyboard(std::optional<std::uint8_t> reply) : reply_(reply) {}
  std::optional<std::uint8_t> host_byte(std::uint8_t byte) override {
    bytes.push_back(byte);
    return reply_;
  }
  std::vector<std::uint8_t> bytes;

 private:
  std::optional<std::uint8_t> reply_;
};

class BindingW95 : public Binding {
 protected:
  BindingW95() : version95_("95") {}
  void TearDown() override {
    platform::set_keyboard_link(nullptr);
    Binding::TearDown();
  }
  SystemVersion version95_;
};

TEST_F(BindingW95, RawByteThroughThePortsAndNoCapture) {
  for (auto reply : {std::optional<std::uint8_t>(0xFA), std::optional<std::uint8_t>(0xFE),
                     std::optional<std::uint8_t>()}) {
    platform::reset_keyboard_devices();
    auto keyboard = std::make_shared<PortKeyboard>(reply);
    platform::set_keyboard_link(keyboard);
    EXPECT_EQ(sendbyte(0x41), reply == 0xFA ? 0 : 1);
    EXPECT_EQ(keyboard->bytes, std::vector<std::uint8_t>{0x41});
    EXPECT_EQ(platform::kbc_command_byte(), 0x41);
  }
  EXPECT_EQ(log(), "");  // the interface library is not involved
  EXPECT_EQ(zpx_beep(), 0);
  EXPECT_EQ(log(), "set:00 snd:EF snd:2B");  // no device capture outside the NT family
}

}  // namespace
}  // namespace service::test
