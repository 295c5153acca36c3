// libzpxfunc.so loaded by name as applications and the interface library load it: unloading it
// with the hook, a capture and the display running leaves nothing that calls into its code.
#include "platform/library.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/input.h"
#include "platform/keyboard_link.h"
#include "platform/queue.h"
#include "service/capture.h"

namespace {

std::vector<std::int32_t> g_counts;
void count(std::int32_t value) { g_counts.push_back(value); }

TEST(Library, UnloadRemovesHookAndTimers) {
  platform::reset_keyboard_input();
  std::vector<std::uint32_t> sink;
  platform::set_key_sink([&](std::uint32_t, std::uint32_t param) { sink.push_back(param); });
  {
    platform::Library lib = platform::Library::load("ZPXFUNC.DLL");
    ASSERT_TRUE(lib) << lib.error();
    auto open = lib.bind<std::uint8_t (*)()>("zpx_open");
    auto capture =
        lib.bind<std::uint8_t (*)(std::int32_t, std::int32_t, std::int32_t)>("zpx_capture_data");
    auto on_capture =
        lib.bind<std::uint8_t (*)(void (*)(std::int32_t))>("zpx_callback_data_capture");
    auto on_barcode = lib.bind<std::uint8_t (*)(void (*)(std::int32_t))>("zpx_callback_barcode");
    auto refresh =
        lib.bind<std::uint8_t (*)(const char*, std::uint8_t, std::int32_t)>("zpx_display");
    ASSERT_TRUE(open && capture && on_capture && on_barcode && refresh);
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(on_capture(count), 0);
    ASSERT_EQ(on_barcode(count), 0);
    ASSERT_EQ(capture(1, 0, 1000), 0);
    // The library's own hook takes the keystroke into its capture.
    platform::keyboard_typed(0x02);
    platform::pump_messages();
    EXPECT_EQ(g_counts, std::vector<std::int32_t>{1});
    ASSERT_EQ(capture(5, 0, 1000), 0);  // left running, with its timer
    lib.release();
  }
  // Nothing of the unloaded library runs: the keystrokes reach the application, no timer fires.
  platform::keyboard_typed(0x65);
  platform::keyboard_typed(0xE5);
  platform::pump_until([] { return false; }, 20000);
  EXPECT_EQ(sink.size(), 2u);
  EXPECT_EQ(g_counts, std::vector<std::int32_t>{1});
  platform::set_key_sink(nullptr);
}

}  // namespace
