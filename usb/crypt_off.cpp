// The encrypted channel switched off: the keyboard sends everything in the clear, nothing is
// authenticated and nothing is decrypted.
#include "usb/crypt.h"
#include "usb/device.h"

namespace zpxusb::crypt {

void reset_state() {}

// Gives the same codes as Start_Keyboard_Encryption: 1 with no device object, 6 while it is not
// initialised, else 0. Nothing is sent to the keyboard.
int install() {
  CZelkHid* dev = device();
  if (!dev) return 1;
  if (!dev->bInit) return 6;
  return 0;
}

std::string serial_number() { return {}; }
bool authenticated() { return false; }
void mark_not_authenticated() {}
void finish_authentication() {}
void close_channel() {}
std::uint8_t flags() { return 0; }
void step() {}
// Keys and keylock positions arrive in clear, so both are passed on unchanged.
std::uint32_t decrypt_key(std::uint32_t word) { return word; }
std::uint32_t decrypt_keylock(std::uint32_t word) { return word; }
void rekey_for_card() {}
void decrypt_track(char*, std::size_t) {}
void handle_message(const char*, std::size_t) {}

int start_keyboard_encryption() {
  log("Start_Keyboard_Encryption");
  CZelkHid* dev = device();
  if (!dev) {
    log("pZelkHid == NULL ");
    return 1;
  }
  if (!dev->bInit) {
    log("pZelkHid->bInit == FALSE ");
    return 6;
  }
  static const char* const kFailures[] = {"(snddata_USB(0xEF) != 0 ) ", "(snddata_USB(0x49) != 0 )",
                                          "(snddata_USB(0x7F) != 0 )", "(snddata_USB(0x44) != 0 )"};
  // The four bytes go out under the command lock, so no other command's bytes get between them.
  std::lock_guard lock(command_mutex());
  const std::uint8_t code = send_sequence({0xEF, 0x49, 0x7F, 0x44});
  if (code == 0) return 0;
  // send_sequence gives 20 plus the failed position. A failure at 7Fh gives 22, so code - 20 picks
  // the third text.
  log("%s", kFailures[code - 20]);
  send_enable();
  return code;
}

}  // namespace zpxusb::crypt
