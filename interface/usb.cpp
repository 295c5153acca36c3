/*
 * Drives a USB keyboard through a library loaded at run time: usb_open loads it, binds six exports
 * and opens the device, and usb_close undoes all of that. Every send, read and clear first makes
 * sure the library is loaded, loading and opening it on demand. check_usb either applies an answer
 * already remembered in the settings or asks the keyboard for its identity. Either way it sets the
 * download-mode flags in state(), which later transfers read.
 */
#include "interface/usb.h"

#include "common/commands.h"
#include "interface/block_read.h"
#include "interface/capture.h"
#include "interface/log.h"
#include "interface/state.h"
#include "platform/clock.h"
#include "platform/library.h"

namespace zpxi {

namespace {

using NoArg = std::uint8_t (*)();
using SendFn = std::uint8_t (*)(std::int32_t);
using ReadFn = std::uint8_t (*)(std::uint8_t*, std::int32_t, std::int32_t);

struct UsbLibrary {
  platform::Library library;
  SendFn snddata = nullptr;
  NoArg check = nullptr;
  NoArg close = nullptr;
  NoArg clear = nullptr;
  NoArg open = nullptr;
  ReadFn readdata = nullptr;
};

// One library record per process, built on first use; usb_close resets it to a default value so
// that the next usb_open starts from nothing.
UsbLibrary& usb() {
  static UsbLibrary u;
  return u;
}

// True only when all six names resolved; usb_open releases a library that lacks any of them
// instead of keeping null pointers to call.
bool bind_all(UsbLibrary& u) {
  u.snddata = u.library.bind<SendFn>("snddata_USB");
  u.check = u.library.bind<NoArg>("Check_USB");
  u.close = u.library.bind<NoArg>("Close_USB");
  u.clear = u.library.bind<NoArg>("Clear_USB");
  u.open = u.library.bind<NoArg>("Open_USB");
  u.readdata = u.library.bind<ReadFn>("readdata_USB");
  return u.snddata && u.check && u.close && u.clear && u.open && u.readdata;
}

// True when the library is loaded, loading and opening it first when it is not.
bool ensure_open() { return usb_loaded() || usb_open() == 0; }

// The identity answer judged as a USB keyboard's (the character is remembered in nUSBCheck).
void judge_usb_answer(int c) {
  State& s = state();
  switch (c) {
    case zpx::cmd::kAnswerOld:
    case zpx::cmd::kAnswerNew:
      s.bNewDownloadMode = 1;
      s.bVerifyBlock = 1;
      break;
    case zpx::cmd::kAnswerNewUsb:
      s.bNewDownloadMode = 1;
      s.bMode2 = 1;
      s.bVerifyBlock = 0;
      // The remembered answer becomes the plain new one, so a later check through the preset takes
      // that branch instead of this one.
      c = zpx::cmd::kAnswerNew;
      break;
    case zpx::cmd::kAnswerUsbChannel:
      s.bNewDownloadMode = 1;
      s.bHIDUSBDownloadMode = 1;
      break;
    // Any other answer, unknown ones included, turns the new download mode off but is still
    // remembered.
    default:
      s.bNewDownloadMode = 0;
  }
  s.settings.nUSBCheck = c;
}

// A preset answer (CHECKUSB, or the answer of an earlier check): the keyboard is not asked.
void apply_usb_preset(int c) {
  State& s = state();
  if (c == zpx::cmd::kAnswerOld) {
    s.bNewDownloadMode = 1;
    s.bVerifyBlock = 0;
    log("check_usb cc = 0x30   ");
    // Each block of the header read runs this check again on USB; that inner check reads nothing.
    static bool reading = false;
    if (reading) return;
    // The guard sets the flag for the length of the header read and clears it on every way out, an
    // exception included, so a later preset check reads again.
    struct Reading {
      Reading() { reading = true; }
      ~Reading() { reading = false; }
    } during;
    log(header_read_keeping_read() != 0 ? "Checksum !0" : "Checksum 0");
  } else if (c == zpx::cmd::kAnswerNew) {
    s.bNewDownloadMode = 1;
    s.bVerifyBlock = 1;
    log("check_usb cc = 0x31   ");
  } else if (c == zpx::cmd::kAnswerUsbChannel) {
    log("check_usb cc = 0x2C   ");
    s.bNewDownloadMode = 1;
    s.bHIDUSBDownloadMode = 1;
  }
}

int ask_usb_keyboard() {
  const int checktime = state().settings.nchecktime;
  arm(2, 50);
  snd_data_USB(zpx::cmd::kPrefix);
  snd_data_USB(zpx::cmd::kIdentity);
  int c = Receive_char();
  // No answer (0): the keyboard gets a reset and 2000 system milliseconds, then is asked once more
  // after arming with nchecktime instead of 50; the second answer is returned whatever it is.
  if (c == 0) {
    arm(2, 50);
    snd_data_USB(zpx::cmd::kReset);
    arm(2, 50);
    log("Reset USB 2. Versuch value ", c);
    platform::sleep_ms(2000);
    arm(2, checktime);
    snd_data_USB(zpx::cmd::kPrefix);
    snd_data_USB(zpx::cmd::kIdentity);
    c = Receive_char();
  }
  arm(2, 50);
  log("ef 00 value  ", c);
  arm(2, 50);
  return c;
}

}  // namespace

bool usb_loaded() { return usb().library.loaded(); }

int usb_open() {
  UsbLibrary& u = usb();
  // Already loaded: nothing is reloaded or reopened.
  if (u.library.loaded()) return 0;
  u.library = platform::Library::load("ZPXUSB.DLL");
  if (!u.library.loaded()) return 1;
  if (!bind_all(u)) {
    u.library.release();
    return 1;
  }
  log("USB ZPXUSB.DLL opened ");
  // A nonzero result from Open_USB means the keyboard was not opened; usb_close then releases the
  // library, so the next call starts over.
  const int r = u.open();
  if (r != 0) {
    log("FEHLER USB Keyboard nicht gefunden lpopenusb =", r);
    usb_close();
    return 1;
  }
  return 0;
}

int usb_close() {
  UsbLibrary& u = usb();
  // With nothing loaded, Close_USB is not called.
  if (!u.library.loaded()) return 1;
  u.close();
  u.library.release();
  // Drops every bound pointer together with the released library.
  u = UsbLibrary{};
  log("USB ZPXUSB.DLL closed ");
  return 0;
}

int snd_data_USB(int b) {
  if (!usb_loaded()) {
    log(" Error snd_data_USB No Handle  ");
    if (usb_open() != 0) {
      log("Error snd_data_USB Get Handle error  ");
      return 1;
    }
  }
  int r = usb().snddata(b);
  // The USB device library sends each byte once: a byte the keyboard did not take fails, and
  // the keyboard drops the command it belonged to.
  if (r != 0)
    state().send_note =
        "The keyboard did not take a byte (it asks for it again); USB does not repeat bytes. "
        "Check the USB cable and plug, then try again.";
  // In bMode2 a failed byte costs a 10-second wait (system time, scaled by the clock) and a reopen
  // of the library; the byte is sent again only when nSecure is set.
  if (state().bMode2 && r != 0) {
    platform::sleep_ms(10000);
    log("Test 10 sec warten ");
    usb_close();
    usb_open();
    // A reopen that failed leaves no library to send the repetitions through.
    if (!usb_loaded()) return r;
  }
  // With nSecure the byte goes out two more times and only the last send's result is returned, so
  // earlier failures are overwritten.
  if (state().settings.nSecure) {
    r = usb().snddata(b);
    r = usb().snddata(b);
  }
  return r;
}

int check_usb() {
  State& s = state();
  // A nonzero remembered answer skips both the library check and the keyboard; 0 means not asked
  // yet.
  if (s.settings.nUSBCheck != 0) {
    apply_usb_preset(s.settings.nUSBCheck);
    return 0;
  }
  log("check_usb nUSBCheck  ");
  if (!ensure_open()) return 1;
  const int r = usb().check();
  if (r != 0) return r;
  // A keyboard that cannot be opened still counts as done (0), after closing whatever was opened.
  if (OpenKeyboard() != 0) {
    CloseKeyboard();
    return 0;
  }
  if (arm(2, s.settings.nchecktime) != 0) return 0;
  const int c = ask_usb_keyboard();
  // No answer after both tries: status set, one more armed Receive_char, keyboard closed, result
  // 1. On success the keyboard is left open.
  if (c == 0) {
    set_status("No Zelk USB Keyboard detected:\n");
    arm(1, 50);
    Receive_char();
    CloseKeyboard();
    return 1;
  }
  judge_usb_answer(c);
  return 0;
}

int zpx_clear_USB_impl() {
  if (!ensure_open()) return 1;
  usb().clear();
  return 0;
}

// The wait argument is ignored; every read waits 10000.
int zpx_read_USB_impl(int /*wait_ms*/) {
  if (!ensure_open()) return 0;
  std::uint8_t c[2] = {0, 0};
  // The keyboard's timing in the USB channel mode asks for the full wait on every read.
  const int r = usb().readdata(c, 1, 10000);
  log("Read USB ZPXUSB.DLL ch  ", r);
  log("Read USB ZPXUSB.DLL c[0]  ", c[0]);
  // Any nonzero library code gives 0xFF, otherwise the byte read.
  return r != 0 ? 0xFF : c[0];
}

int zpx_get_block_USB_impl(std::uint8_t* buffer, int count, int wait_ms) {
  if (!ensure_open()) return 0;
  // Gives 0 without a library, 1 for a null buffer or a negative count, otherwise the library's
  // own code.
  if (!buffer || count < 0) return 1;
  // Each block read runs the USB check first; with a remembered kAnswerOld that check re-enters
  // the header read, which the flag in apply_usb_preset stops.
  check_usb();
  const int r = usb().readdata(buffer, count, wait_ms);
  log("zpx_get_block_USB Read USB ZPXUSB.DLL ch ", r);
  std::string line;
  for (int i = 0; buffer && i < count; ++i) line += format("  %02X", buffer[i]);
  log(line);
  return r;
}

}  // namespace zpxi
