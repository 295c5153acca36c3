// Device commands: the bytes each export sends and its result. Runs against the stand-in
// interface library, or with ZPX_SERVICE_TEST_INTERFACE=real against libzpxi32.so and the virtual
// keyboard.
#include <gtest/gtest.h>

#include <functional>

#include "service/tests/fixture.h"
#include "zpxfunc.h"

namespace service::test {
namespace {

using Commands = ServiceTest;

// One export call with the result it must return and the bytes the keyboard must receive, written
// as "EF 18"; an empty string means nothing may be sent.
struct Case {
  const char* name;
  // A std::function holds both a bare export and a lambda that fixes its argument.
  std::function<int()> call;
  int result;
  const char* bytes;
};

TEST_F(Commands, EveryCommandSendsItsBytes) {
  const std::vector<Case> cases = {
      {"msr_autoinput_on", zpx_msr_autoinput_on, 0, "EF 18"},
      {"msr_autoinput_off", zpx_msr_autoinput_off, 0, "EF 19"},
      {"msr_read_data", zpx_msr_read_data, 0, "EF 1A"},
      {"fc_autoinput_on", zpx_fc_autoinput_on, 0, "EF 1B"},
      {"fc_autoinput_off", zpx_fc_autoinput_off, 0, "EF 1C"},
      {"fc_read_data", zpx_fc_read_data, 0, "EF 1D"},
      {"kl_autoinput_on", zpx_kl_autoinput_on, 0, "EF 1E"},
      {"kl_autoinput_off", zpx_kl_autoinput_off, 0, "EF 1F"},
      {"kl_read_data", zpx_kl_read_data, 0, "EF 20"},
      {"bar_autoinput_on", zpx_bar_autoinput_on, 0, "EF 21"},
      {"bar_autoinput_off", zpx_bar_autoinput_off, 0, "EF 22"},
      {"bar_read_data", zpx_bar_read_data, 0, "EF 23"},
      {"kvk_mode2", zpx_kvk_mode2, 0, "EF 24"},
      {"kvk_mode1", zpx_kvk_mode1, 0, "EF 25"},
      {"kvk_read_data", zpx_kvk_read_data, 0, "EF 26"},
      {"beep", zpx_beep, 0, "EF 2B"},
      {"msr_delete_data", zpx_msr_delete_data, 0, "EF 31"},
      {"fat_finger_off", zpx_fat_finger_off, 0, "EF 32"},
      {"fat_finger_on", zpx_fat_finger_on, 0, "EF 33"},
      {"msr_cancel_read", zpx_msr_cancel_read, 0, "EF 37"},
      {"msr_set_leds 0", [] { return zpx_msr_set_leds(0); }, 0, "EF 42"},
      {"msr_set_leds 1", [] { return zpx_msr_set_leds(1); }, 0, "EF 43"},
      {"msr_set_leds 0x102", [] { return zpx_msr_set_leds(0x102); }, 0, "EF 44"},
      {"msr_set_leds 3", [] { return zpx_msr_set_leds(3); }, 1, ""},
      {"msr_set_leds -1", [] { return zpx_msr_set_leds(-1); }, 1, ""},
      {"msr_set_tracks 5", [] { return zpx_msr_set_tracks(5); }, 0, "EF 36 05"},
      {"msr_set_tracks 8", [] { return zpx_msr_set_tracks(8); }, 1, ""},
      {"barcode_config", [] { return zpx_barcode_config("AB"); }, 0, "EF 27 41 42 00"},
      {"barcode_data", [] { return zpx_barcode_data("1"); }, 0, "EF 28 31 00"},
      {"barcode_data empty", [] { return zpx_barcode_data(""); }, 0, "EF 28 00"},
      {"barcode_data null", [] { return zpx_barcode_data(nullptr); }, 1, ""},
      {"display_data", [] { return zpx_display_data("Hi"); }, 0, "EC 48 69 00"},
      {"display_data empty", [] { return zpx_display_data(""); }, 0, "EC 00"},
      {"display_data null", [] { return zpx_display_data(nullptr); }, 1, ""},
  };
  // Rejected arguments (LED values 3 and -1, tracks 8, null text) must return 1 before any byte
  // goes out.
  for (const Case& c : cases) {
    clear_sent();
    EXPECT_EQ(c.call(), c.result) << c.name;
    EXPECT_EQ(sent(), c.bytes) << c.name;
  }
}

// A byte the keyboard does not acknowledge ends the command; the text commands return its send
// code. Every command leaves the keyboard device released.
TEST_F(Commands, UnacknowledgedBytes) {
  if (!dbl) GTEST_SKIP() << "needs the stand-in interface library";
  struct Failure {
    const char* name;
    std::function<int()> call;
    int failing;  // the byte (counted from 0) that is not acknowledged
    int result;
    const char* bytes;
  };
  // Example "barcode text": EF is send 0, 27 send 1, 41 send 2, 42 send 3; send 3 answers 5, so no
  // 00 follows and the export returns 5. The beep and tracks commands return 1 whatever the code.
  const Failure cases[] = {
      {"beep prefix", zpx_beep, 0, 1, "EF"},
      {"beep command", zpx_beep, 1, 1, "EF 2B"},
      {"tracks value", [] { return zpx_msr_set_tracks(7); }, 2, 1, "EF 36 07"},
      {"barcode command", [] { return zpx_barcode_config("AB"); }, 1, 5, "EF 27"},
      {"barcode text", [] { return zpx_barcode_config("AB"); }, 3, 5, "EF 27 41 42"},
      {"barcode end", [] { return zpx_barcode_config("AB"); }, 4, 5, "EF 27 41 42 00"},
      {"display text", [] { return zpx_display_data("Hi"); }, 1, 5, "EC 48"},
  };
  for (const Failure& c : cases) {
    dbl->reset();
    dbl->fail(c.failing, 5);
    EXPECT_EQ(c.call(), c.result) << c.name;
    EXPECT_EQ(dbl->sent(), c.bytes) << c.name;
    const std::string log = dbl->log();
    // "clr release" is 11 characters; the log must end with them, showing the bracket closed even
    // after the failed byte.
    EXPECT_EQ(log.substr(log.size() - 11), "clr release") << c.name << ": " << log;
  }
}

TEST_F(Commands, NoInterfaceLibrary) {
  // A path that does not exist makes the binding fail, so every command returns 1 and the display
  // open must leave the display closed.
  set_interface_library_name("/nowhere/libzpxi32.so");
  EXPECT_EQ(zpx_beep(), 1);
  EXPECT_EQ(zpx_msr_set_leds(1), 1);
  EXPECT_EQ(zpx_barcode_data("1"), 1);
  EXPECT_EQ(zpx_display_data("1"), 1);
  EXPECT_EQ(zpx_display_open(), 1);
  EXPECT_FALSE(display_is_open());
}

}  // namespace
}  // namespace service::test
