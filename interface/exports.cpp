// The exported entry points of libzpxi32.so and of its serial variant libzpxirs232.so. Nothing but
// plain C crosses: every entry catches everything and answers with a failure code.
#include "interface/capture.h"
#include "interface/entries.h"
#include "interface/log.h"
#include "interface/nt4.h"
#include "interface/selection.h"
#include "interface/state.h"
#include "interface/usb.h"
#include "zpxi32.h"

#define ZPX_EXPORT __attribute__((visibility("default")))

// The serial variant (libzpxirs232.so) is these entry points built with ZPXI_SERIAL_VARIANT=1.
#ifndef ZPXI_SERIAL_VARIANT
#define ZPXI_SERIAL_VARIANT 0
#endif

namespace {

template <typename F>
std::int32_t guarded(std::int32_t failure, F f) {
  try {
    return static_cast<std::int32_t>(f());
  } catch (...) {
    return failure;
  }
}

}  // namespace

extern "C" {

ZPX_EXPORT int32_t zpx_download(const char* path, char* iface, zpxi_progress progress) {
  return guarded(-5, [&] { return zpxi::download(path, iface, progress); });
}

ZPX_EXPORT int32_t zpx_refresh(const char* path, char* iface, int32_t refresh_end, int32_t fill,
                               zpxi_progress progress) {
  return guarded(-5, [&] {
    return zpxi::refresh(path, iface, refresh_end, static_cast<std::uint8_t>(fill), progress);
  });
}

ZPX_EXPORT int32_t zpx_upload(const char* path, char* iface, zpxi_progress progress) {
  return guarded(0, [&] { return zpxi::upload_entry(path, iface, progress); });
}

ZPX_EXPORT int32_t get_zpx_header(uint8_t* header, char* iface) {
  return guarded(1, [&] { return zpxi::get_header(header, iface); });
}

ZPX_EXPORT int32_t zpx_snd_cmd(int32_t* count, uint8_t* buffer, char* iface) {
  return guarded(zpxi::kSndCmdRefused,
                 [&] { return zpxi::snd_cmd(count, buffer, iface, ZPXI_SERIAL_VARIANT != 0); });
}

ZPX_EXPORT int32_t zpx_snd_interface(int32_t byte) {
  return guarded(1, [&] { return zpxi::snd_interface(byte); });
}

ZPX_EXPORT int32_t zpx_snd_direct(int32_t byte) {
  return guarded(1, [&] { return zpxi::snd_direct(byte); });
}

ZPX_EXPORT int32_t zpx_set_interface(int32_t id) {
  return guarded(1, [&] { return zpxi::set_interface(id & 0xFF); });
}

ZPX_EXPORT int32_t zpx_get_interface(void) {
  return guarded(0, [] { return zpxi::get_interface(); });
}

ZPX_EXPORT int32_t zpx_chk_interface(void) {
  return guarded(1, [] { return zpxi::chk_interface(); });
}

ZPX_EXPORT int32_t zpx_echo_check(void) {
  return guarded(1, [] { return zpxi::echo_check(); });
}

ZPX_EXPORT int32_t vdd_translate_on(void) {
  return guarded(-1, [] { return zpxi::vdd_translate_on(); });
}
ZPX_EXPORT int32_t vdd_translate_off(void) {
  return guarded(-1, [] { return zpxi::vdd_translate_off(); });
}
ZPX_EXPORT int32_t vdd_kbd_capture(void) {
  return guarded(-1, [] { return zpxi::vdd_kbd_capture(); });
}
ZPX_EXPORT int32_t vdd_kbd_release(void) {
  return guarded(-1, [] { return zpxi::vdd_kbd_release(); });
}
ZPX_EXPORT int32_t vdd_kbd_clr(void) {
  return guarded(-1, [] { return zpxi::vdd_kbd_clr(); });
}
ZPX_EXPORT int32_t vdd_EF_available(void) {
  return guarded(0, [] { return zpxi::vdd_EF_available(); });
}
ZPX_EXPORT int32_t vdd_EF_get(void) {
  return guarded(0xFF, [] { return zpxi::vdd_EF_get(); });
}
ZPX_EXPORT int32_t vdd_sendbyte(int32_t byte) {
  return guarded(-1, [&] { return zpxi::vdd_sendbyte(byte); });
}

ZPX_EXPORT int32_t zpx_close_USB(void) {
  return guarded(0, [] {
    zpxi::usb_close();
    return 0;
  });
}
ZPX_EXPORT int32_t zpx_clear_USB(void) {
  return guarded(1, [] { return zpxi::zpx_clear_USB_impl(); });
}
ZPX_EXPORT int32_t zpx_read_USB(int32_t wait_ms) {
  return guarded(0xFF, [&] { return zpxi::zpx_read_USB_impl(wait_ms); });
}
ZPX_EXPORT int32_t zpx_get_block_USB(uint8_t* buffer, int32_t count, int32_t wait_ms) {
  return guarded(1, [&] { return zpxi::zpx_get_block_USB_impl(buffer, count, wait_ms); });
}

ZPX_EXPORT void UploadTimerProc(void*, uint32_t, uintptr_t, uint32_t) {
  guarded(0, [] {
    zpxi::upload_timer_fired();
    return 0;
  });
}
ZPX_EXPORT void TimeoutTimerProc(void*, uint32_t, uintptr_t, uint32_t) {
  guarded(0, [] {
    zpxi::kill_wait_timer();
    return 0;
  });
}

}  // extern "C"
