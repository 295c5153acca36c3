// The host side of the virtual keyboard on USB, as the key-hook component and zpx-kbdsim --usb
// share it: the two shared memories and ten named events of the component, the table of the
// processes that use it, and a USB keyboard whose reports are written into the shared memory with
// the hand-shake the USB library expects.
//
// "PrivateSharedMemory" holds, besides the process counter at 324 that the USB library reads:
//
//   328, 332, 336, 340  processes registered for keys, cards, TCO texts and the keylock
//   384 ...             64 slots of two words: process id (0: free) and its registrations, one
//                       bit per kind (bit 0 keys ... bit 3 keylock)
//
// The slots are the truth; the counts are recounted from them under the memory's lock after every
// change. A process that ended without releasing the component is dropped from the table at the
// next change or count, so it does not hold notifications up for ever; a notification of a kind
// nobody is registered for any more is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/named.h"
#include "vkbd/api.h"
#include "vkbd/config.h"
#include "vkbd/keyboard.h"
#include "vkbd/usb_keyboard.h"

namespace vkbd {

// The kinds of input a process registers for.
enum class UsbKind : std::uint8_t { kKeys = 0, kCards = 1, kTco = 2, kKeylock = 3 };

namespace usb_table {
inline constexpr std::size_t kRegistered = 328;  // + 4 * kind
inline constexpr std::size_t kSlots = 384;
inline constexpr std::size_t kSlotCount = 64;
}  // namespace usb_table

// The memories and events, created (or opened when they exist) and held while this object lives.
class ZPX_VKBD_API UsbObjects {
 public:
  // nullptr when an object cannot be had (or a memory exists smaller than its layout).
  static std::shared_ptr<UsbObjects> create(std::string* error = nullptr);

  void* opos() const { return opos_->data(); }
  platform::SharedMemory& priv() const { return *priv_; }
  // An event by its index in zpx::usb::kEventNames.
  platform::Event& event(std::size_t index) const { return *events_[index]; }

  // The calling process in the table: attach counts it (once), detach drops it with its
  // registrations. attach fails when the table is full.
  bool attach();
  void detach();
  void set_registered(UsbKind kind, bool on);
  // Processes registered for the kind now.
  std::uint32_t registered(UsbKind kind);

 private:
  UsbObjects() = default;
  template <class Change>
  ZPX_VKBD_INTERNAL bool change_table(Change change);
  ZPX_VKBD_INTERNAL void drop_unread(void* table);

  std::unique_ptr<platform::SharedMemory> opos_;
  std::unique_ptr<platform::SharedMemory> priv_;
  std::unique_ptr<platform::Event> events_[10];
};

class UsbNotifier;

// A USB keyboard whose reports reach the shared memory. Its typed scan codes go to `typed`.
// Calls are taken one at a time.
class ZPX_VKBD_API UsbStation {
 public:
  using Typed = std::function<void(std::uint8_t)>;
  UsbStation(Config config, std::string state_path, std::shared_ptr<UsbObjects> objects,
             Typed typed);
  ~UsbStation();
  UsbStation(const UsbStation&) = delete;
  UsbStation& operator=(const UsbStation&) = delete;

  // The process's in-process USB keyboard (configured like Keyboard::from_environment, typing
  // into the process's input), made on first use; nullptr when the shared objects cannot be had.
  static std::shared_ptr<UsbStation> local();

  bool command(const std::uint8_t* bytes, std::size_t count);
  void press_key(std::uint8_t code, bool extended);
  void release_key(std::uint8_t code, bool extended);
  void swipe(const std::string& track1, const std::string& track2, const std::string& track3);
  void turn_keylock(std::int32_t position);
  void scan();
  void replug();
  // Messages of the encrypted channel (UsbKeyboard).
  void request_rekey(std::uint8_t index);
  void renew_box();
  void request_handshake();
  // The keyboard's half of the channel as a tester looks at it and spoils it (UsbChannel).
  std::uint8_t channel_selected();
  int channel_rekeys();
  void set_channel_faults(int wrong_answers, int short_answers, bool skip_card_rekey);
  // Waits until the answers of the commands so far have been reported.
  void wait_reported();
  // Waits (bounded) until every report so far has been handed over.
  void flush();

  Keyboard& keyboard() { return *keyboard_; }

 private:
  std::mutex mutex_;
  std::unique_ptr<UsbNotifier> notifier_;
  std::shared_ptr<Keyboard> keyboard_;
  std::unique_ptr<UsbKeyboard> usb_;
};

}  // namespace vkbd

// For programs in C (include/zpxvkbd.h): what a user does at the process's in-process USB
// keyboard. 0 when done, -1 without that keyboard (or a code outside 00h-FFh).
extern "C" ZPX_VKBD_API std::int32_t vkbd_usb_key(std::int32_t code, std::int32_t extended,
                                                  std::int32_t up);
extern "C" ZPX_VKBD_API std::int32_t vkbd_usb_card(const char* track1, const char* track2,
                                                   const char* track3);
extern "C" ZPX_VKBD_API std::int32_t vkbd_usb_keylock(std::int32_t position);
extern "C" ZPX_VKBD_API std::int32_t vkbd_usb_scan(void);
extern "C" ZPX_VKBD_API std::int32_t vkbd_usb_replug(void);
extern "C" ZPX_VKBD_API std::int32_t vkbd_usb_flush(void);
