// A USB keyboard whose reports reach the key-hook component's shared memory, and the process's
// in-process one with its functions for programs in C.
#include <exception>

#include "platform/keyboard_link.h"
#include "vkbd/usb_host.h"
#include "vkbd/usb_notifier.h"

namespace vkbd {

// Builds the notifier first in the initializer list, because the keyboard and the USB keyboard
// built in the body both reach it, so it must exist before either of them.
UsbStation::UsbStation(Config config, std::string state_path, std::shared_ptr<UsbObjects> objects,
                       Typed typed)
    : notifier_(std::make_unique<UsbNotifier>(std::move(objects), std::move(typed))) {
  // The keyboard's typed callback holds this raw pointer, not ownership, so every scan code the
  // keyboard types goes to notifier->typed.
  UsbNotifier* notifier = notifier_.get();
  keyboard_ = std::make_shared<Keyboard>(std::move(config), std::move(state_path),
                                         [notifier](std::uint8_t b) { notifier->typed(b); });
  // Built last, from the shared keyboard and a reference to the notifier.
  usb_ = std::make_unique<UsbKeyboard>(keyboard_, *notifier_);
}

// Defined here, where the headers for the owned unique_ptr members are included.
UsbStation::~UsbStation() = default;

// Returns one station per process, made on the first call under a static mutex; every later call
// gets the same object.
std::shared_ptr<UsbStation> UsbStation::local() {
  static std::mutex mutex;
  static std::shared_ptr<UsbStation> station;
  std::lock_guard lock(mutex);
  if (station) return station;
  auto objects = UsbObjects::create();
  // When UsbObjects::create fails, null goes back and station stays empty, so the next call tries
  // again.
  if (!objects) return nullptr;
  Config config = Config::from_environment();
  std::string path = state_path(config);
  station = std::make_shared<UsbStation>(std::move(config), std::move(path), std::move(objects),
                                         [](std::uint8_t b) { platform::keyboard_typed(b); });
  return station;
}

// Each of these methods takes mutex_, so calls from different threads into usb_ and keyboard_ run
// one at a time.
bool UsbStation::command(const std::uint8_t* bytes, std::size_t count) {
  std::lock_guard lock(mutex_);
  return usb_->command(bytes, count);
}

void UsbStation::press_key(std::uint8_t code, bool extended) {
  std::lock_guard lock(mutex_);
  usb_->press_key(code, extended);
}

void UsbStation::release_key(std::uint8_t code, bool extended) {
  std::lock_guard lock(mutex_);
  usb_->release_key(code, extended);
}

void UsbStation::swipe(const std::string& track1, const std::string& track2,
                       const std::string& track3) {
  std::lock_guard lock(mutex_);
  usb_->swipe(track1, track2, track3);
}

void UsbStation::turn_keylock(std::int32_t position) {
  std::lock_guard lock(mutex_);
  usb_->turn_keylock(position);
}

void UsbStation::request_rekey(std::uint8_t index) {
  std::lock_guard lock(mutex_);
  usb_->request_rekey(index);
}

void UsbStation::renew_box() {
  std::lock_guard lock(mutex_);
  usb_->renew_box();
}

void UsbStation::request_handshake() {
  std::lock_guard lock(mutex_);
  usb_->request_handshake();
}

std::uint8_t UsbStation::channel_selected() {
  std::lock_guard lock(mutex_);
  return keyboard_->usb_channel().selected();
}

int UsbStation::channel_rekeys() {
  std::lock_guard lock(mutex_);
  return keyboard_->usb_channel().rekeys();
}

void UsbStation::set_channel_faults(int wrong_answers, int short_answers, bool skip_card_rekey) {
  std::lock_guard lock(mutex_);
  keyboard_->usb_channel().set_faults(wrong_answers, short_answers, skip_card_rekey);
}

void UsbStation::scan() {
  std::lock_guard lock(mutex_);
  usb_->scan();
}

void UsbStation::replug() {
  std::lock_guard lock(mutex_);
  usb_->replug();
}

// Takes no mutex_, so a caller waiting here does not hold up the other methods.
void UsbStation::wait_reported() { usb_->wait_reported(); }

// Also runs without mutex_ and goes straight to the notifier.
void UsbStation::flush() { notifier_->flush(); }

}  // namespace vkbd

namespace {

// Runs an action on the process's in-process USB keyboard: 0, or -1 without one.
template <class Action>
std::int32_t on_local(Action action) {
  // Every exception is caught and returned as -1, the same as having no station, so none reaches a
  // C caller.
  try {
    auto station = vkbd::UsbStation::local();
    if (!station) return -1;
    action(*station);
    return 0;
  } catch (...) {
    return -1;
  }
}

}  // namespace

std::int32_t vkbd_usb_key(std::int32_t code, std::int32_t extended, std::int32_t up) {
  // Rejects codes outside 0..255 before narrowing; 0x100 would otherwise wrap to 0.
  if (code < 0 || code > 0xFF) return -1;
  return on_local([&](vkbd::UsbStation& s) {
    const auto c = static_cast<std::uint8_t>(code);
    // A nonzero up releases the key and zero presses it; any nonzero extended counts as true.
    up ? s.release_key(c, extended != 0) : s.press_key(c, extended != 0);
  });
}

std::int32_t vkbd_usb_card(const char* track1, const char* track2, const char* track3) {
  return on_local([&](vkbd::UsbStation& s) {
    // Each null track is passed on as an empty string.
    s.swipe(track1 ? track1 : "", track2 ? track2 : "", track3 ? track3 : "");
  });
}

std::int32_t vkbd_usb_keylock(std::int32_t position) {
  // The position goes to the keyboard unchecked.
  return on_local([&](vkbd::UsbStation& s) { s.turn_keylock(position); });
}

std::int32_t vkbd_usb_scan(void) {
  return on_local([](vkbd::UsbStation& s) { s.scan(); });
}

std::int32_t vkbd_usb_replug(void) {
  return on_local([](vkbd::UsbStation& s) { s.replug(); });
}

std::int32_t vkbd_usb_flush(void) {
  return on_local([](vkbd::UsbStation& s) { s.flush(); });
}
