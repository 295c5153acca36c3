#include "platform/keyboard_link.h"

#include <mutex>

#include "platform/input_detail.h"
#include "platform/library.h"

namespace platform {

namespace {

std::mutex g_mutex;
std::shared_ptr<KeyboardLink> g_installed;
std::shared_ptr<KeyboardLink> g_default;

// The default link comes from the virtual keyboard's library, found like every other library.
// It stays loaded for good: the link it gives runs its code until the process ends.
std::shared_ptr<KeyboardLink> make_default_link() {
  using Entry = void (*)(std::shared_ptr<KeyboardLink>*);
  static Library* const vkbd = new Library(Library::load("zpxvkbd"));
  static const Entry entry = vkbd->bind<Entry>("vkbd_default_link");
  std::shared_ptr<KeyboardLink> link;
  if (entry) entry(&link);
  return link;
}

}  // namespace

void set_keyboard_link(std::shared_ptr<KeyboardLink> link) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_installed = std::move(link);
}

std::shared_ptr<KeyboardLink> keyboard_link() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_installed) return g_installed;
    if (g_default) return g_default;
  }
  // Created outside the lock: the virtual keyboard may type while it starts.
  auto created = make_default_link();
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_installed) return g_installed;
  if (!g_default) g_default = std::move(created);
  return g_default;
}

void keyboard_typed(std::uint8_t scancode) {
  if (detail::capture_typed(scancode)) return;
  detail::input_typed(scancode);
}

}  // namespace platform
