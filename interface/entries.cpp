#include "interface/entries.h"

#include <cstring>
#include <memory>
#include <string>

#include "common/interfaces.h"
#include "common/memory_header.h"
#include "interface/block_read.h"
#include "interface/capture.h"
#include "interface/log.h"
#include "interface/nt4.h"
#include "interface/port95.h"
#include "interface/protocol.h"
#include "interface/selection.h"
#include "interface/serial.h"
#include "interface/settings.h"
#include "interface/transfer.h"
#include "interface/usb.h"
#include "platform/clock.h"
#include "platform/keyboard_lock.h"

namespace zpxi {

namespace {

constexpr std::size_t kSerialReply = 256;
constexpr std::int64_t kHeaderPauseMs = 1000;

// A ZPS file: the extension begins with ".ZPS" or ".zps".
bool serial_number_file(const char* path) {
  const char* dot = std::strrchr(path, '.');
  const char* slash = std::strrchr(path, '/');
  if (!dot || (slash && dot < slash)) return false;
  return std::strncmp(dot, ".ZPS", 4) == 0 || std::strncmp(dot, ".zps", 4) == 0;
}

// The call's own values: its interface string and its progress function (none for the calls
// that take none, so an earlier call's function is never called).
void begin_call(char* iface, Progress progress) {
  state().interface_string = iface;
  state().progress = progress;
}

int send_bytes(const std::uint8_t* buffer, int count, bool raw) {
  for (int i = 0; i < count; ++i) {
    const int r = raw ? snd_data(buffer[i]) : snd_data2(buffer[i]);
    if (r != 0) {
      to_interface_string(with_send_note(raw ? format("Err(0x%02x)(AT0) at Pos. %d!", r, i)
                                             : format("Err(0x%02x) at Pos. %d!", r, i)));
      return r;
    }
  }
  return 0;
}

// After the last byte: the serial transport's reply, or an empty text.
void take_reply(std::int32_t* count, std::uint8_t* buffer, bool reply_in_iface) {
  *count = 0;
  if (!state().serial) {
    buffer[0] = 0;
    return;
  }
  std::size_t done = 0;
  if (!serial_read(buffer, kSerialReply, done)) done = 0;
  *count = static_cast<std::int32_t>(done);
  buffer[done] = 0;
  if (reply_in_iface) to_interface_string(reinterpret_cast<const char*>(buffer));
}

// The serial sender's code for a byte the keyboard did not acknowledge.
constexpr int kSerialNoAcknowledge = 0x95;

constexpr char kNoCapture[] =
    "the keyboard's answers cannot be taken: the keyboard hook of the service library is not "
    "available (is libzpxfunc.so beside the interface library?)";

// Why a header read failed, from the code of the block read that gave up, and what to try.
std::string header_failure(int code) {
  switch (code) {
    case kReadNoAnswer:
    case kReadNotArmed:
      return "no answer from the keyboard: check that it is connected and that the interface is "
             "the right one";
    case kReadNoUsb:
      return "no answer from the keyboard: the USB keyboard cannot be opened";
    case kReadCount:
    case kReadCount + kReadNotStored:
    case kReadSumHigh:
    case kReadSumHigh + kReadNotStored:
    case kReadSumLow:
    case kReadSumLow + kReadNotStored:
    case kReadNotHex:
    case kReadNotHex + kReadNotStored:
    case kReadZero:
    case kReadZero + kReadNotStored:
    case kReadNotStored:
      return format(
          "the keyboard's answer was incomplete (0x%02x): keep hands off keyboard and "
          "mouse, check the cable and try again",
          code);
    case kSerialNoAcknowledge:
      return "the keyboard did not acknowledge the request (0x95): check that it is connected, "
             "switched on and set to the port's line settings";
    default:
      return format("the keyboard refused the request (0x%02x): switch it off and on and try again",
                    code);
  }
}

// The keyboard the call's interface string names, held across processes for the whole call.
struct Hold {
  std::unique_ptr<platform::KeyboardLock> lock;
  int code = 0;  // 0 held (or nothing to hold), else kKeyboardInUse or kStopped
};

// Waits a few seconds while another process holds the keyboard; then the reason goes into the
// interface string. An interface string that names no keyboard holds none: OpenInterface
// refuses it.
Hold hold_keyboard(const char* iface, const char* operation) {
  Hold h;
  const std::string keyboard = platform::keyboard_of_interface(iface ? iface : "");
  if (keyboard.empty()) return h;
  platform::KeyboardLockError error = platform::KeyboardLockError::None;
  std::string holder;
  h.lock = platform::KeyboardLock::take(keyboard, operation, platform::kKeyboardLockWaitMs, &error,
                                        &holder);
  if (h.lock) return h;
  const std::string text = platform::keyboard_lock_text(keyboard, error, holder);
  log(text);
  set_status(text);
  to_interface_string(text);
  h.code = error == platform::KeyboardLockError::Stopped ? kStopped : kKeyboardInUse;
  return h;
}

int write_entry(const char* path, char* iface, int refresh_end, std::uint8_t fill,
                Progress progress, const char* operation) {
  read_settings();
  begin_call(iface, progress);
  if (!path) {
    to_interface_string("no file specified");
    return -1;
  }
  // Taken from the file every time: a serial-number transfer that failed earlier must not send
  // a keytable to the serial-number area.
  state().serial_number_mode = serial_number_file(path);
  logf("zpx_refresh()-Parameter\nDL: %s \n", path);
  // A file that is missing or no whole keytable is refused before the interface is opened:
  // no byte reaches the keyboard.
  Keytable keytable;
  if (int r = load_keytable(path, keytable)) {
    to_interface_string(state().status);
    state().progress = nullptr;
    return r;
  }
  const Hold hold = hold_keyboard(iface, operation);
  if (hold.code != 0) return hold.code;
  if (int r = OpenInterface()) return r;
  const int result = zpx_write(keytable, refresh_end, fill);
  CloseInterface();
  to_interface_string(state().status);
  state().progress = nullptr;
  return result;
}

}  // namespace

int refresh(const char* path, char* iface, int refresh_end, std::uint8_t fill, Progress progress) {
  return write_entry(path, iface, refresh_end, fill, progress, "refresh");
}

int download(const char* path, char* iface, Progress progress) {
  state().interface_string = iface;
  state().serial_number_mode = false;
  return write_entry(path, iface, 0, 0, progress, "download");
}

int upload_entry(const char* path, char* iface, Progress progress) {
  read_settings();
  begin_call(iface, progress);
  const Hold hold = hold_keyboard(iface, "upload");
  if (hold.code != 0) return hold.code;
  const int r = upload(path);
  state().progress = nullptr;
  return r;
}

int get_header(std::uint8_t* out, char* iface) {
  read_settings();
  begin_call(iface, nullptr);
  logf("%s get_zpx_header Response = %s\n", time_of_day().c_str(), iface ? iface : "");
  const Hold hold = hold_keyboard(iface, "header");
  if (hold.code != 0) return hold.code;
  if (OpenInterface() != 0) return 2;
  int read = 0;
  const bool capture = OpenKeyboard() == 0;
  if (capture) read = upload_keytable(0, zpx::kMemoryHeaderSize - 1);
  CloseKeyboard();
  CloseInterface();
  if (read != static_cast<int>(zpx::kMemoryHeaderSize - 1))
    to_interface_string(capture ? header_failure(-read) : kNoCapture);
  std::string hex;
  for (std::size_t i = 0; i < zpx::kMemoryHeaderSize; ++i) {
    if (out) out[i] = state().memory[i];
    hex += format("%02X ", state().memory[i]);
  }
  log(hex);
  platform::sleep_ms(kHeaderPauseMs);
  if (read == static_cast<int>(zpx::kMemoryHeaderSize - 1)) return 0;
  if (!state().send_note.empty()) to_interface_string(state().send_note);
  return 1;
}

int snd_cmd(std::int32_t* count, std::uint8_t* buffer, char* iface, bool reply_in_iface) {
  read_settings();
  if (!count || !buffer || *count < 0 || *count > kSndCmdMax) return kSndCmdRefused;
  logf("zpx_snd_cmd (*length) %i,  value %X , resp %s\n", *count, *count > 0 ? buffer[0] : 0,
       iface ? iface : "");
  begin_call(iface, nullptr);
  const bool raw = iface && std::strncmp(iface, "AT0", 3) == 0;
  const Hold hold = hold_keyboard(iface, "send");
  if (hold.code != 0) return hold.code;
  if (int r = OpenInterface()) return r;
  int result = OpenKeyboard();
  if (result == 0) {
    result = send_bytes(buffer, *count, raw);
    if (result == 0) take_reply(count, buffer, reply_in_iface);
  }
  CloseKeyboard();
  CloseInterface();
  return result;
}

int snd_interface(int b) {
  read_settings();
  state().progress = nullptr;
  log("zpx_snd_interface", b & 0xFF);
  return snd_data2(b);
}

int snd_direct(int b) {
  state().progress = nullptr;
  return snd_data(b);
}

int chk_interface() {
  read_settings();
  state().progress = nullptr;
  log(" zpx_chk_interface ");
  if (selected(zpx::kInterfacePort95)) return check_w95();
  if (selected(zpx::kInterfaceNt4)) return check_nt4();
  if (selected(zpx::kInterfaceDriver)) return 0;
  if (selected(zpx::kInterfaceUsb)) return check_usb();
  return 1;
}

int echo_check() {
  read_settings();
  state().progress = nullptr;
  select_if_unset();
  log(" zpx_echo_check ");
  if (selected(zpx::kInterfacePort95)) return check_w95();
  if (selected(zpx::kInterfaceNt4)) return check_nt4();
  return 0;
}

}  // namespace zpxi
