// The system's current key states that opening the hook starts the translation's key state from.
#pragma once

#include "platform/input.h"
#include "service/translate.h"

namespace service {

inline SystemKeyStates read_system_key_states() {
  namespace vk = platform::vk;
  SystemKeyStates keys;
  keys.left_shift = platform::key_state(vk::kLeftShift);
  keys.left_control = platform::key_state(vk::kLeftControl);
  keys.alt = platform::key_state(vk::kAlt);
  keys.scroll_lock = platform::key_state(vk::kScrollLock);
  keys.num_lock = platform::key_state(vk::kNumLock);
  keys.caps_lock = platform::key_state(vk::kCapsLock);
  return keys;
}

}  // namespace service
