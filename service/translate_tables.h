// Tables of the scancode translation: the layouts of the eight keyboard languages, the function,
// cursor and extended keys, the AltGr keys, the dead keys and their compositions.
#pragma once

#include <array>
#include <cstdint>

#include "common/languages.h"

namespace service::tables {

using zpx::kLanguageCount;  // tables in the order of the language indexes, US to SP

// Layout tables are indexed by scan code 01h to 3Ah; index 00h serves the additional key of
// international keyboards (scan code 56h). FFh marks modifier and dead keys.
inline constexpr int kLayoutSize = 0x3B;
struct Layout {
  std::uint8_t plain[kLayoutSize];
  std::uint8_t shift[kLayoutSize];
  std::uint8_t caps[kLayoutSize];
};
extern const Layout kLayouts[kLanguageCount];

// Function keys, keypad and F11/F12, indexed by scan code - 3Bh (3Bh to 58h).
inline constexpr int kFirstFunctionKey = 0x3B;
inline constexpr int kLastFunctionKey = 0x58;
inline constexpr int kFunctionKeyCount = kLastFunctionKey - kFirstFunctionKey + 1;
extern const std::uint8_t kFunctionPlain[kFunctionKeyCount];
extern const std::uint8_t kFunctionShift[kFunctionKeyCount];

// A character per scan code 00h to 7Fh (the code without its release bit); 0 = none.
using ScanMap = std::array<std::uint8_t, 0x80>;
using ScanMaps = std::array<ScanMap, kLanguageCount>;

// The keys after the E0h prefix.
extern const ScanMap kExtendedKeys;

// Per language: the keys while AltGr is pressed. kHasAltGr tells the languages that have an
// AltGr table at all (US has none).
extern const ScanMaps kAltGrKeys;
extern const std::array<bool, kLanguageCount> kHasAltGr;

// Seven dead-key slots per language: scan code, plus 100h when it needs Shift, or 800h when it
// needs AltGr; kNoDeadKeySlot marks an empty slot.
inline constexpr int kDeadKeySlots = 7;
inline constexpr std::uint16_t kNoDeadKeySlot = 0xFFFF;
inline constexpr std::uint16_t kDeadKeyShift = 0x100;
inline constexpr std::uint16_t kDeadKeyAltGr = 0x800;
extern const std::uint16_t kDeadKeys[kLanguageCount][kDeadKeySlots];

// The accent of each dead-key slot: base characters and, at the same positions, the composed ones.
inline constexpr int kMaxComposition = 10;
struct Composition {
  int count;
  std::uint8_t base[kMaxComposition];
  std::uint8_t composed[kMaxComposition];
};
extern const Composition kCompositions[kDeadKeySlots];

}  // namespace service::tables
