// libzpxkeyhook.so, the key-hook component the USB library binds: its entries for one process.
//
// Loading the component creates (or opens) the shared memories and events of the USB library and
// holds them while it stays loaded. InitKeyhook counts the process among the component's users and
// connects it to the keyboard: the one zpx-kbdsim --usb serves in this namespace when it runs,
// else the process's in-process virtual keyboard on USB. The Insert and Delete entries register
// the process for a kind of input; the keyboard's reports go into the shared memory for every
// registered process (vkbd/usb_host.h).
#include <cstdint>
#include <memory>
#include <mutex>

#include "vkbd/keyhook/remote.h"
#include "vkbd/usb_host.h"
#include "vkbd/usb_server.h"

#define ZPX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class Component {
 public:
  Component() : objects_(vkbd::UsbObjects::create()) {}
  // Unloaded while still initialised: the process no longer counts.
  ~Component() { release(); }

  bool init() {
    std::lock_guard lock(mutex_);
    if (initialised_) return true;
    if (!objects_ || !objects_->attach()) return false;
    remote_ = keyhook::RemoteKeyboard::connect(vkbd::usb_socket_path());
    if (!remote_) local_ = vkbd::UsbStation::local();
    if (!remote_ && !local_) {
      objects_->detach();
      return false;
    }
    initialised_ = true;
    for (int k = 0; k < 4; ++k)
      if (kept_ & 1u << k) objects_->set_registered(static_cast<vkbd::UsbKind>(k), true);
    return true;
  }

  void release() {
    std::lock_guard lock(mutex_);
    if (!initialised_) return;
    // The table forgets the process with its registrations; the component keeps them, so that a
    // re-initialisation (the library's Check_USB) finds the process registered as before.
    objects_->detach();
    remote_.reset();
    local_.reset();
    initialised_ = false;
  }

  // 0 when the keyboard took the bytes; 1 when it refused one or is not reached.
  std::uint8_t command(const std::uint8_t* bytes, std::int32_t count) {
    std::lock_guard lock(mutex_);
    if (!initialised_ || count < 0 || (!bytes && count > 0)) return 1;
    const auto n = static_cast<std::size_t>(count);
    const bool taken = remote_ ? remote_->command(bytes, n) : local_->command(bytes, n);
    return taken ? 0 : 1;
  }

  void set_registered(vkbd::UsbKind kind, bool on) {
    std::lock_guard lock(mutex_);
    if (!initialised_) return;
    objects_->set_registered(kind, on);
    const auto bit = static_cast<std::uint8_t>(1u << static_cast<int>(kind));
    kept_ = on ? kept_ | bit : kept_ & ~bit;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<vkbd::UsbObjects> objects_;
  bool initialised_ = false;
  std::uint8_t kept_ = 0;  // the process's registrations, one bit per kind
  std::unique_ptr<keyhook::RemoteKeyboard> remote_;
  std::shared_ptr<vkbd::UsbStation> local_;
};

Component g_component;

std::int32_t registration(vkbd::UsbKind kind, bool on) {
  try {
    g_component.set_registered(kind, on);
  } catch (...) {
  }
  return 1;
}

}  // namespace

ZPX_EXPORT std::int32_t InitKeyhook(void) {
  try {
    return g_component.init() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

ZPX_EXPORT std::int32_t ReleaseKeyhook(void) {
  try {
    g_component.release();
  } catch (...) {
  }
  return 1;
}

ZPX_EXPORT std::uint8_t zpx_command(const std::uint8_t* bytes, std::int32_t count) {
  try {
    return g_component.command(bytes, count);
  } catch (...) {
    return 1;
  }
}

ZPX_EXPORT std::int32_t InsertKeyboard(void) { return registration(vkbd::UsbKind::kKeys, true); }
ZPX_EXPORT std::int32_t DeleteKeyboard(void) { return registration(vkbd::UsbKind::kKeys, false); }
ZPX_EXPORT std::int32_t InsertMSR(void) { return registration(vkbd::UsbKind::kCards, true); }
ZPX_EXPORT std::int32_t DeleteMSR(void) { return registration(vkbd::UsbKind::kCards, false); }
ZPX_EXPORT std::int32_t InsertTCO(void) { return registration(vkbd::UsbKind::kTco, true); }
ZPX_EXPORT std::int32_t DeleteTCO(void) { return registration(vkbd::UsbKind::kTco, false); }
ZPX_EXPORT std::int32_t InsertKeylock(void) { return registration(vkbd::UsbKind::kKeylock, true); }
ZPX_EXPORT std::int32_t DeleteKeylock(void) { return registration(vkbd::UsbKind::kKeylock, false); }
