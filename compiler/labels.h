// Key labels per language, for rendering code strings as text.
#pragma once

namespace compiler {

// Key labels per language (0 US ... 7 SP) and key index 0-55: variant 0 (unshifted), 1 (shifted),
// 2 (Caps Lock on), as code page 850 text; "{" is written "{{".
extern const char* const kKeyLabels[8][56][3];

// The character a key types with AltGr: key index and code page 850 text ("{" as it is).
struct AltGrLabel {
  int index;
  const char* text;
};
constexpr int kMaxAltGrLabels = 13;

// AltGr characters per language, in key index order; the list ends at an entry without text.
// These are the only characters the character tables type with AltGr.
extern const AltGrLabel kAltGrLabels[8][kMaxAltGrLabels + 1];

}  // namespace compiler
