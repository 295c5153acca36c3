// The exported functions of libzpxfunc.so. Each one catches everything: nothing but a result
// code crosses the library boundary.
#include <cstdint>

#include "common/commands.h"
#include "service/binding.h"
#include "service/capture.h"
#include "service/commands.h"
#include "service/display.h"
#include "zpxfunc.h"

// Gives each exported function C linkage and default visibility, so its unmangled name is in the
// library's dynamic symbol table.
#define ZPX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The failure value has the result type of fn, so a literal such as 1 converts to it. Because the
// function is noexcept and catches everything, no exception reaches a C caller.
template <typename Fn>
auto guarded(Fn fn, decltype(fn()) failure) noexcept -> decltype(fn()) {
  try {
    return fn();
  } catch (...) {
    return failure;
  }
}

// An exception gives 1, the same code as a command not acknowledged.
std::uint8_t device_command(std::uint8_t command) {
  return guarded([command] { return service::send_command(command); }, std::uint8_t{1});
}

// Removes the hook and stops every timer when the library is unloaded or the process ends, so
// that nothing calls into its code afterwards. The units' states are made before the guard, so
// that they are destroyed after it: a program that returns from main with the display open has
// the display closed here while its images still exist, and freed once.
struct UnloadGuard {
  // C++ destroys statics in the reverse order their construction completed. Calling these
  // functions here finishes the states they reach before g_unload_guard itself.
  UnloadGuard() {
    service::display_is_open();
    service::captured();
    service::busy();
  }
  // Destructors are implicitly noexcept, so an exception escaping here at unload would end the
  // process through std::terminate. The display is shut first because its close calls
  // key_timer_fired of the capture unit.
  ~UnloadGuard() {
    try {
      service::shut_display();
      service::shut_capture();
    } catch (...) {
    }
  }
} g_unload_guard;

}  // namespace

// ---- Hook, interface library and language ----
ZPX_EXPORT uint8_t zpx_open(void) { return guarded(service::open_hook, std::uint8_t{1}); }
ZPX_EXPORT uint8_t zpx_close(void) { return guarded(service::close_hook, std::uint8_t{1}); }
ZPX_EXPORT uint8_t load_zpxi32(void) {
  // An exception gives kInterfaceNotLoaded, the code of a load that failed.
  return guarded(service::load_interface, service::kInterfaceNotLoaded);
}
// An exception gives -1.
ZPX_EXPORT int32_t unload_zpxi32(void) { return guarded(service::unload_interface, -1); }
ZPX_EXPORT uint8_t zpxfunc_set_interface(const char* name) {
  return guarded([name] { return service::select_interface(name); }, std::uint8_t{1});
}
// The language calls are not wrapped in guarded.
ZPX_EXPORT uint8_t zpx_set_language(int32_t language) { return service::set_language(language); }
ZPX_EXPORT uint8_t zpx_get_language(void) { return service::language(); }

// ---- Received data ----
ZPX_EXPORT const char* zpx_msr_get_track1(void) { return service::block_buffer(service::kTrack1); }
ZPX_EXPORT uint8_t zpx_get_char_track1(int32_t position) {
  return service::block_char(service::kTrack1, position);
}
ZPX_EXPORT const char* zpx_msr_get_track2(void) { return service::block_buffer(service::kTrack2); }
ZPX_EXPORT uint8_t zpx_get_char_track2(int32_t position) {
  return service::block_char(service::kTrack2, position);
}
ZPX_EXPORT const char* zpx_msr_get_track3(void) { return service::block_buffer(service::kTrack3); }
ZPX_EXPORT uint8_t zpx_get_char_track3(int32_t position) {
  return service::block_char(service::kTrack3, position);
}
ZPX_EXPORT const char* zpx_get_barcode(void) { return service::block_buffer(service::kBarcode); }
ZPX_EXPORT uint8_t zpx_get_char_barcode(int32_t position) {
  return service::block_char(service::kBarcode, position);
}
ZPX_EXPORT const char* zpx_get_keylock(void) { return service::block_buffer(service::kKeylock); }
ZPX_EXPORT uint8_t zpx_get_char_keylock(int32_t position) {
  return service::block_char(service::kKeylock, position);
}
ZPX_EXPORT const char* zpx_get_functioncard(void) {
  return service::block_buffer(service::kFunctionCard);
}
ZPX_EXPORT uint8_t zpx_get_char_functioncard(int32_t position) {
  return service::block_char(service::kFunctionCard, position);
}

// ---- Callbacks ----
ZPX_EXPORT uint8_t zpx_msr_callback_track1(zpx_callback callback) {
  // Registration stores nothing and returns 1 until zpx_open has installed the hook, so callbacks
  // must be registered after it.
  return service::register_callback(service::kTrack1, callback);
}
ZPX_EXPORT uint8_t zpx_msr_callback_track2(zpx_callback callback) {
  return service::register_callback(service::kTrack2, callback);
}
ZPX_EXPORT uint8_t zpx_msr_callback_track3(zpx_callback callback) {
  return service::register_callback(service::kTrack3, callback);
}
ZPX_EXPORT uint8_t zpx_callback_barcode(zpx_callback callback) {
  return service::register_callback(service::kBarcode, callback);
}
ZPX_EXPORT uint8_t zpx_callback_keylock(zpx_callback callback) {
  return service::register_callback(service::kKeylock, callback);
}
ZPX_EXPORT uint8_t zpx_callback_functioncard(zpx_callback callback) {
  return service::register_callback(service::kFunctionCard, callback);
}
ZPX_EXPORT uint8_t zpx_callback_keyhook(zpx_callback callback) {
  return service::register_callback(service::kKeystrokeCallback, callback);
}
ZPX_EXPORT uint8_t zpx_callback_data_capture(zpx_callback callback) {
  return service::register_callback(service::kCaptureCallback, callback);
}
ZPX_EXPORT uint8_t zpx_callback_displaycomplete(zpx_callback callback) {
  return service::register_callback(service::kDisplayCallback, callback);
}

// ---- Raw capture ----
ZPX_EXPORT uint8_t zpx_capture_data(int32_t length, int32_t /*mode*/, int32_t timeout) {
  // The mode argument is ignored; only length and timeout reach arm_capture.
  return guarded([=] { return service::arm_capture(length, timeout); }, std::uint8_t{1});
}
ZPX_EXPORT uint8_t zpx_captured(void) { return service::captured(); }
ZPX_EXPORT const char* zpx_get_data_capture(void) { return service::capture_buffer(); }

// ---- Peripheral commands ----
ZPX_EXPORT uint8_t zpx_msr_autoinput_on(void) { return device_command(zpx::cmd::kMsrAutoinputOn); }
ZPX_EXPORT uint8_t zpx_msr_autoinput_off(void) {
  return device_command(zpx::cmd::kMsrAutoinputOff);
}
ZPX_EXPORT uint8_t zpx_msr_read_data(void) { return device_command(zpx::cmd::kMsrReadData); }
ZPX_EXPORT uint8_t zpx_msr_delete_data(void) { return device_command(zpx::cmd::kMsrDeleteData); }
ZPX_EXPORT uint8_t zpx_msr_cancel_read(void) { return device_command(zpx::cmd::kMsrCancelRead); }
ZPX_EXPORT uint8_t zpx_fc_autoinput_on(void) { return device_command(zpx::cmd::kFcAutoinputOn); }
ZPX_EXPORT uint8_t zpx_fc_autoinput_off(void) { return device_command(zpx::cmd::kFcAutoinputOff); }
ZPX_EXPORT uint8_t zpx_fc_read_data(void) { return device_command(zpx::cmd::kFcReadData); }
ZPX_EXPORT uint8_t zpx_kl_autoinput_on(void) { return device_command(zpx::cmd::kKlAutoinputOn); }
ZPX_EXPORT uint8_t zpx_kl_autoinput_off(void) { return device_command(zpx::cmd::kKlAutoinputOff); }
ZPX_EXPORT uint8_t zpx_kl_read_data(void) { return device_command(zpx::cmd::kKlReadData); }
ZPX_EXPORT uint8_t zpx_bar_autoinput_on(void) { return device_command(zpx::cmd::kBarAutoinputOn); }
ZPX_EXPORT uint8_t zpx_bar_autoinput_off(void) {
  return device_command(zpx::cmd::kBarAutoinputOff);
}
ZPX_EXPORT uint8_t zpx_bar_read_data(void) { return device_command(zpx::cmd::kBarReadData); }
ZPX_EXPORT uint8_t zpx_kvk_mode1(void) { return device_command(zpx::cmd::kKvkMode1); }
ZPX_EXPORT uint8_t zpx_kvk_mode2(void) { return device_command(zpx::cmd::kKvkMode2); }
ZPX_EXPORT uint8_t zpx_kvk_read_data(void) { return device_command(zpx::cmd::kKvkReadData); }
ZPX_EXPORT uint8_t zpx_beep(void) { return device_command(zpx::cmd::kBeep); }
ZPX_EXPORT uint8_t zpx_fat_finger_on(void) { return device_command(zpx::cmd::kFatFingerOn); }
ZPX_EXPORT uint8_t zpx_fat_finger_off(void) { return device_command(zpx::cmd::kFatFingerOff); }
ZPX_EXPORT uint8_t zpx_msr_set_tracks(int32_t tracks) {
  // Only the low byte of the value is checked and sent.
  return guarded([tracks] { return service::set_msr_tracks(tracks); }, std::uint8_t{1});
}
ZPX_EXPORT uint8_t zpx_msr_set_leds(int32_t leds) {
  return guarded([leds] { return service::set_msr_leds(leds); }, std::uint8_t{1});
}
ZPX_EXPORT uint8_t zpx_barcode_config(const char* text) {
  // The failure value 1 is an int, matching the int32_t send code.
  return guarded([text] { return service::send_text_command(zpx::cmd::kBarcodeConfig, text); }, 1);
}
ZPX_EXPORT uint8_t zpx_barcode_data(const char* text) {
  return guarded([text] { return service::send_text_command(zpx::cmd::kBarcodeData, text); }, 1);
}

// ---- Display ----
ZPX_EXPORT uint8_t zpx_display_open(void) {
  return guarded(service::display_open, std::uint8_t{1});
}
ZPX_EXPORT uint8_t zpx_display(const char* text, uint8_t row, int32_t value) {
  return guarded([=] { return service::display_write(text, row, value); }, std::uint8_t{1});
}
// Takes the same arguments as zpx_display in another order and forwards them to it, so the guard
// there applies.
ZPX_EXPORT uint8_t zpx_vba_display(uint8_t row, int32_t value, const char* text) {
  return zpx_display(text, row, value);
}
// The text goes straight to the display's cursor. Neither image nor cursor_address changes, so the
// tick's picture of the display stays as it was.
ZPX_EXPORT uint8_t zpx_display_data(const char* text) {
  return guarded([text] { return service::send_display_text(text); }, 1);
}
ZPX_EXPORT uint8_t zpx_display_close(void) {
  return guarded(service::display_close, std::uint8_t{1});
}

// ---- Raw sending ----
ZPX_EXPORT uint8_t sendbyte(int32_t byte) {
  return guarded([byte] { return service::send_raw(byte); }, std::uint8_t{1});
}
ZPX_EXPORT int32_t zpx_snd_data(int32_t byte) {
  // Returns send_byte's 32-bit send code, with 1 for an exception.
  return guarded([byte] { return service::send_byte(byte); }, 1);
}
ZPX_EXPORT uint8_t zpx_sendstring(const char* text) {
  // Here an exception gives 0, not 1.
  return guarded([text] { return service::send_string(text); }, std::uint8_t{0});
}

// ---- Hook and timer procedures ----
ZPX_EXPORT intptr_t KeybrdHook(int32_t code, uintptr_t virtual_key, intptr_t param) {
  // An exception gives 0, which leaves the keystroke in the input for the application.
  return guarded([=] { return service::keyboard_hook(code, virtual_key, param); }, 0);
}
// The timer arguments are ignored. The lambda returns 0 only so that guarded has a result type.
ZPX_EXPORT void TimerProc(void*, uint32_t, uintptr_t, uint32_t) {
  guarded(
      [] {
        service::display_tick();
        return 0;
      },
      0);
}
// The key timer procedure calls key_timer_fired directly, without guarded.
ZPX_EXPORT void KeyTimerProc(void*, uint32_t, uintptr_t, uint32_t) { service::key_timer_fired(); }
ZPX_EXPORT void RefreshTimerProc(void*, uint32_t, uintptr_t, uint32_t) {
  guarded(
      [] {
        service::display_refresh();
        return 0;
      },
      0);
}
ZPX_EXPORT void CaptureTimerProc(void*, uint32_t, uintptr_t, uint32_t) {
  guarded(
      [] {
        service::capture_timer_fired();
        return 0;
      },
      0);
}
