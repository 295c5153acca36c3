// The exported functions of libzpxusb.so. Each one catches everything: nothing but a result code
// crosses the library boundary.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "usb/card_output.h"
#include "usb/commands.h"
#include "usb/connection.h"
#include "usb/crypt.h"
#include "usb/keyhook.h"
#include "zpxusb.h"

// C linkage keeps the names unmangled, and default visibility exports them even when the rest of
// the library is built hidden.
#define ZPX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Runs fn and returns its result. Any exception becomes `failure`, so only a value crosses into
// the C caller. The failure must have fn's exact return type, so the callers write
// std::uint8_t{1}, not 1.
template <typename Fn>
auto guarded(Fn fn, decltype(fn()) failure) noexcept -> decltype(fn()) {
  try {
    return fn();
  } catch (...) {
    return failure;
  }
}

}  // namespace

ZPX_EXPORT std::uint8_t Open_USB(void) {
  // 1 is the failure code of every status-returning export below.
  return guarded([] { return zpxusb::open_usb(); }, std::uint8_t{1});
}

ZPX_EXPORT std::uint8_t Close_USB(void) {
  return guarded([] { return zpxusb::close_usb(); }, std::uint8_t{1});
}

ZPX_EXPORT std::uint8_t Check_USB(void) {
  return guarded([] { return zpxusb::check_usb(); }, std::uint8_t{1});
}

ZPX_EXPORT std::uint8_t Clear_USB(void) {
  return guarded([] { return zpxusb::clear_usb(); }, std::uint8_t{1});
}

ZPX_EXPORT std::uint8_t Get_Counter_USB(void) {
  // A counter, not a status: an exception reports 0 rather than the status code 1.
  return guarded([] { return zpxusb::get_counter(); }, std::uint8_t{0});
}

// Passed straight through, outside guarded.
ZPX_EXPORT void Set_Callback(zpxusb_callback callback) { zpxusb::set_callback(callback); }

ZPX_EXPORT std::uint8_t snddata_USB(std::int32_t b) {
  return guarded([b] { return zpxusb::snddata(b); }, std::uint8_t{1});
}

ZPX_EXPORT std::uint8_t readdata_USB(std::uint8_t* data, std::uint32_t len, std::uint32_t time) {
  // [=] copies the pointer and the numbers. The buffer stays the caller's, and readdata writes
  // into it.
  return guarded([=] { return zpxusb::readdata(data, len, time); }, std::uint8_t{1});
}

ZPX_EXPORT std::uint8_t read_POS_key_USB(std::int32_t* key, std::int32_t timeout_ms) {
  return guarded([=] { return zpxusb::read_pos_key(key, timeout_ms); }, std::uint8_t{1});
}

ZPX_EXPORT std::uint8_t read_MSR_data_USB(char* track1, std::int32_t limit1, char* track2,
                                          std::int32_t limit2, char* track3, std::int32_t limit3,
                                          std::int32_t timeout_ms) {
  return guarded(
      [=] { return zpxusb::read_msr(track1, limit1, track2, limit2, track3, limit3, timeout_ms); },
      std::uint8_t{1});
}

ZPX_EXPORT std::uint8_t read_Version_USB(char* buffer, std::int32_t limit, std::int32_t selector) {
  return guarded([=] { return zpxusb::read_version(buffer, limit, selector); }, std::uint8_t{1});
}

ZPX_EXPORT std::uint8_t read_TCO_data_USB(char* buffer, std::int32_t limit,
                                          std::int32_t timeout_ms) {
  return guarded([=] { return zpxusb::read_tco(buffer, limit, timeout_ms); }, std::uint8_t{1});
}

ZPX_EXPORT std::int32_t read_Keylock(void) {
  // Returns a position rather than a status, so an exception gives -1.
  return guarded([] { return zpxusb::read_keylock(); }, std::int32_t{-1});
}

ZPX_EXPORT std::uint8_t Init_Sound_USB(std::int32_t freq1, std::int32_t freq2, std::int32_t freq3,
                                       std::int32_t vol1, std::int32_t vol2, std::int32_t vol3) {
  return guarded([=] { return zpxusb::init_sound(freq1, freq2, freq3, vol1, vol2, vol3); },
                 std::uint8_t{1});
}

ZPX_EXPORT std::uint8_t Sound_USB(std::int32_t number) {
  return guarded([=] { return zpxusb::sound(number); }, std::uint8_t{1});
}

ZPX_EXPORT std::uint8_t Accept_LED(std::int32_t type) {
  return guarded([=] { return zpxusb::accept_led(type); }, std::uint8_t{1});
}

ZPX_EXPORT std::uint8_t Set_FN_Layer(std::int32_t value) {
  return guarded([=] { return zpxusb::set_fn_layer(value); }, std::uint8_t{1});
}

ZPX_EXPORT std::uint8_t Start_Keyboard_Encryption(void) {
  // start_keyboard_encryption returns an int; it is narrowed to the byte the C interface returns.
  return guarded(
      [] { return static_cast<std::uint8_t>(zpxusb::crypt::start_keyboard_encryption()); },
      std::uint8_t{1});
}

ZPX_EXPORT std::uint8_t Install_COM(void) {
  return guarded([] { return static_cast<std::uint8_t>(zpxusb::card_output::install_com()); },
                 std::uint8_t{1});
}

// Ours, beside the system's exports: which keys the encrypted channel runs on (0 channel off, 1
// the published keys, which protect nothing, 2 a key file of the deployment), so that programs
// can tell the user.
ZPX_EXPORT std::int32_t zpx_usb_channel_keys(void) {
  // An exception reports 0, which is the same value as the channel being off.
  return guarded([] { return static_cast<std::int32_t>(zpxusb::crypt::channel_keys()); },
                 std::int32_t{0});
}

// Only a bool is converted, so no guard is used.
ZPX_EXPORT std::int32_t zpx_library_started(void) { return zpxusb::library_started() ? 1 : 0; }

ZPX_EXPORT std::int32_t zpx_library_start_failure(char* text, std::int32_t size) {
  // The full length of the reason is returned even when the buffer is too small. A caller sees
  // truncation when the result is not below size. A 40-character reason with size 16 copies 15
  // characters, adds the terminator and returns 40.
  return guarded(
      [=] {
        const std::string reason = zpxusb::start_failure();
        // With a null text or a size of 0 nothing is written. The call then only asks for the
        // length.
        if (text && size > 0) {
          // size - 1 leaves room for the terminator. size is at least 1 here, so it cannot wrap.
          const std::size_t n = std::min(reason.size(), static_cast<std::size_t>(size) - 1);
          std::memcpy(text, reason.data(), n);
          text[n] = '\0';
        }
        return static_cast<std::int32_t>(reason.size());
      },
      std::int32_t{0});
}
