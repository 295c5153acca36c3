// The connection to the keyboard: Open_USB, Check_USB, Close_USB, Clear_USB, Get_Counter_USB.
#include "usb/connection.h"

#include <strings.h>

#include <cctype>

#include "common/commands.h"
#include "common/usb_layout.h"
#include "usb/commands.h"
#include "usb/crypt.h"
#include "usb/device.h"

namespace zpxusb {

namespace usb = zpx::usb;

namespace {

// Open_USB calls crypt::install up to this many times and stops at the first result of 0.
constexpr int kCryptAttempts = 3;
// The most read_version may write for the serial number; the buffer has one extra byte that stays
// zero, so the text is always terminated.
constexpr std::int32_t kSerialNumberBuffer = 50;

// Each hook that is set is called, in the order keyboard, MSR, keylock, TCO; unset hooks are
// skipped.
void register_reporting(CZelkHid& dev) {
  for (KeyhookFn fn : {dev.InsertKeyboard, dev.InsertMSR, dev.InsertKeylock, dev.InsertTCO})
    if (fn) fn();
}

void unregister_reporting(CZelkHid& dev) {
  for (KeyhookFn fn : {dev.DeleteKeyboard, dev.DeleteMSR, dev.DeleteTCO, dev.DeleteKeylock})
    if (fn) fn();
}

// The keyboard's serial number must be the configured one, when one is configured.
bool serial_number_matches() {
  // The configured number has its leading whitespace stripped; if nothing is left, any keyboard is
  // accepted.
  std::string wanted = crypt::serial_number();
  const std::size_t first = wanted.find_first_not_of(" \t\r\n\f\v");
  wanted = first == std::string::npos ? std::string() : wanted.substr(first);
  if (wanted.empty()) return true;
  char number[kSerialNumberBuffer + 1] = {};
  if (read_version(number, kSerialNumberBuffer, zpx::cmd::usb::kSerialNumberItem) != 0) {
    log("Crypt get SerialNumber failed ");
    return false;
  }
  // The comparison ignores case, so "ab12" matches "AB12".
  if (strcasecmp(number, wanted.c_str()) != 0) {
    log("SerialNumber does not match %s to %s", number, wanted.c_str());
    return false;
  }
  return true;
}

// An authenticated channel is only for a keyboard this one process uses.
bool finish_authentication(CZelkHid& dev) {
  if (!crypt::authenticated()) return true;
  // Any count other than exactly 1 refuses the channel, including 0, which get_counter returns
  // when the shared memory cannot be read.
  if (get_counter() != 1) {
    dev.ReleaseKeyhook();
    dev.bInit = false;
    // The connection is closed: its input thread has nothing to take.
    stop_read_thread(dev, platform::kWaitForever);
    log("Install_Crypt() failed: More than once opened");
    return false;
  }
  crypt::finish_authentication();
  log("Crypt Authentification passed");
  return true;
}

}  // namespace

// crypt::reset_state runs before the check for an open connection, so a second call that returns 0
// early still resets the re-handshake state. The read thread starts before install because install
// waits for an answer flag that only a channel message sets.
std::uint8_t open_usb() {
  crypt::reset_state();
  read_log_setting();
  log("open_USB ");
  CZelkHid* dev = device();
  if (!dev) return 1;
  if (dev->bInit) return 0;
  if (dev->InitKeyhook() == 0) {
    dev->ReleaseKeyhook();
    return 1;
  }
  dev->bInit = true;
  register_reporting(*dev);
  start_read_thread(*dev);
  int crypt_result = 1;
  for (int i = 0; i < kCryptAttempts && crypt_result != 0; ++i) crypt_result = crypt::install();
  if (crypt_result != 0) {
    log("Install_Crypt() failed");
    close_usb();
    return 1;
  }
  if (!serial_number_matches()) return 1;
  if (!finish_authentication(*dev)) return 1;
  // Input that arrived during the handshake is dropped before the caller reads anything.
  clear_usb();
  return 0;
}

// Holding the command lock keeps other commands off the device while the hook is released and
// installed again. Returns 0 when the hook is in place afterwards, else 1.
std::uint8_t check_usb() {
  log("Check_USB");
  CZelkHid* dev = device();
  if (!dev) return 1;
  std::lock_guard lock(command_mutex());
  if (dev->bInit) {
    // If the release fails, bInit stays true and nothing else changes.
    if (dev->ReleaseKeyhook() == 0) return 1;
    log("Release Keyhook");
    dev->bInit = false;
    if (dev->InitKeyhook() != 0) {
      dev->bInit = true;
      log("Check_USB TRUE");
      return 0;
    }
  } else if (dev->InitKeyhook() != 0) {
    dev->bInit = true;
    return 0;
  }
  dev->ReleaseKeyhook();
  return 1;
}

std::uint8_t close_usb() {
  log("Close_USB");
  CZelkHid* dev = device();
  if (!dev) return 1;
  crypt::close_channel();
  // The thread is stopped before the wipe, so it cannot decrypt with a box that is being
  // overwritten. The deselection above is sent while the hook is still held.
  stop_read_thread(*dev, platform::kWaitForever);
  // Nothing of the keys, the cipher state or the input stays in memory once the connection ends.
  crypt::wipe();
  dev->clear_queues();
  // The channel, thread and queues are already cleaned up even when this returns 1.
  if (!dev->bInit) return 1;
  unregister_reporting(*dev);
  dev->bInit = false;
  if (dev->ReleaseKeyhook() == 0) return 1;
  log("Release Keyhook ");
  log("Close_USB TRUE");
  return 0;
}

std::uint8_t clear_usb() {
  log("Clear_USB ");
  CZelkHid* dev = device();
  if (!dev) return 1;
  dev->clear_queues();
  log("Clear_USB OK ");
  return 0;
}

std::uint8_t get_counter() {
  log("Get_Counter_USB ");
  // The open counter lives in named shared memory. If the memory is missing or too small to hold a
  // word at kReturnCounter, 0 is returned.
  auto memory = platform::SharedMemory::create(usb::kPrivateMemoryName, usb::kPrivateMemorySize);
  if (!memory || !memory->data() || memory->size() < usb::kReturnCounter + 4) return 0;
  const std::uint32_t counter = usb::load_word(memory->data(), usb::kReturnCounter);
  log("Get_Counter_USB:  dwReturnCounter = %d ", static_cast<int>(counter));
  log("Get_Counter_USB close lpvPrivMem  ");
  // Only the low byte is returned, so a counter of 0x101 reads as 1.
  return static_cast<std::uint8_t>(counter & 0xFF);
}

}  // namespace zpxusb
