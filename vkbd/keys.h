// The keys the virtual keyboard presses on its own: the US layout for the version text, the
// layout of the keyboard's language for peripheral data, and the marker keys that frame
// peripheral data. The hexadecimal keys of block-read answers are those of common/frames.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vkbd/api.h"

namespace vkbd {

inline constexpr std::uint8_t kBreakBit = 0x80;  // set 1: a release is the make code | 80h
inline constexpr std::uint8_t kLeftShift = 0x2A;

// Marker keys that open and close a block of peripheral data.
enum class Marker : std::uint8_t {
  kTrack1 = 0x62,
  kTrack2 = 0x63,
  kTrack3 = 0x64,
  kBarcode = 0x65,
  kKeylock = 0x66,
  kFunctionCard = 0x67,
};

// A character typed on the US layout: make code and whether Shift is held.
struct UsKey {
  std::uint8_t make;
  bool shift;
};
std::optional<UsKey> us_key(char c);

// Scan codes that type a text on the US layout (press and release of each key, Shift around
// shifted characters). Characters the layout has no key for are left out.
std::vector<std::uint8_t> type_text(std::string_view text);

// Scan codes that type a text of the keyboard's character set (code page 850) on the layout of
// a language (0 US, 1 GR, 2 FR, 3 UK, 4 SG, 5 SF, 6 IT, 7 SP; others type on US), with the
// character tables the keytable compiler uses: each character's key with the modifiers of its
// shift code held around it (Shift, Ctrl, AltGr, Caps Lock switched on and off again), after its
// dead key when it needs one; a character no key types is typed as Alt and its three decimal
// digits on the numeric keypad. Zero bytes are left out.
std::vector<std::uint8_t> type_text(std::string_view text, int language);

// Press and release of one key.
inline void press_release(std::vector<std::uint8_t>& out, std::uint8_t make) {
  out.push_back(make);
  out.push_back(static_cast<std::uint8_t>(make | kBreakBit));
}

}  // namespace vkbd
