#include "vkbd/keys.h"

namespace vkbd {

namespace {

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

}  // namespace vkbd
