// The encrypted channel of the library: one channel for the process, wired to the device object,
// the command lock, the settings file and the log.
#include "usb/crypt.h"

#include <mutex>

#include "usb/connection.h"
#include "usb/crypt_channel.h"
#include "usb/device.h"
#include "usb/settings.h"

namespace zpxusb::crypt {

namespace {

// Adapts the library's device, command lock, settings path, log and open counter to the interface
// the channel runs on.
class LibraryHost : public ChannelHost {
 public:
  bool device() override { return zpxusb::device() != nullptr; }
  bool initialised() override {
    CZelkHid* dev = zpxusb::device();
    return dev && dev->bInit;
  }
  // All bytes are sent under one lock, so no other command interleaves with them. Returns the
  // index of the first byte send_byte rejects, after calling send_enable, or -1 when every byte
  // went out; for example, a failure at index 2 becomes code 73 in Channel::challenge.
  int send_command(const std::vector<std::uint8_t>& bytes) override {
    std::lock_guard lock(command_mutex());
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      if (send_byte(bytes[k]) == 0) continue;
      send_enable();
      return static_cast<int>(k);
    }
    return -1;
  }
  std::string settings_path() override { return zpxusb::settings_path(); }
  // The text is passed as an argument to "%s", so any % it contains is printed as it is rather
  // than read as a directive.
  void log(const std::string& text) override { zpxusb::log("%s", text.c_str()); }
  int open_counter() override { return get_counter(); }
  void release_component() override {
    CZelkHid* dev = zpxusb::device();
    if (!dev) return;
    dev->ReleaseKeyhook();
    dev->bInit = false;
  }
  void clear_queues() override { clear_usb(); }
};

// Function-local statics are built on first use, with initialisation safe across threads. The host
// is declared first, so it is destroyed after the channel that refers to it.
Channel& channel() {
  static LibraryHost host;
  static Channel channel(host);
  return channel;
}

}  // namespace

void reset_state() { channel().reset_state(); }
int install() { return channel().install(); }
std::string serial_number() { return channel().serial_number(); }
bool authenticated() { return channel().authenticated(); }
void mark_not_authenticated() { channel().mark_not_authenticated(); }
void finish_authentication() { channel().finish_authentication(); }
void close_channel() { channel().close_channel(); }
std::uint8_t flags() { return channel().flags(); }
void wipe() { channel().wipe(); }
// Reads the settings file again on each call instead of asking the channel's state.
int channel_keys() {
  return static_cast<int>(zpxusb::channel_keys(load_settings(zpxusb::settings_path())));
}
void step() { channel().step(); }
std::uint32_t decrypt_key(std::uint32_t word) { return channel().decrypt_key(word); }
std::uint32_t decrypt_keylock(std::uint32_t word) { return channel().decrypt_keylock(word); }
void rekey_for_card() { channel().rekey_for_card(); }
void decrypt_track(char* text, std::size_t size) { channel().decrypt_track(text, size); }
void handle_message(const char* text, std::size_t size) { channel().handle_message(text, size); }
int start_keyboard_encryption() { return channel().start_keyboard_encryption(); }

}  // namespace zpxusb::crypt
