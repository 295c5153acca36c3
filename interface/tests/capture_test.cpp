// Loading and binding the service library, its message boxes, and the waits for typed answers.
#include "interface/capture.h"

#include "interface/driver.h"
#include "platform/hook.h"
#include "platform/input.h"
#include "rig.h"

namespace zpxi::test {
namespace {

using CaptureTest = UnitTest;

// After a keyboard operation no hook of the service library is left on the chain: a typed key
// reaches the application's key sink (a hook left in a released library would crash here).
void expect_no_hook_left() {
  platform::pump_messages();  // releases of typed answers still on their way
  int sunk = 0;
  platform::set_key_sink([&](std::uint32_t, std::uint32_t) { ++sunk; });
  platform::keyboard_typed(0x1E);
  platform::keyboard_typed(0x9E);
  platform::pump_messages();
  platform::set_key_sink(nullptr);
  EXPECT_EQ(sunk, 2);
}

TEST_F(CaptureTest, OpensAndClosesTheServiceLibrary) {
  ASSERT_EQ(OpenKeyboard(), 0);
  EXPECT_TRUE(keyboard_open());
  EXPECT_EQ(OpenKeyboard(), 0);  // a loaded library is reused
  CloseKeyboard();
  EXPECT_FALSE(keyboard_open());
  EXPECT_TRUE(rig.boxes.empty());
  expect_no_hook_left();
}

TEST_F(CaptureTest, ReceivesATypedCharacterOrTimesOut) {
  ASSERT_EQ(OpenKeyboard(), 0);
  ASSERT_EQ(arm(1, 100), 0);
  platform::keyboard_typed(0x31);
  platform::keyboard_typed(0xB1);
  EXPECT_EQ(Receive_char(), 0x31);
  ASSERT_EQ(arm(1, 5), 0);
  EXPECT_EQ(Receive_char(), 0);
  EXPECT_EQ(state().timer, 0u);  // no timer left running
  // Two characters armed, one typed: the capture's own timer ends it with what came.
  ASSERT_EQ(arm(2, 100), 0);
  platform::keyboard_typed(0x2C);
  EXPECT_EQ(Receive_char(), 0x2C);
  CloseKeyboard();
}

TEST_F(CaptureTest, MissingLibraryAndMissingNames) {
  struct Row {
    std::string folder;
    platform::MsgAnswer answer;
    int result;
    std::vector<std::string> boxes;
  };
  const Row rows[] = {
      {rig.no_service(), platform::MsgAnswer::Ok, 16, {"Error|Unable to load ZPXFUNC.DLL "}},
      {double_folder("nobeep"),
       platform::MsgAnswer::Cancel,
       0,
       {"   Error     |Unable to get function zpx_beep"}},
      {double_folder("nobeep"),
       platform::MsgAnswer::Ok,
       1,
       {"   Error     |Unable to get function zpx_beep", "Error|get_function_dll() failed "}},
      // A function the capture calls cannot be skipped: Cancel fails the binding too.
      {double_folder("nocapture"),
       platform::MsgAnswer::Cancel,
       1,
       {"   Error     |Unable to get function zpx_capture_data",
        "Error|get_function_dll() failed "}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.folder);
    rig.service(r.folder);
    rig.answer = r.answer;
    rig.boxes.clear();
    EXPECT_EQ(OpenKeyboard(), r.result);
    std::vector<std::string> shown;
    for (const auto& b : rig.boxes) shown.push_back(b.caption + "|" + b.text);
    EXPECT_EQ(shown, r.boxes);
    EXPECT_EQ(keyboard_open(), r.result == 0);
    EXPECT_EQ(arm(1, 1) == 0, r.result == 0);
    CloseKeyboard();
  }
  expect_no_hook_left();
}

TEST_F(CaptureTest, HookNotInstalled) {
  ::setenv("ZPX_DOUBLE_OPEN_FAILS", "1", 1);
  EXPECT_EQ(OpenKeyboard(), 2);
  ASSERT_EQ(rig.boxes.size(), 1u);
  EXPECT_EQ(rig.boxes[0].text, "lpzpx_open() ZPXFunction DLL failed ");
  EXPECT_FALSE(keyboard_open());  // released at once
  // Every check then ends without a keyboard answer and without anything left loaded.
  rig.system("XP");
  EXPECT_EQ(check_w2000(), 0);
  EXPECT_FALSE(keyboard_open());
}

TEST_F(CaptureTest, SerialNeedsNoCapture) {
  state().serial = true;
  rig.service(rig.no_service());
  EXPECT_EQ(OpenKeyboard(), 0);
  EXPECT_FALSE(keyboard_open());
  CloseKeyboard();
  EXPECT_TRUE(rig.boxes.empty());
}

}  // namespace
}  // namespace zpxi::test
