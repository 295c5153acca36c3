#include "vkbd/keys.h"

#include "compiler/chartables.h"

namespace vkbd {

namespace {

constexpr std::uint8_t kCtrl = 0x1D;
constexpr std::uint8_t kAlt = 0x38;  // with the E0h prefix: AltGr
constexpr std::uint8_t kCapsLock = 0x3A;
constexpr std::uint8_t kExtendedPrefix = 0xE0;
// The numeric keypad's digit keys 0-9.
constexpr std::uint8_t kPadDigits[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B,
                                         0x4C, 0x4D, 0x47, 0x48, 0x49};

// Shift codes of the character tables.
enum ShiftCode {
  kPlainKey = 1,
  kShift = 2,
  kControl = 3,
  kAltGr = 5,
  kSmallLetter = 6,
  kCapital = 7,
  kCapsLockOn = 9,
  kCapsLockShift = 10,
};

void release(std::vector<std::uint8_t>& out, std::uint8_t make) {
  out.push_back(static_cast<std::uint8_t>(make | kBreakBit));
}

// One key with the modifiers of its shift code held around it. Caps Lock is switched on for the
// key and off again, so the keyboard's lock state stays as it was.
void stroke(std::vector<std::uint8_t>& out, int shift_code, std::uint8_t make) {
  const bool caps = shift_code == kCapsLockOn || shift_code == kCapsLockShift;
  const bool shift = shift_code == kShift || shift_code == kCapital || shift_code == kCapsLockShift;
  if (caps) press_release(out, kCapsLock);
  if (shift) out.push_back(kLeftShift);
  if (shift_code == kControl) out.push_back(kCtrl);
  if (shift_code == kAltGr) out.insert(out.end(), {kExtendedPrefix, kAlt});
  press_release(out, make);
  if (shift_code == kAltGr) {
    out.push_back(kExtendedPrefix);
    release(out, kAlt);
  }
  if (shift_code == kControl) release(out, kCtrl);
  if (shift) release(out, kLeftShift);
  if (caps) press_release(out, kCapsLock);
}

// Alt held while the character's decimal code is typed on the numeric keypad.
void alt_keypad(std::vector<std::uint8_t>& out, std::uint8_t ch) {
  out.push_back(kAlt);
  for (int digit : {ch / 100, ch / 10 % 10, ch % 10}) press_release(out, kPadDigits[digit]);
  release(out, kAlt);
}

// US layout, scan codes 01h-39h: unshifted and shifted character of each key (0 = none).
constexpr char kPlain[] =
    "\0\x1b"
    "1234567890-=\b\t"
    "qwertyuiop[]\r\0"
    "asdfghjkl;'`\0\\"
    "zxcvbnm,./\0*\0 ";
constexpr char kShifted[] =
    "\0\x1b"
    "!@#$%^&*()_+\b\t"
    "QWERTYUIOP{}\r\0"
    "ASDFGHJKL:\"~\0|"
    "ZXCVBNM<>?\0*\0 ";
static_assert(sizeof(kPlain) == 0x3A + 1 && sizeof(kShifted) == 0x3A + 1);

}  // namespace

std::optional<UsKey> us_key(char c) {
  if (c == '\0') return std::nullopt;
  if (c == '\n') return UsKey{0x1C, false};
  for (std::uint8_t sc = 1; sc <= 0x39; ++sc) {
    if (kPlain[sc] == c) return UsKey{sc, false};
    if (kShifted[sc] == c) return UsKey{sc, true};
  }
  return std::nullopt;
}

std::vector<std::uint8_t> type_text(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (char c : text) {
    auto key = us_key(c);
    if (!key) continue;
    if (key->shift) out.push_back(kLeftShift);
    press_release(out, key->make);
    if (key->shift) out.push_back(static_cast<std::uint8_t>(kLeftShift | kBreakBit));
  }
  return out;
}

std::vector<std::uint8_t> type_text(std::string_view text, int language) {
  if (language < 0 || language > 7) language = 0;
  const auto& table = compiler::kCharTables[language];
  std::vector<std::uint8_t> out;
  for (char c : text) {
    const auto ch = static_cast<std::uint8_t>(c);
    if (ch == 0) continue;
    const std::uint16_t v = table[ch];
    if (v == 0) {
      alt_keypad(out, ch);
      continue;
    }
    if (const int dead = v >> 12) {
      const std::uint8_t* key = compiler::kDeadKeyTables[language][dead];
      if (key[0] || key[1]) stroke(out, key[0], key[1]);
    }
    stroke(out, (v >> 8) & 0x0F, static_cast<std::uint8_t>(v & 0xFF));
  }
  return out;
}

}  // namespace vkbd
