/*
 * Turns code-string text into code bytes by simulating a keyboard: Converter sends each byte
 * through track, which keeps the held modifiers, the lock states and the pending E0/E1 prefix in
 * three state bytes, so every later decision sees the keyboard as the bytes so far leave it. Each
 * character's table value gives a make code, a shift code that apply turns into modifier presses
 * and releases, and a dead-key index typed first. An opening brace pushes a snapshot of the state,
 * and its closing brace sends the strokes that bring the modifiers back to that snapshot. At the
 * end, run switches off any Caps Lock it switched on, restores every open snapshot and removes
 * cancelling Ctrl and Shift pairs. convert_pending picks character mode or scancode mode for each
 * piece of text and appends the result to the code string.
 */
#include "compiler/scancode.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "common/hex.h"
#include "compiler/chartables.h"
#include "compiler/keynames.h"

namespace compiler {

namespace {

// Modifier state bits.
constexpr std::uint8_t kRShift = 0x01, kLShift = 0x02, kCtrl = 0x04, kAlt = 0x08;
// The lock states live in mod_ next to the held modifiers, so a test of mod_ against zero also
// sees an active lock.
constexpr std::uint8_t kScrollOn = 0x10, kNumOn = 0x20, kCapsOn = 0x40;
// Extended state bits.
constexpr std::uint8_t kE0 = 0x01, kE1 = 0x02, kRCtrl = 0x04, kAltGr = 0x08;
// Held lock keys: a second make of Caps, Num or Scroll Lock without a break between them does not
// toggle the lock again.
constexpr std::uint8_t kScrollDown = 0x10, kNumDown = 0x20, kCapsDown = 0x40;
// Windows state bits.
constexpr std::uint8_t kLWin = 0x01, kRWin = 0x02, kExtShift = 0x04, kApp = 0x08;

// Make codes of the keypad keys, indexed by the digit they type; digit 1 is 4Fh and digit 0 is
// 52h.
constexpr std::uint8_t kPadDigits[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B,
                                         0x4C, 0x4D, 0x47, 0x48, 0x49};

// The order must match kModKeys and apply's order array: apply code 20+n presses and 30+n releases
// the n-th entry.
enum Mod { LShift, RShift, Ctrl, RCtrl, Alt, AltGr, LWin, RWin, ExtShift, App };

// Snapshot of the three state bytes, taken by push at the start of run and at each opening brace.
struct Saved {
  std::uint8_t mod, ext, win;
};

// The simulated keyboard while a text is turned into scancodes.
class Converter {
 public:
  // initial seeds only mod_, so it may carry lock bits or the K bit as well as modifiers; ext_ and
  // win_ start empty.
  Converter(const ConvertSettings& s, std::uint8_t initial, bool make_only)
      : s_(s), mod_(initial), make_only_(make_only) {
    out_.reserve(32);  // most code strings fit without growing
    stack_.reserve(4);
  }

  bool run(std::string_view text, std::vector<std::uint8_t>& result);

 private:
  // Output through the state tracker. The code string ends at its limit, and a zero byte would
  // end it on the keyboard, so neither gets through.
  void send(std::uint8_t b) {
    // The state follows every byte, including a zero or one past the limit that never reaches
    // out_.
    track(b);
    if (b != 0 && out_.size() < kMaxCodeString) out_.push_back(b);
  }
  void track(std::uint8_t b);

  bool held(Mod m) const {
    switch (m) {
      case LShift:
        return mod_ & kLShift;
      case RShift:
        return mod_ & kRShift;
      case Ctrl:
        return mod_ & kCtrl;
      case RCtrl:
        return ext_ & kRCtrl;
      case Alt:
        return mod_ & kAlt;
      case AltGr:
        return ext_ & kAltGr;
      case LWin:
        return win_ & kLWin;
      case RWin:
        return win_ & kRWin;
      case ExtShift:
        return win_ & kExtShift;
      case App:
        return win_ & kApp;
    }
    return false;
  }
  void stroke(Mod m, bool release);
  void press(Mod m);
  void release(Mod m);
  void caps_on();
  void caps_off();
  void apply(int code);
  void emit(std::uint8_t ch, bool with_release);
  void dead_key(int index);
  enum class Item { Done, Empty, Failed };
  Item item(std::string_view text, std::size_t& i, bool& first_item);
  bool layer_item(std::string_view text, std::size_t& i);
  void end_caps();
  void push() { stack_.push_back({mod_, ext_, win_}); }
  void pop_restore();
  void cleanup();
  std::uint16_t value(std::uint8_t ch) const { return character_value(s_, ch); }

  // Held by reference: the settings must outlive the Converter.
  const ConvertSettings& s_;
  std::uint8_t mod_ = 0, ext_ = 0, win_ = 0;
  // caps_switched_ is set when caps_on switched Caps Lock on for a character; raw_ when the text
  // starts with "{\", which turns off apply and the restore strokes; hex_ when a \x byte was sent,
  // which skips the clean-up.
  bool caps_switched_ = false, raw_ = false, hex_ = false;
  // Make-only: no modifiers are applied and only make codes are sent.
  bool make_only_;
  // One entry for the outermost level plus one for each open brace.
  std::vector<Saved> stack_;
  std::vector<std::uint8_t> out_;
};

// A prefix byte only sets its flag for the next key; E2h sets both E0 and E1.
void Converter::track(std::uint8_t b) {
  if (b == 0xE0) {
    ext_ |= kE0;
    return;
  }
  if (b == 0xE1) {
    ext_ |= kE1;
    return;
  }
  if (b == 0xE2) {
    ext_ |= kE0 | kE1;
    return;
  }
  const std::uint8_t c = b & 0x7F;
  const bool make = b < 0x80;
  // A break clears the held bit. A make toggles the lock only without Ctrl and only if the key is
  // not already held. In shift-lock mode Caps Lock only switches on, since it is released by a
  // Shift press.
  auto lock_key = [&](std::uint8_t down_bit, std::uint8_t on_bit) {
    if (!make) {
      ext_ &= static_cast<std::uint8_t>(~down_bit);
    } else if (!(mod_ & kCtrl) && !(ext_ & down_bit)) {
      ext_ |= down_bit;
      if (on_bit == kCapsOn && s_.shift_lock)
        mod_ |= kCapsOn;
      else
        mod_ ^= on_bit;
    }
  };
  auto lock = [&](std::uint8_t code) -> bool {
    switch (code) {
      case 0x46:
        lock_key(kScrollDown, kScrollOn);
        return true;
      case 0x45:
        lock_key(kNumDown, kNumOn);
        return true;
      case 0x3A:
        lock_key(kCapsDown, kCapsOn);
        return true;
    }
    return false;
  };
  // Unprefixed keys: the four plain modifiers, or a lock key. In shift-lock mode, pressing either
  // Shift ends the lock.
  if (!(ext_ & (kE0 | kE1))) {
    std::uint8_t bit = c == 0x36   ? kRShift
                       : c == 0x2A ? kLShift
                       : c == 0x1D ? kCtrl
                       : c == 0x38 ? kAlt
                                   : 0;
    if (bit) {
      if (make) {
        mod_ |= bit;
        if (s_.shift_lock && (bit == kRShift || bit == kLShift))
          mod_ &= static_cast<std::uint8_t>(~kCapsOn);
      } else {
        mod_ &= static_cast<std::uint8_t>(~bit);
      }
    } else {
      lock(c);
    }
  } else if (ext_ & kE1) {
    // Returning here skips the reset below, so E1 stays set for the byte that follows these
    // modifier codes.
    if (c == 0x38 || c == 0x1D || c == 0x2A || c == 0x36) return;  // the prefix stays pending
  } else {
    // E0 keys: the Windows keys, App, the extended Shift, right Ctrl and AltGr have their own
    // bits; any other code is checked as a lock key.
    auto set = [&](std::uint8_t& field, std::uint8_t bit) {
      if (make)
        field |= bit;
      else
        field &= static_cast<std::uint8_t>(~bit);
    };
    switch (c) {
      case 0x2A:
        set(win_, kExtShift);
        break;
      case 0x5B:
        set(win_, kLWin);
        break;
      case 0x5C:
        set(win_, kRWin);
        break;
      case 0x5D:
        set(win_, kApp);
        break;
      case 0x1D:
        set(ext_, kRCtrl);
        break;
      case 0x38:
        set(ext_, kAltGr);
        break;
      default:
        lock(c);
        break;
    }
  }
  // Both prefix flags last for one key only.
  ext_ &= static_cast<std::uint8_t>(~(kE0 | kE1));
}

// The key of each modifier, in the order of Mod: its make code and whether it is an extended key
// (sent behind E0h).
struct ModKey {
  std::uint8_t make;
  bool extended;
};
// Entries in Mod order, read by stroke through kModKeys[m].
constexpr ModKey kModKeys[] = {{0x2A, false}, {0x36, false}, {0x1D, false}, {0x1D, true},
                               {0x38, false}, {0x38, true},  {0x5B, true},  {0x5C, true},
                               {0x2A, true},  {0x5D, true}};

// Only sends the bytes; the state changes when send passes them through track.
void Converter::stroke(Mod m, bool release) {
  const ModKey& key = kModKeys[m];
  if (key.extended) send(0xE0);
  send(release ? static_cast<std::uint8_t>(key.make | 0x80) : key.make);
}

// A modifier that is already held is not pressed again, so repeated apply calls add nothing.
void Converter::press(Mod m) {
  if (held(m)) return;
  // In shift-lock mode with the lock on, Shift is not pressed again.
  if ((m == LShift || m == RShift) && s_.shift_lock && (mod_ & kCapsOn)) return;
  stroke(m, false);
}

void Converter::release(Mod m) {
  // The break is sent only if the modifier is held. In shift-lock mode a further make and break of
  // the same Shift follows, because track drops the lock on that make.
  if (held(m)) stroke(m, true);
  // In shift-lock mode a Shift stroke ends the lock.
  if ((m == LShift || m == RShift) && s_.shift_lock && (mod_ & kCapsOn)) {
    stroke(m, false);
    stroke(m, true);
  }
}

// Caps Lock is switched with a make and break. If the state says the key is already down, the
// break comes first, so the make that follows really toggles the lock.
void Converter::caps_on() {
  if (s_.shift_lock || (mod_ & kCapsOn)) return;
  caps_switched_ = true;
  if (ext_ & kCapsDown) {
    send(0xBA);
    send(0x3A);
  } else {
    send(0x3A);
    send(0xBA);
  }
}

// The same stroke as caps_on, sent only when the lock is on.
void Converter::caps_off() {
  if (s_.shift_lock || !(mod_ & kCapsOn)) return;
  caps_switched_ = false;
  if (ext_ & kCapsDown) {
    send(0xBA);
    send(0x3A);
  } else {
    send(0x3A);
    send(0xBA);
  }
}

// Shift codes 1-11 come from the character tables; 20-29 press and 30-39 release the modifier of
// that index in order; 40 is Shift with Ctrl, 41 Shift with AltGr, and 99 releases AltGr and both
// Shifts.
void Converter::apply(int code) {
  if (raw_) return;
  // Any code below 6 first switches off a Caps Lock that a Swiss capital switched on. On SF,
  // "\x90t\x82" gives 3A BA 27 A7 for the capital, then Shift for t under Caps Lock, then 3A BA AA
  // before the plain é.
  if (code < 6 && caps_switched_) {
    caps_off();
    caps_switched_ = false;
  }
  auto rel = [&](std::initializer_list<Mod> mods) {
    for (Mod m : mods) release(m);
  };
  const Mod order[] = {LShift, RShift, Ctrl, RCtrl, Alt, AltGr, LWin, RWin, ExtShift, App};
  switch (code) {
    case 1:
      rel({ExtShift, LWin, RWin, App, RShift, LShift, RCtrl, Ctrl, AltGr, Alt});
      break;
    case 2:
      rel({ExtShift, LWin, RWin, App, RCtrl, Ctrl, AltGr, Alt});
      press(LShift);
      break;
    case 3:
      rel({ExtShift, LWin, RWin, App, RShift, LShift, AltGr, Alt});
      press(Ctrl);
      break;
    case 4:
      rel({ExtShift, LWin, RWin, App, RShift, LShift, RCtrl, Ctrl, AltGr});
      press(Alt);
      break;
    case 5:
      rel({ExtShift, LWin, RWin, App, RShift, LShift, RCtrl, Ctrl, Alt});
      press(AltGr);
      break;
    // Code 6: with Caps Lock on, and without shift-lock, Shift is pressed so the letter comes out
    // small; code 7 does the reverse for capitals.
    case 6:
      rel({RCtrl, Ctrl, Alt, AltGr});
      if (s_.shift_lock)
        rel({RShift, LShift});
      else if (mod_ & kCapsOn)
        press(LShift);
      else
        rel({RShift, LShift});
      break;
    case 7:
      rel({RCtrl, Ctrl, Alt, AltGr});
      if (s_.shift_lock)
        press(LShift);
      else if (mod_ & kCapsOn)
        rel({RShift, LShift});
      else
        press(LShift);
      break;
    // Codes 8 and 11 choose Shift by the Num Lock state, in opposite ways.
    case 8:
      rel({RCtrl, Ctrl, Alt, AltGr});
      if (mod_ & kNumOn)
        rel({RShift, LShift});
      else
        press(LShift);
      break;
    case 9:
      rel({RShift, LShift, RCtrl, Ctrl, AltGr, Alt});
      caps_on();
      break;
    case 10:
      rel({RCtrl, Ctrl, AltGr, Alt});
      caps_on();
      press(LShift);
      break;
    case 11:
      rel({RCtrl, Ctrl, Alt, AltGr});
      if (mod_ & kNumOn)
        press(LShift);
      else
        rel({RShift, LShift});
      break;
    case 40:
      rel({ExtShift, LWin, RWin, App, RShift, LShift, AltGr, Alt});
      press(LShift);
      press(Ctrl);
      break;
    case 41:
      rel({ExtShift, LWin, RWin, App, RShift, LShift, RCtrl, Ctrl, Alt});
      press(LShift);
      press(AltGr);
      break;
    case 99:
      rel({AltGr, RShift, LShift});
      break;
    default:
      // Unknown codes outside 20-39 do nothing.
      if (code >= 20 && code <= 29)
        press(order[code - 20]);
      else if (code >= 30 && code <= 39)
        release(order[code - 30]);
      break;
  }
}

// A dead-key entry is a shift code followed by the keys to strike. A language entry is two bytes,
// and two zeros there mean no dead key; a custom entry may hold several keys.
void Converter::dead_key(int index) {
  if (index <= 0 || index > 7) return;
  std::vector<std::uint8_t> entry;
  if (s_.custom_table_used) {
    entry = s_.custom_deadkeys[static_cast<std::size_t>(index)];
  } else {
    const std::uint8_t* e = kDeadKeyTables[s_.language & 7][index];
    if (e[0] || e[1]) entry.assign(e, e + 2);
  }
  if (entry.empty()) return;
  if (!make_only_) apply(entry[0]);
  for (std::size_t i = 1; i < entry.size(); ++i) {
    send(entry[i]);
    send(static_cast<std::uint8_t>(entry[i] + 0x80));
  }
}

void Converter::emit(std::uint8_t ch, bool with_release) {
  const std::uint16_t v = value(ch);
  // Example: '{' has value 0 on IT, so the output is Alt, then 1, 2 and 3 on the keypad (38 4F CF
  // 50 D0 51 D1 B8), with other modifiers released first.
  if (v == 0) {
    // No key types it: Alt and its decimal code on the numeric keypad.
    for (Mod m : {ExtShift, LWin, RWin, App, LShift, Ctrl, AltGr, Alt}) release(m);
    press(Alt);
    for (int d : {ch / 100, ch / 10 % 10, ch % 10}) {
      send(kPadDigits[d]);
      send(static_cast<std::uint8_t>(kPadDigits[d] | 0x80));
    }
    release(Alt);
    return;
  }
  // The value's low byte is the make code, bits 8-11 the shift code and bits 12-15 the dead-key
  // index. GR 0x2612 is dead key 2, shift code 6, key 12h.
  const int shift = (v >> 8) & 0x0F;
  const int dead = v >> 12;
  if (with_release) {
    dead_key(dead);
    // Shift codes above 10 map onto 40 and up: 11 becomes 40 (Shift and Ctrl).
    if (!make_only_) apply(shift <= 10 ? shift : shift + 29);
  } else if (!make_only_) {
    // Inside braces with modifiers held, only Shift (codes 2 and 7) and AltGr (code 5) are added;
    // held modifiers stay held.
    if (shift == 2 || shift == 7) {
      dead_key(dead);
      apply(20);
    } else if (shift == 5) {
      apply(25);
    }
  }
  const std::uint8_t make = static_cast<std::uint8_t>(v & 0xFF);
  send(make);
  if (!make_only_) send(static_cast<std::uint8_t>(make | 0x80));
}

// For every modifier whose bit differs from the snapshot, a make is sent if it was held and a
// break if it was not; lock bits are not restored. In make-only or raw text the snapshot is only
// dropped.
void Converter::pop_restore() {
  if (stack_.empty()) return;
  const Saved want = stack_.back();
  const bool changed = mod_ != want.mod || ext_ != want.ext || win_ != want.win;
  if (changed && !make_only_ && !raw_) {
    struct Bit {
      std::uint8_t Saved::*field;
      std::uint8_t bit;
      bool e0;
      std::uint8_t make;
    };
    static const Bit bits[] = {
        {&Saved::mod, kRShift, false, 0x36}, {&Saved::mod, kLShift, false, 0x2A},
        {&Saved::mod, kCtrl, false, 0x1D},   {&Saved::mod, kAlt, false, 0x38},
        {&Saved::ext, kRCtrl, true, 0x1D},   {&Saved::ext, kAltGr, true, 0x38},
        {&Saved::win, kLWin, true, 0x5B},    {&Saved::win, kRWin, true, 0x5C},
        {&Saved::win, kApp, true, 0x5D},     {&Saved::win, kExtShift, true, 0x2A}};
    for (const Bit& b : bits) {
      // Rebuilt each pass because every send has already changed the state through track.
      Saved now{mod_, ext_, win_};
      const bool is = now.*(b.field) & b.bit;
      const bool was = want.*(b.field) & b.bit;
      if (is == was) continue;
      if (b.e0) send(0xE0);
      send(was ? b.make : static_cast<std::uint8_t>(b.make | 0x80));
    }
  }
  stack_.pop_back();
}

// Make and break codes of left Ctrl, left Shift and right Shift.
bool in_cleanup_set(std::uint8_t b) {
  return b == 0x1D || b == 0x2A || b == 0x36 || b == 0x9D || b == 0xAA || b == 0xB6;
}

// Removes Ctrl and Shift strokes that cancel out: a release directly followed by the press of
// the same key, or a press directly followed by its release, within one run of such codes.
void Converter::cleanup() {
  static const std::uint8_t pairs[3][2] = {{0x1D, 0x9D}, {0x2A, 0xAA}, {0x36, 0xB6}};
  std::size_t i = 0;
  while (i < out_.size()) {
    if (!in_cleanup_set(out_[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    // A byte right after E0h is part of an extended key, such as E0 1D for right Ctrl, and is left
    // out of the run.
    if (start > 0 && out_[start - 1] == 0xE0) ++start;  // the byte after a prefix belongs to it
    std::size_t end = start;
    while (end < out_.size() && in_cleanup_set(out_[end])) ++end;
    // Only the first two bytes of the run are compared. When they form a pair in either order, the
    // first occurrence of each byte in the run is erased: a run AA 2A disappears.
    for (const auto& p : pairs) {
      if (end - start < 2) break;
      const std::uint8_t a = out_[start], b = out_[start + 1];
      if (!((a == p[0] && b == p[1]) || (a == p[1] && b == p[0]))) continue;
      // In shift-lock mode a Shift stroke of its own ends the lock: it is not redundant.
      if (s_.shift_lock && a == p[0] && p[0] != 0x1D) continue;
      for (std::uint8_t target : {p[0], p[1]}) {
        for (std::size_t k = start; k < end; ++k) {
          if (out_[k] == target) {
            out_.erase(out_.begin() + static_cast<std::ptrdiff_t>(k));
            --end;
            break;
          }
        }
      }
    }
    // The max keeps the scan moving when the erasing has emptied the run.
    i = std::max(end, i + 1);
  }
}

// Caps Lock that a Swiss capital switched on for itself is switched off before the text ends;
// left on, it would change everything typed after the key.
void Converter::end_caps() {
  if (caps_switched_ && !raw_) caps_off();
  caps_switched_ = false;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// word must be uppercase; the text is compared case-insensitively.
bool starts_with_upper(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (std::toupper(static_cast<unsigned char>(text[k])) != word[k]) return false;
  return true;
}

// A name in braces is at most this long; nothing beyond it is looked at.
constexpr std::size_t kMaxItem = 19;

}  // namespace

// LAYER n or EASYLAYER n (one blank allowed before the number): switch to layer n, 0-127.
bool Converter::layer_item(std::string_view text, std::size_t& i) {
  // The name is read within kMaxItem characters, and EASYLAYER is tried before LAYER. Digits stop
  // once the number passes 127, and the item fails with no digit, with more than 127, or with a
  // digit left over. "LAYER 12" sends F9 0C; layer 0 is sent as 80h because send drops a zero.
  const std::string_view window = text.substr(i, kMaxItem);
  for (std::string_view word : {std::string_view("EASYLAYER"), std::string_view("LAYER")}) {
    if (!starts_with_upper(window, word)) continue;
    std::size_t k = word.size();
    if (k < window.size() && window[k] == ' ') ++k;
    const std::size_t first = k;
    int layer = 0;
    while (k < window.size() && is_digit(window[k]) && layer <= 127)
      layer = layer * 10 + (window[k++] - '0');
    if (k == first || layer > 127 || (k < window.size() && is_digit(window[k]))) return false;
    send(0xF9);
    send(layer == 0 ? 0x80 : static_cast<std::uint8_t>(layer));
    i += k;
    return true;
  }
  return false;
}

// One item inside braces: a character or a name of the key-name table.
Converter::Item Converter::item(std::string_view text, std::size_t& i, bool& first_item) {
  if (layer_item(text, i)) return Item::Done;
  const std::size_t n = text.size();
  std::size_t end = i;
  // An item ends at '}' or '+'.
  while (end < n && text[end] != '}' && text[end] != '+') {
    if (end - i == kMaxItem) return Item::Failed;  // longer than any name
    ++end;
  }
  if (end - i == 1) {
    // The key is released after the character only when mod_ is zero (no modifier, lock or K bit)
    // and ext_ is not just AltGr; otherwise only the make code is sent.
    emit(static_cast<std::uint8_t>(text[i]), mod_ == 0 && ext_ != kAltGr);
    first_item = false;
    i = end;
    return Item::Done;
  }
  std::string name;
  for (std::size_t k = i; k < end; ++k)
    name += static_cast<char>(std::toupper(static_cast<unsigned char>(text[k])));
  if ((mod_ & kCtrl) && name == "PAUSE") name = "BREAK";
  // Anything found outside the table and not an ALT item makes the text fail.
  int row = find_key_name(name);
  if (row == kRowEmpty) return Item::Empty;
  if (row >= 0) {
    const auto& rows = key_names();
    if (!make_only_ || row == kRowE0Shift) {
      const int mode = rows[static_cast<std::size_t>(row)].mode;
      // A table row at or after kRowNormal with mode 0 releases the modifiers only as the first
      // item of a group, so "{CTRL+HOME}" keeps Ctrl held.
      if (row >= kRowNormal && mode == 0) {
        if (first_item) apply(1);
      } else {
        apply(mode);
      }
    }
    // Make-only: a modifier named alone is its make code.
    if (make_only_ && row < 10 && end < n && text[end] == '}') row += 10;
    const auto& codes = rows[static_cast<std::size_t>(row)].codes;
    for (std::size_t k = 0; k < codes.size(); ++k) {
      const std::uint8_t b = codes[k];
      // In make-only mode a row keeps its make codes, a prefix of 0xE0 or above that is followed
      // by a make code, and a final byte of FBh or above.
      if (make_only_) {
        const bool make = b < 0x80;
        const bool prefix = b >= 0xE0 && k + 1 < codes.size() && codes[k + 1] < 0x80;
        const bool final_special = k + 1 == codes.size() && b >= 0xFB;
        if (!make && !prefix && !final_special) continue;
      }
      send(b);
    }
    first_item = false;
    i = end;
    return Item::Done;
  }
  // ALT and decimal digits: Alt held while the digits are typed on the numeric keypad.
  if (name.size() >= 4 && name.compare(0, 3, "ALT") == 0 &&
      std::all_of(name.begin() + 3, name.end(), is_digit)) {
    // Unlike emit, this does not release the other held modifiers. "{ALT65}" gives 38 4D CD 4C CC
    // B8.
    send(0x38);
    for (std::size_t k = 3; k < name.size(); ++k) {
      const std::uint8_t pad = kPadDigits[name[k] - '0'];
      send(pad);
      send(static_cast<std::uint8_t>(pad | 0x80));
    }
    send(0xB8);
    first_item = false;
    i = end;
    return Item::Done;
  }
  return Item::Failed;
}

bool Converter::run(std::string_view text, std::vector<std::uint8_t>& result) {
  // The flag holds for the whole text.
  raw_ = text.size() >= 2 && text[0] == '{' && text[1] == '\\';
  // The outermost snapshot keeps the initial state, so finish returns the modifiers to it.
  push();
  if (!text.empty() && text[0] == '{') apply(1);
  int depth = 0;
  bool first_item = true;
  // finish restores the snapshots of braces that are still open, then clean-up runs unless it was
  // skipped or a \x byte was sent. It always reports success.
  auto finish = [&](bool clean) {
    end_caps();
    while (!stack_.empty()) pop_restore();
    if (clean && !hex_) cleanup();
    result = std::move(out_);
    return true;
  };
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    // Outside braces '+' is typed; inside it separates items, and a '+' that begins a group's text
    // is passed over.
    if (c == '+') {
      ++i;
      if (depth == 0) {
        emit('+', true);
      } else if (i < n && text[i] == '+') {
        // "++" inside braces: the plus character itself, under the modifiers held.
        emit('+', false);
        ++i;
      }
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= n) {
        // A trailing backslash inside open braces ends the text successfully, without the
        // clean-up.
        if (depth > 0) return finish(false);
        emit('\\', true);
        ++i;
        continue;
      }
      const char d = text[i + 1];
      i += 2;
      // An escaped special is typed as itself. At top level any other escape types the backslash
      // and the character. Inside braces only \x is allowed, and any other escape makes the text
      // fail.
      if (d == '+' || d == '\\' || d == '{' || d == '}') {
        emit(static_cast<std::uint8_t>(d), true);
      } else if (depth == 0) {
        emit('\\', true);
        emit(static_cast<std::uint8_t>(d), true);
      } else if (d == 'X' || d == 'x') {
        // A raw byte in hexadecimal; the clean-up then leaves the string alone.
        hex_ = true;
        // Two hex digits give one byte. With only one hex digit, that digit is consumed and
        // nothing is sent. With none, nothing is sent.
        const int hi = i < n ? zpx::hex::value(text[i]) : -1;
        const int lo = i + 1 < n ? zpx::hex::value(text[i + 1]) : -1;
        if (hi >= 0 && lo >= 0) {
          send(static_cast<std::uint8_t>(hi * 16 + lo));
          i += 2;
        } else if (hi >= 0) {
          ++i;
        }
      } else {
        return false;
      }
      continue;
    }
    if (c == '{') {
      // A top-level group starts from released modifiers.
      if (depth == 0) apply(1);
      push();
      ++depth;
      ++i;
      continue;
    }
    if (c == '}') {
      ++i;
      // An unmatched closing brace is typed as a character.
      if (depth == 0) {
        emit('}', true);
      } else {
        pop_restore();
        --depth;
      }
      continue;
    }
    if (depth == 0) {
      emit(static_cast<std::uint8_t>(c), true);
      ++i;
      continue;
    }
    switch (item(text, i, first_item)) {
      case Item::Done:
        break;
      case Item::Failed:
        return false;
      case Item::Empty:
        // EMPTY: the definition sends nothing, whatever else the text holds.
        stack_.clear();
        result.clear();
        return true;
    }
  }
  return finish(true);
}
}  // namespace

std::uint16_t character_value(const ConvertSettings& s, std::uint8_t ch) {
  // A custom table replaces the language table for every character.
  if (s.custom_table_used) return s.custom_table[ch];
  return kCharTables[s.language & 7][ch];
}

bool convert_scancodes(const ConvertSettings& settings, std::string_view text,
                       std::uint8_t initial_modifiers, bool make_only,
                       std::vector<std::uint8_t>& out) {
  // out is written only when run succeeds.
  Converter c(settings, initial_modifiers, make_only);
  std::vector<std::uint8_t> result;
  if (!c.run(text, result)) return false;
  out = std::move(result);
  return true;
}

// Character mode keeps the text's own bytes, drops zeros and stops at kMaxCodeString. "{{" is a
// brace, {SHIFT+x} uppercases x, and {CTRL+x} keeps its low five bits ({CTRL+c} gives 03h). A
// backslash takes the next byte as is.
bool convert_characters(std::string_view text, std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> r;
  auto put = [&](std::uint8_t c) {
    if (c != 0 && r.size() < kMaxCodeString) r.push_back(c);
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '{') {
      if (i + 1 < text.size() && text[i + 1] == '{') {
        put('{');
        i += 2;
        continue;
      }
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '}' && text[end] != '+') ++end;
      std::string name;
      for (std::size_t k = i + 1; k < end; ++k)
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(text[k])));
      if (name == "SHIFT" || name == "CTRL") {
        if (end >= text.size() || text[end] != '+') return false;
        std::size_t close = text.find('}', end + 1);
        // Exactly one operand character must sit between the '+' and the closing brace.
        if (close == std::string_view::npos || close != end + 2) return false;
        const auto operand = static_cast<std::uint8_t>(text[end + 1]);
        put(name == "SHIFT" ? static_cast<std::uint8_t>(std::toupper(operand))
                            : static_cast<std::uint8_t>(operand & 0x1F));
        i = close + 1;
        continue;
      }
      static const std::pair<std::string_view, std::uint8_t> plain[] = {
          {"BACKSPACE", 0x08}, {"BS", 0x08},     {"ESC", 0x1B},   {"TAB", 0x09},
          {"HT", 0x09},        {"RETURN", 0x0D}, {"ENTER", 0x0D}, {"CR", 0x0D},
          {"LINEFEED", 0x0A},  {"LF", 0x0A},     {"DEL", 0x7F}};
      bool found = false;
      for (const auto& [n, ch] : plain) {
        if (n == name && end < text.size() && text[end] == '}') {
          put(ch);
          found = true;
          break;
        }
      }
      if (!found) return false;  // also an empty item "{}"
      i = end + 1;
      continue;
    }
    if (c == '\\' && i + 1 < text.size()) {
      put(static_cast<std::uint8_t>(text[i + 1]));
      i += 2;
      continue;
    }
    put(static_cast<std::uint8_t>(c));
    ++i;
  }
  out = std::move(r);
  return true;
}

ConvertStatus convert_pending(const ConvertSettings& settings, std::uint8_t value,
                              std::uint8_t mask, std::uint8_t& mode, std::string_view text,
                              std::vector<std::uint8_t>& out) {
  // Empty text leaves out and mode as they were.
  if (text.empty()) return ConvertStatus::Ok;
  // The condition bits except bit 0 are the initial modifier state. The K bit (80h) is no key,
  // but like a held modifier it makes a one-character item in braces keep the modifiers held.
  std::uint8_t initial = value & mask & 0xFE;
  // Only the first piece starts from the condition's modifiers, and none do when mode bit 7 is
  // set.
  if (!out.empty() || (mode & 0x80)) initial = 0;
  const std::uint8_t previous = mode;
  // With the character-mode option a text is first tried as characters, unless scancodes are
  // already in the string: the mode byte says what the whole string holds.
  if (settings.char_mode_option && !(mode & 0x40) && !(mode & 0x08) && out.empty()) mode |= 0x40;
  std::vector<std::uint8_t> bytes;
  bool converted = false;
  if (mode & 0x40) {
    converted = convert_characters(text, bytes);
    if (!converted) {
      // A failed character-mode attempt is an error only when the mode asked for character mode
      // itself, or when the option is off. Otherwise mode is restored and scancode mode is tried
      // instead.
      if (!settings.char_mode_option || (previous & 0x40)) return ConvertStatus::AsciiFailed;
      mode = previous;
    }
  }
  if (!converted && !convert_scancodes(settings, text, initial, (mode & 0x08) != 0, bytes))
    return ConvertStatus::ScancodeFailed;
  // The combined string must stay below kMaxCodeString. mode is restored so that a bit set for
  // this text does not remain.
  if (out.size() + bytes.size() >= kMaxCodeString) {
    mode = previous;
    return ConvertStatus::TooLong;
  }
  if (out.empty())
    out = std::move(bytes);
  else
    out.insert(out.end(), bytes.begin(), bytes.end());
  return ConvertStatus::Ok;
}

}  // namespace compiler
