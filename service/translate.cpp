// Scancode translation: the steps a keystroke byte runs through, first match decides.
#include "service/translate.h"

#include <optional>

#include "common/languages.h"
#include "service/translate_tables.h"

namespace service {

namespace {

namespace t = tables;

using zpx::kFR;
using zpx::kSF;
using zpx::kSG;
using zpx::kSP;

constexpr std::uint8_t kReleaseBit = 0x80;
constexpr std::uint8_t kInternationalKey = 0x56;  // served by index 00h of the layout tables

void clear_prefixes(KeyState& st) {
  st.e0 = 0;
  st.e1 = 0;
}

// FFh, FEh, FAh and the prefixes E0h, E1h; nothing for other bytes.
std::optional<std::uint8_t> special_byte(KeyState& st, std::uint8_t byte) {
  switch (byte) {
    case 0xFF:
      clear_prefixes(st);
      return 0x07;
    case 0xFE:
    case 0xFA:
      clear_prefixes(st);
      return 0;
    case 0xE0:
      st.e0 = 1;
      return 0;
    case 0xE1:
      st.e1 = 1;
      return 0;
    default:
      return std::nullopt;
  }
}

// A key after the E0h prefix: right Ctrl, AltGr, Ctrl+Break and the cursor block.
std::uint8_t extended_key(KeyState& st, std::uint8_t s, bool release) {
  clear_prefixes(st);
  switch (s) {
    case 0x2A:
    case 0x36:
      return 0;  // the shift the keyboard adds around cursor keys
    case 0x1D:
      st.ctrl = release ? 0 : 1;
      return 0;
    case 0x38:
      st.altgr = release ? 0 : 1;
      return 0;
    case 0x46:
      if (!release) st.break_pending = 1;
      return 0;
    default:
      break;
  }
  if (release || st.alt || st.ctrl) return 0;
  return t::kExtendedKeys[s];
}

// A key after the E1h prefix: only the press of 45h (Pause) gives a character.
std::uint8_t pause_key(KeyState& st, std::uint8_t s, bool release) {
  clear_prefixes(st);
  return !release && s == 0x45 ? 0xEC : 0;
}

// A press that matches one of the language's dead-key slots makes that slot pending.
bool dead_key(KeyState& st, std::uint8_t s, int language) {
  std::uint16_t key = s;
  if (st.shift) key += t::kDeadKeyShift;
  if (st.altgr) key |= t::kDeadKeyAltGr;
  for (int slot = 0; slot < t::kDeadKeySlots; ++slot) {
    if (t::kDeadKeys[language][slot] == key) {
      st.dead_key = static_cast<std::uint8_t>(slot);
      return true;
    }
  }
  return false;
}

// A lock key: its press toggles the lock unless Ctrl is pressed.
void lock_key(const KeyState& st, std::uint8_t& lock, std::uint8_t& held, bool release) {
  if (release) {
    held = 0;
  } else if (!st.ctrl) {
    held = 1;
    lock = lock ? 0 : 1;
  }
}

// Shift, Ctrl, Alt, the lock keys and SysRq; nothing for other keys.
std::optional<std::uint8_t> state_key(KeyState& st, std::uint8_t s, bool release) {
  const std::uint8_t down = release ? 0 : 1;
  switch (s) {
    case 0x3A:
      lock_key(st, st.caps_lock, st.caps_held, release);
      return 0;
    case 0x45:
      lock_key(st, st.num_lock, st.num_held, release);
      return 0;
    case 0x46:
      lock_key(st, st.scroll_lock, st.scroll_held, release);
      return 0;
    case 0x1D:
      st.ctrl = down;
      return 0;
    case 0x2A:
    case 0x36:
      st.shift = down;
      return 0;
    case 0x38:
      // The release of Alt hands over what the keypad digits entered meanwhile.
      st.alt = down;
      if (release) return st.alt_accumulator;
      st.alt_accumulator = 0;
      return 0;
    case 0x54:
      return 0;
    default:
      return std::nullopt;
  }
}

// The decimal digit of a keypad key (47h to 52h without 4Ah and 4Eh), -1 for other keys.
int keypad_digit(std::uint8_t s) {
  constexpr std::int8_t kDigits[] = {7, 8, 9, -1, 4, 5, 6, -1, 1, 2, 3, 0};  // from 47h
  const int i = s - 0x47;
  return i >= 0 && i < static_cast<int>(sizeof kDigits) ? kDigits[i] : -1;
}

// A key while Alt (or AltGr in a language without AltGr keys) is pressed: keypad digits build
// the decimal entry, other keys give the plain character with bit 7 set.
std::uint8_t alt_key(KeyState& st, std::uint8_t s, int language) {
  if (st.ctrl || s == 0x39) return 0;
  const int digit = keypad_digit(s);
  if (digit >= 0) {
    st.alt_accumulator = static_cast<std::uint8_t>(st.alt_accumulator * 10 + digit);
    return 0;
  }
  st.alt_accumulator = 0;
  if (s >= t::kLayoutSize) return 0;
  return t::kLayouts[language].plain[s] | 0x80;
}

// Ctrl with the keys of the French layout up to 1Ch that differ from the general rule.
std::optional<std::uint8_t> french_ctrl_key(std::uint8_t s) {
  struct Row {
    std::uint8_t scan, character;
  };
  constexpr Row kRows[] = {
      {0x07, 0x1E}, {0x09, 0x1C}, {0x0D, 0x1F}, {0x0E, 0x7F}, {0x1A, 0x1B}, {0x1B, 0x1D},
      {0x1C, 0x0A}, {0x02, 0x00}, {0x03, 0x00}, {0x04, 0x00}, {0x05, 0x00}, {0x06, 0x00},
      {0x08, 0x00}, {0x0A, 0x00}, {0x0B, 0x00}, {0x0C, 0x00},
  };
  for (const Row& row : kRows) {
    if (row.scan == s) return row.character;
  }
  return std::nullopt;
}

// A key while Ctrl is pressed: the control character of its plain character.
std::uint8_t ctrl_key(std::uint8_t s, int language) {
  if (language == kFR && s <= 0x1C) {
    if (auto c = french_ctrl_key(s)) return *c;
  }
  if (s >= t::kLayoutSize) return 0;
  const std::uint8_t c = t::kLayouts[language].plain[s];
  switch (c) {
    case 0x08:
      return 0x7F;
    case 0x0D:
      return 0x0A;
    case 0x2D:
      return 0x1F;
    case 0x36:
      return 0x1E;
    case 0x32:
      return 0;
    default:
      return c >= 0x40 ? c & 0x1F : 0;
  }
}

// The function-key table's character for 3Bh to 58h.
std::uint8_t function_key(std::uint8_t s, bool shift) {
  const std::uint8_t* table = shift ? t::kFunctionShift : t::kFunctionPlain;
  return table[s - t::kFirstFunctionKey];
}

// The Swiss layouts swap some characters of their umlaut keys under Caps Lock.
std::optional<std::uint8_t> swiss_caps_key(std::uint8_t s, bool shift, int language) {
  const bool umlaut_row = s == 0x27 || s == 0x28;
  if (language == kSG) {
    if (s == 0x1A) return shift ? 0x2B : 0x5F;
    if (umlaut_row) return shift ? 0x2B : 0x2D;
  } else if (language == kSF) {
    if (s == 0x1A) return shift ? 0x5F : 0x2B;
    if (umlaut_row) return shift ? 0x2D : 0x2B;
  }
  return std::nullopt;
}

// A key (up to 58h) with Caps Lock on: Shift undoes Caps Lock where the caps table differs from
// the plain one, and shifts where it does not.
std::uint8_t caps_key(const KeyState& st, std::uint8_t s, int language) {
  const bool shift = st.shift != 0;
  if (auto c = swiss_caps_key(s, shift, language)) return *c;
  const t::Layout& layout = t::kLayouts[language];
  if (s < t::kLayoutSize) {
    if (layout.caps[s] != layout.plain[s]) return shift ? layout.plain[s] : layout.caps[s];
    return shift ? layout.shift[s] : layout.caps[s];
  }
  if (s == kInternationalKey) return shift ? layout.shift[0] : layout.caps[0];
  return function_key(s, false);
}

// A key (up to 58h) without Ctrl, Alt and Caps Lock.
std::uint8_t plain_key(const KeyState& st, std::uint8_t s, int language) {
  const bool shift = st.shift != 0;
  const t::Layout& layout = t::kLayouts[language];
  const std::uint8_t* table = shift ? layout.shift : layout.plain;
  if (s < t::kLayoutSize) return table[s];
  if (s == kInternationalKey) return table[0];
  return function_key(s, shift);
}

// A key press that is neither a prefix, a dead key nor a state key.
std::uint8_t character_key(KeyState& st, std::uint8_t s, int language) {
  if (st.break_pending) {
    if (s != 0x45) st.break_pending = 0;
    return 0;
  }
  const bool has_altgr = t::kHasAltGr[language];
  if (st.altgr && has_altgr) return t::kAltGrKeys[language][s];
  if (st.alt || st.altgr) return alt_key(st, s, language);
  if (st.ctrl) return ctrl_key(s, language);
  if (s > t::kLastFunctionKey) return 0;
  if (st.caps_lock) return caps_key(st, s, language);
  return plain_key(st, s, language);
}

}  // namespace

void open_key_state(KeyState& state, const SystemKeyStates& keys) {
  auto down = [](std::uint16_t key) -> std::uint8_t { return (key & 0x8000) ? 1 : 0; };
  auto toggled = [](std::uint16_t key) -> std::uint8_t { return key & 1; };
  state.shift = down(keys.left_shift);
  state.ctrl = down(keys.left_control);
  state.alt = down(keys.alt);
  state.scroll_lock = toggled(keys.scroll_lock);
  state.num_lock = toggled(keys.num_lock);
  state.caps_lock = toggled(keys.caps_lock);
  state.break_pending = 0;
  state.altgr = 0;
  state.e0 = 0;
  state.e1 = 0;
}

std::uint8_t translate(KeyState& state, std::uint8_t byte, int language) {
  if (language < 0 || language >= t::kLanguageCount) return 0;
  if (auto c = special_byte(state, byte)) return *c;
  const std::uint8_t s = byte & ~kReleaseBit;
  const bool release = (byte & kReleaseBit) != 0;
  if (state.e0) return extended_key(state, s, release);
  if (state.e1) return pause_key(state, s, release);
  if (!release && dead_key(state, s, language)) return 0;
  if (auto c = state_key(state, s, release)) return *c;
  if (release) return 0;
  return character_key(state, s, language);
}

std::uint8_t finish(KeyState& state, std::uint8_t c, int language) {
  if (state.dead_key == kNoDeadKey || c == 0) return c;
  const std::uint8_t slot = state.dead_key;
  state.dead_key = kNoDeadKey;
  if (slot >= t::kDeadKeySlots) return c;  // not a slot the translation sets
  const t::Composition& accent = t::kCompositions[slot];
  for (int i = 0; i < accent.count; ++i) {
    if (accent.base[i] != c) continue;
    const std::uint8_t composed = accent.composed[i];
    return language == kSP && composed == 0x27 ? 0xAC : composed;
  }
  return c;
}

std::uint8_t deliver_keystroke(KeyState& state, std::uint8_t byte, int language) {
  return finish(state, translate(state, byte, language), language);
}

std::string deliver_keystrokes(KeyState& state, std::string_view bytes, int language) {
  std::string out;
  for (char b : bytes) {
    const std::uint8_t c = deliver_keystroke(state, static_cast<std::uint8_t>(b), language);
    if (c != 0) out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace service
