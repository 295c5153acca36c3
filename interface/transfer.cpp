// The download and refresh: a checked ZPX file (or ZPS serial-number file) written into keyboard
// memory block by block, the keyboard's keytable checksum updated and, on keyboards that answer
// in the new download mode, verified by reading the keyboard's memory header afterwards.
#include "interface/transfer.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/commands.h"
#include "common/interfaces.h"
#include "common/zpx_check.h"
#include "common/zpx_format.h"
#include "interface/block_read.h"
#include "interface/capture.h"
#include "interface/driver.h"
#include "interface/entries.h"
#include "interface/log.h"
#include "interface/nt4.h"
#include "interface/port95.h"
#include "interface/protocol.h"
#include "interface/selection.h"
#include "interface/state.h"
#include "interface/usb.h"
#include "platform/clock.h"
#include "platform/stop.h"

namespace zpxi {

namespace {

constexpr int kSerialNumberStart = 0x1F00;
constexpr int kSerialNumberLimit = 0x2000;

constexpr int kBlockBufferSize = 64;
constexpr int kHexBlock = 64;
constexpr int kSerialNumberBlock = 8;
constexpr int kUsbBlock = 16;
constexpr int kPackedBlock = 8;
constexpr int kFillBlock = 64;

constexpr int kFillTries = 4;
constexpr int kDataAttempts = 25;
// From here on a block is read back by F4 instead of a block read; the bMode2 keyboards take
// the blocks from kMode2First to kMode2Last as a hex frame too.
constexpr int kMode2First = 0x170;
constexpr int kMode2Last = 0x180;
constexpr int kMode2Units = 100;
constexpr int kChecksumTries = 5;
constexpr int kChecksumUnits = 200;
constexpr int kUsbChecksumMs = 10000;

constexpr std::int64_t kPauseMs = 2000;
constexpr std::int64_t kVerifyPauseMs = 5000;
constexpr std::int64_t kHeaderPauseMs = 10000;

// What a transfer knows and carries from block to block.
struct Transfer {
  const std::vector<std::uint8_t>& file;  // the file's bytes at their offsets, zeros after them
  std::uint16_t checksum = 0;             // 16-bit sum of the file's bytes from offset 4 on
  bool zps = false;
  bool usb = false;
  int address = 4;
  int end = 0;
  int data_end = 0;
  int data_length = kHexBlock;
  int fill_length = kFillBlock;
  int refresh_end = 0;
  std::uint8_t fill = 0;
  std::array<std::uint8_t, kBlockBufferSize> block{};
  std::size_t position = 4;  // next file byte of a data block
  int last = 0;              // result of the last frame or command
  bool stopped = false;      // a stop was requested and the transfer ended between two frames
  bool written = false;      // the keyboard confirmed at least one block
};

void release_usb(const Transfer& t) {
  if (t.usb) usb_close();
}

// The answer capture opened for the new download mode is closed again; also when the download
// left that mode on the way, so that no keyboard hook outlives the call.
void close_capture() {
  if (state().bNewDownloadMode || keyboard_open()) CloseKeyboard();
}

void fail(const std::string& text) { set_status(with_send_note(text)); }

// What the code of a block the keyboard did not take says happened.
const char* block_cause(int code) {
  switch (code) {
    case 1:
      return " The keyboard did not take the block (a byte not acknowledged, or refused).";
    case 6:
      return " No answer to the block in time (the keyboard silent, or too slow).";
    case 7:
      return " The keyboard's answer to the block was missing or wrong.";
    default:
      return code >= 0x91 && code <= 0x95 ? " The keyboard did not acknowledge a serial byte."
                                          : " A byte could not be sent to the keyboard.";
  }
}

// After a block failure's text: what it left in the keyboard (first, for the caller's 256
// bytes), then why, unless a note of the sending path (the keyboard asked for a byte again)
// follows to say so.
std::string block_failure(const Transfer& t, const std::string& text) {
  const char* table = t.zps ? "serial number" : "keytable";
  // Short, to leave room for the note. With no block confirmed the keyboard may still have
  // taken some: one that answers late takes blocks it never confirms.
  std::string out = text + format(" The %s %s incomplete: write it again.", table,
                                  t.written ? "is now" : "may now be");
  if (state().send_note.empty())
    out += std::string(block_cause(t.last)) + " Check the cable and the secure mode.";
  return out;
}

// A checksum update the keyboard did not confirm: every block went, the checksum may not.
std::string checksum_failure(const std::string& text, int answer) {
  const char* what = answer < 0 ? " The keyboard did not take the checksum update command."
                     : answer == 0 || answer == 0xFF
                         ? " The keyboard did not confirm the checksum update (no answer)."
                         : " The answer to the checksum update was not its confirmation (a late "
                           "or wrong answer).";
  return text + what +
         " The keytable in the keyboard may be damaged (checksum not updated): read its header "
         "to check, or write it again.";
}

// The keyboard check before a download, once per settings read.
bool keyboard_found(const Transfer& t) {
  State& s = state();
  if (!s.bCheck) return true;
  s.bCheck = 0;
  if (t.usb) {
    if (check_usb() == 0) return true;
    fail("no Zelk keyboard detected (USB)");
    return false;
  }
  if (s.serial) return true;
  struct PortCheck {
    int id;
    int (*check)();
    const char* failed;
  };
  static constexpr PortCheck kChecks[] = {
      {zpx::kInterfaceDriver, check_w2000, "no Zelk keyboard detected (w2k xp)"},
      {zpx::kInterfaceNt4, check_nt4, "no Zelk keyboard detected (NT4.0)"},
      {zpx::kInterfacePort95, check_w95, "no Zelk keyboard detected  (w95)"},
  };
  for (const PortCheck& c : kChecks) {
    if (!selected(c.id)) continue;
    for (int tries = 0; tries < 3; ++tries)
      if (c.check() == 0) return true;
    fail(c.failed);
    return false;
  }
  return true;
}

// Before the first block on USB: a pause, or the secure download start in the USB channel mode.
void usb_start(Transfer& t) {
  const State& s = state();
  if (!s.bHIDUSBDownloadMode) {
    platform::sleep_ms(kPauseMs);
  } else if (s.settings.nSecure) {
    snd_data2(zpx::cmd::kPrefix);
    t.last = snd_data2(zpx::cmd::kSecureStart);
  }
}

std::span<const std::uint8_t> block_of(const Transfer& t, int length) {
  return std::span<const std::uint8_t>(t.block.data(), static_cast<std::size_t>(length));
}

// A stop requested between two frames: the keyboard gets its input back, the answer capture is
// closed, and the status says how far the transfer got.
bool stop_transfer(Transfer& t) {
  release_usb(t);
  if (!t.usb) snd_data(zpx::cmd::kEnable);
  close_capture();
  t.stopped = true;
  const int first = t.zps ? kSerialNumberStart : 4;
  const std::string text =
      t.address == first
          ? std::string(" stopped before the first block: the keyboard was not written")
          : format(" stopped at address %d of %d: the %s in the keyboard is incomplete", t.address,
                   t.end, t.zps ? "serial number" : "keytable");
  log(text);
  fail(text);
  return false;
}

// A refresh's fill block ahead of the data block of the same address.
bool send_fill_block(Transfer& t) {
  if (t.address + t.fill_length >= t.refresh_end) t.fill_length = t.refresh_end - t.address;
  for (int n = 0; n < t.fill_length; ++n) {
    t.block[n] = t.fill;
    log("download block[n]", t.fill);
  }
  const auto address = static_cast<std::uint16_t>(t.address);
  for (int tries = 0; tries < kFillTries; ++tries)
    if ((t.last = snd_block(address, block_of(t, t.fill_length))) == 0) return t.written = true;
  release_usb(t);
  snd_data(zpx::cmd::kEnable);
  fail(block_failure(t, format("refresh not possible (0x%02x)", t.last)));
  close_capture();
  return false;
}

// The two reads a bMode2 keyboard gets before each try of a block.
void mode2_reads() {
  if (arm(1, kMode2Units) == 0) logf("133 UQ 1. read %02X  ", Receive_char());
  if (arm(1, kMode2Units) == 0) logf("133 UQ 2. read %02X  ", Receive_char());
}

bool in_mode2_range(int address) { return address >= kMode2First && address <= kMode2Last; }

// One try of the data block; true when the keyboard took it.
bool try_data_block(Transfer& t, int attempt) {
  State& s = state();
  const auto address = static_cast<std::uint16_t>(t.address);
  const auto data = block_of(t, t.data_length);
  if (s.bMode2 && s.bNewDownloadMode && in_mode2_range(t.address)) {
    s.bNewDownloadMode = 0;
    snd_block(address, data);
    s.bNewDownloadMode = 1;
  }
  if (t.usb && !s.bHIDUSBDownloadMode) snd_block(address, data);
  if (attempt % 4 == 3) {
    platform::sleep_ms(kPauseMs);
    // A bMode2 keyboard that keeps refusing packed frames gets hex frames from here on.
    if (s.bMode2 && s.bNewDownloadMode && t.address >= kMode2First) s.bNewDownloadMode = 0;
  }
  if (s.bMode2) mode2_reads();
  t.last = snd_block(address, data);
  if (t.last == 0) return true;
  logf("download snd_block (Versuch %i)", attempt);
  log("download snd_block Error ", t.last);
  if (s.bNewDownloadMode && !s.bHIDUSBDownloadMode) platform::sleep_ms(kPauseMs);
  return false;
}

bool send_data_block(Transfer& t) {
  if (t.address + t.data_length >= t.data_end) t.data_length = t.data_end - t.address;
  log("download blockaddress", t.address);
  for (int n = 0; n < t.data_length; ++n, ++t.position) {
    t.block[n] = t.position < t.file.size() ? t.file[t.position] : 0;
    log("download block[n]", t.block[n]);
  }
  for (int attempt = 0; attempt < kDataAttempts; ++attempt) {
    if (attempt > 0 && platform::stop_requested()) return stop_transfer(t);
    if (try_data_block(t, attempt)) return t.written = true;
  }
  snd_data(zpx::cmd::kEnable);
  release_usb(t);
  fail(
      block_failure(t, format("%s Download not possible (0x%02x)", time_of_day().c_str(), t.last)));
  close_capture();
  return false;
}

// The block read after a block written: low blocks are read back (the answer lands in the
// memory image and is not compared), later ones get a keyboard enable instead.
void verify_block(const Transfer& t) {
  log("Download ok. Now verify Block ");
  if (t.address < kMode2First) {
    read_back_block(static_cast<std::uint16_t>(t.address),
                    static_cast<std::uint8_t>(t.data_length));
  } else {
    snd_data2(zpx::cmd::kEnable);
  }
}

bool send_next_block(Transfer& t) {
  const State& s = state();
  if (!s.bHIDUSBDownloadMode) std::this_thread::yield();
  report_progress(t.address * 90 / t.end + 1);
  log("download Adr", t.address);
  if (t.address < t.refresh_end && !send_fill_block(t)) return false;
  if (t.address < t.data_end && !send_data_block(t)) return false;
  log("Block sent ", t.last);
  if (s.bVerifyBlock) verify_block(t);
  t.address += t.data_length;
  return true;
}

// The keyboard's answer to the checksum update: 02h when it took it, 0 when none came.
int checksum_answer() {
  if (state().bHIDUSBDownloadMode) {
    const int c = zpx_read_USB_impl(kUsbChecksumMs);
    zpx_clear_USB_impl();
    return c;
  }
  int c = 0;
  for (int tries = 0; tries < kChecksumTries; ++tries) {
    if (arm(1, kChecksumUnits) == 0) {
      c = Receive_char();
      log("Download Checksum Update soll ", c);
      log("Download Checksum Update ist ", tries);
    }
    if (c == zpx::cmd::kChecksumAnswer) break;
  }
  return c;
}

bool update_checksum(Transfer& t) {
  const State& s = state();
  if (!s.bHIDUSBDownloadMode) platform::sleep_ms(kPauseMs);
  if (s.bVerifyBlock) platform::sleep_ms(kVerifyPauseMs);
  log("Send EF 12 ");
  // A late block answer still queued is not the answer to the checksum update.
  if (s.bHIDUSBDownloadMode) zpx_clear_USB_impl();
  if ((t.last = snd_data2(zpx::cmd::kPrefix)) != 0) {
    fail(checksum_failure(
        format("%s Error1: update checksum (0x%02x)", time_of_day().c_str(), t.last), -1));
    release_usb(t);
    close_capture();
    return false;
  }
  if ((t.last = snd_data2(zpx::cmd::kChecksumUpdate)) != 0) {
    fail(checksum_failure(format("Error2: update checksum (0x%02x)", t.last), -1));
    release_usb(t);
    close_capture();
    return false;
  }
  log("Ende EF 12 ");
  report_progress(98);
  if (!s.bNewDownloadMode) return true;
  const int c = checksum_answer();
  log("Check ID cc ", c);
  if (c == zpx::cmd::kChecksumAnswer) return true;
  release_usb(t);
  fail(checksum_failure(format("Error6: update checksum command (0x%02x)", c), c));
  close_capture();
  return false;
}

// Reads the keyboard's header with an interface string of its own; the running call's
// interface string and progress function stay the caller's. A header that could not be read
// counts as zeros: what an earlier read left in the memory image says nothing about this
// download.
bool read_header(bool usb, std::uint8_t* header) {
  State& s = state();
  char* const caller_string = s.interface_string;
  const Progress caller_progress = s.progress;
  char iface[kStatusSize] = {};
  std::snprintf(iface, sizeof iface, "%s", usb ? "USB" : "AT");
  const bool read = get_header(header, iface) == 0;
  s.interface_string = caller_string;
  s.progress = caller_progress;
  if (!read) std::fill(header, header + 8, std::uint8_t{0});
  return read;
}

// The keyboard's checksum compared with the file's, after the keyboard had time to settle.
int verify_header(Transfer& t) {
  log("Read Header ");
  CloseKeyboard();
  CloseInterface();
  platform::sleep_ms(kHeaderPauseMs);
  log("Test 10 sec warten ");
  if (!state().bHIDUSBDownloadMode) platform::sleep_ms(kPauseMs);
  std::uint8_t header[8] = {};
  const bool read = read_header(t.usb, header);
  const bool same = read && header[2] == (t.checksum >> 8) && header[3] == (t.checksum & 0xFF);
  const std::string text =
      same
          ? format(" %d bytes sent and checksum %02X%02X verified", t.address, header[2], header[3])
          : format("Error: Checksum %02X%02X should be %04X ", header[2], header[3], t.checksum);
  set_status(text);
  log(text);
  release_usb(t);
  return same ? t.end : 0;
}

int finish(Transfer& t) {
  if (t.usb) {
    usb_close();
  } else {
    snd_data(zpx::cmd::kEnable);
  }
  if (t.zps) {
    state().serial_number_mode = false;
    set_status(" Serial number sent");
  } else {
    set_status(format(" %d bytes sent", t.address));
  }
  return t.end;
}

// Opens the answer capture for the new download mode; false (with the reason) when it cannot be.
bool open_capture(Transfer& t) {
  if (!state().bNewDownloadMode) return true;
  t.data_length = kPackedBlock;
  if (OpenKeyboard() == 0) return true;
  log("unable to install Keyhook");
  fail("unable to install Keyhook)");
  return false;
}

void set_lengths(Transfer& t) {
  if (t.zps) t.data_length = kSerialNumberBlock;
  if (t.usb) t.data_length = kUsbBlock;
  if (state().bNewDownloadMode) t.data_length = kPackedBlock;
}

// The block transfer of a checked file: the end address, or 0 with the reason in the status text.
int run_transfer(Transfer& t) {
  State& s = state();
  set_lengths(t);
  if (t.usb) zpx_clear_USB_impl();
  kill_wait_timer();
  if (!keyboard_found(t)) return 0;
  if (t.usb) usb_start(t);
  if (!open_capture(t)) return 0;
  if (t.zps && t.end > kSerialNumberLimit) {
    log("Error : Serial number file too long: EndAddress =", t.end);
    CloseKeyboard();
    fail("Error : Serial number file too long: EndAddress =");
    return 0;
  }
  while (t.address < t.end) {
    if (platform::stop_requested()) {
      stop_transfer(t);
      return 0;
    }
    if (!send_next_block(t)) return 0;
  }
  if (!t.zps && !update_checksum(t)) return 0;
  report_progress(100);
  close_capture();
  if (!t.zps && s.bNewDownloadMode) return verify_header(t);
  return finish(t);
}

}  // namespace

int load_keytable(const char* path, Keytable& out) {
  log("zpx_write");
  log(path ? path : "");
  FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    set_status("zpx file not found");
    return -7;
  }
  // Read once and sent from memory: the file that was checked is the file that is written.
  // Beyond the keyboard's memory only the size is counted.
  out.bytes.clear();
  out.size = 0;
  std::uint8_t buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0; out.size += n) {
    const std::size_t room = kMemorySize + 1 - std::min(out.bytes.size(), kMemorySize + 1);
    out.bytes.insert(out.bytes.end(), buf, buf + std::min(n, room));
  }
  const bool read_error = std::ferror(f) != 0;
  std::fclose(f);
  out.zps = state().serial_number_mode;
  std::string reason;
  if (read_error) {
    reason = "the file cannot be read";
  } else if (out.zps) {
    // A serial-number file has no header beyond the magic; its length is checked by the transfer.
    if (!zpx::has_magic(out.bytes)) reason = "not a serial-number file (no \"Zelk\" at the start)";
  } else {
    zpx::check_image(out.bytes, reason);
  }
  if (reason.empty()) return 0;
  log(reason);
  set_status("zpx fileformat invalid: " + reason);
  return -6;
}

int zpx_write(const Keytable& k, int refresh_end, std::uint8_t fill) {
  // Nothing of a serial-number file beyond the keyboard's memory is ever sent.
  const std::size_t data = std::min(k.bytes.size(), kMemorySize) - 4;
  std::vector<std::uint8_t> file(4 + data + 8, 0);
  std::copy_n(k.bytes.begin() + 4, data, file.begin() + 4);
  std::uint16_t checksum = 0;
  for (std::size_t i = 4; i < 4 + data; ++i)
    checksum = static_cast<std::uint16_t>(checksum + file[i]);

  const long size = static_cast<long>(std::min<std::size_t>(k.size, INT_MAX - kSerialNumberStart));
  Transfer t{file};
  t.checksum = checksum;
  t.zps = k.zps;
  t.usb = selected(zpx::kInterfaceUsb);
  t.address = k.zps ? kSerialNumberStart : 4;
  t.end = static_cast<int>(k.zps ? size + kSerialNumberStart : size);
  t.data_end = t.end;
  t.refresh_end = refresh_end;
  t.fill = fill;
  const int result = run_transfer(t);
  if (t.stopped) return kStopped;
  return result < size ? -5 : result;
}

}  // namespace zpxi
