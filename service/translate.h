// Scancode translation: the keystrokes between the markers of a data block back into the
// characters the keyboard typed.
//
// The keystrokes are set-1 scan codes (bit 7 marks a key release) that run through the library's
// own keyboard translation: the layout tables of the language (0 US, 1 GR, 2 FR, 3 UK, 4 SG, 5 SF,
// 6 IT, 7 SP), Shift, Caps Lock, Ctrl, Alt and AltGr, dead keys, Alt+keypad decimal entry and the
// codes of function and cursor keys. It never consults the system's keyboard layout. Characters
// are single bytes in the keyboard's own character set.
//
// Every keystroke goes through translate() and then finish():
//
//   std::uint8_t c = service::finish(state, service::translate(state, byte, language), language);
//   if (c != 0) deliver(c);
//
// deliver_keystroke() does exactly this. Both only look up tables and change the key state: no
// allocation, no system call, so they can run inside the keyboard hook.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace service {

inline constexpr std::uint8_t kNoDeadKey = 255;

// The translation's key state, one per process. Each item is a byte; any nonzero value counts as
// set. A default KeyState has every key up, the locks off and no dead key pending.
struct KeyState {
  std::uint8_t shift = 0;  // also kept by the hook
  std::uint8_t ctrl = 0;   // also kept by the hook
  std::uint8_t alt = 0;
  std::uint8_t altgr = 0;
  std::uint8_t caps_lock = 0;
  std::uint8_t num_lock = 0;
  std::uint8_t scroll_lock = 0;
  std::uint8_t caps_held = 0;
  std::uint8_t num_held = 0;
  std::uint8_t scroll_held = 0;
  std::uint8_t e0 = 0;  // E0h prefix seen
  std::uint8_t e1 = 0;  // E1h prefix seen
  std::uint8_t break_pending = 0;
  std::uint8_t alt_accumulator = 0;    // Alt+keypad decimal entry, modulo 256
  std::uint8_t dead_key = kNoDeadKey;  // pending dead-key slot 0 to 6, kNoDeadKey = none
};

// The system's key states as the window system reports them (platform::key_state): bit 15 the
// key is down, bit 0 the toggle of a lock key is on.
struct SystemKeyStates {
  std::uint16_t left_shift = 0;
  std::uint16_t left_control = 0;
  std::uint16_t alt = 0;
  std::uint16_t scroll_lock = 0;
  std::uint16_t num_lock = 0;
  std::uint16_t caps_lock = 0;
};

// What opening the hook does to the key state: Shift, Ctrl and Alt from the down bits of left
// Shift, left Ctrl and Alt, the three locks from their toggle bits; break pending, AltGr and both
// prefixes cleared. Everything else (held lock keys, the Alt accumulator, a pending dead key) is
// kept.
void open_key_state(KeyState& state, const SystemKeyStates& keys);

// One keystroke byte in `language` (0 to 7): the character, 0 for none. A language outside 0 to 7
// gives 0 and leaves the state alone.
std::uint8_t translate(KeyState& state, std::uint8_t byte, int language);

// The dead-key composition of a translated character: with a dead key pending, the accented
// character (or `c` itself when the accent does not combine with it), and the dead key is spent.
// A character 0 passes through and keeps the dead key pending.
std::uint8_t finish(KeyState& state, std::uint8_t c, int language);

// translate() then finish(): the character that one keystroke byte delivers, 0 for none.
std::uint8_t deliver_keystroke(KeyState& state, std::uint8_t byte, int language);

// The characters that a sequence of keystroke bytes delivers, in order (bytes giving 0 add none).
std::string deliver_keystrokes(KeyState& state, std::string_view bytes, int language);

}  // namespace service
