/*
 * Turns a byte string of scancodes into readable text such as "{Shift+a}". Make codes are below
 * 0x80, and break codes have 0x80 set; E0/E1 prefixes and a few special bytes also occur.
 * render_codes builds a Renderer whose render walks the bytes. token turns each byte into a piece
 * of text while tracking held modifiers, lock states, a pending dead key and an Alt-keypad number.
 * render splices the pieces into nested brace groups, drops redundant modifier groups and closes
 * any group still open at the end. Labels come from per-language tables, indexed by the key
 * positions that key_index and extended_index compute.
 */
#include "compiler/render.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/chartables.h"
#include "compiler/keynames.h"
#include "compiler/labels.h"

namespace compiler {

namespace {

// Modifier byte.
constexpr int kRShift = 0x01, kLShift = 0x02, kCtrl = 0x04, kAlt = 0x08, kScrollOn = 0x10,
              kNumOn = 0x20, kCapsOn = 0x40, kScrollDown = 0x80;
// Extended byte.
constexpr int kNumDown = 0x01, kCapsDown = 0x02, kAltGr = 0x10, kRCtrl = 0x20, kLWin = 0x40,
              kRWin = 0x80;
// Prefix byte.
constexpr int kApp = 0x01, kExtShift = 0x02, kE0 = 0x04, kE1 = 0x08, kAck = 0x20;

// Maps a plain make code to a key position, or 0 when it has none. Examples: 0x10 gives 17, 0x1E
// gives 31, 0x2C gives 46, and 0x3C, in the 0x3B..0x44 run, gives 113, which high_label shows as
// {F2}.
int key_index(int c) {
  if (c == 0x29) return 1;
  if (c >= 0x02 && c <= 0x0D) return c;
  if (c == 0x0E) return 15;
  if (c == 0x0F) return 16;
  if (c >= 0x10 && c <= 0x1B) return c + 1;
  if (c == 0x2B) return 29;
  if (c == 0x3A) return 30;
  if (c >= 0x1E && c <= 0x28) return c + 1;
  if (c == 0x1C) return 43;
  if (c == 0x2A) return 44;
  if (c == 0x56) return 45;
  if (c >= 0x2C && c <= 0x35) return c + 2;
  switch (c) {
    case 0x36:
      return 57;
    case 0x1D:
      return 58;
    case 0x38:
      return 60;
    case 0x39:
      return 61;
    case 0x01:
      return 110;
    case 0x57:
      return 122;
    case 0x58:
      return 123;
    case 0x45:
      return 90;
    case 0x46:
      return 125;
    case 0x37:
      return 100;
    case 0x4A:
      return 105;
    case 0x4E:
      return 106;
    case 0x47:
      return 91;
    case 0x48:
      return 96;
    case 0x49:
      return 101;
    case 0x4B:
      return 92;
    case 0x4C:
      return 97;
    case 0x4D:
      return 102;
    case 0x4F:
      return 93;
    case 0x50:
      return 98;
    case 0x51:
      return 103;
    case 0x52:
      return 99;
    case 0x53:
      return 104;
  }
  if (c >= 0x3B && c <= 0x44) return 112 + (c - 0x3B);
  return 0;
}

// Maps a code that followed an E0 byte to a key position, 0 if unknown. For example, 0x48 gives
// 83, which high_label shows as {Up}.
int extended_index(int c) {
  switch (c) {
    case 0x1C:
      return 108;
    case 0x1D:
      return 64;
    case 0x35:
      return 95;
    case 0x37:
      return 124;
    case 0x38:
      return 62;
    case 0x47:
      return 80;
    case 0x48:
      return 83;
    case 0x49:
      return 85;
    case 0x4B:
      return 79;
    case 0x4D:
      return 89;
    case 0x4F:
      return 81;
    case 0x50:
      return 84;
    case 0x51:
      return 86;
    case 0x52:
      return 75;
    case 0x53:
      return 76;
    case 0x5B:
      return 127;
    case 0x5C:
      return 128;
    case 0x5D:
      return 129;
  }
  return 0;
}

// Gives the language-independent labels of positions 56 and up. Positions 112..123 are built as
// {F1}..{F12}, and an unknown position gives an empty string.
std::string high_label(int index) {
  static const std::pair<int, const char*> labels[] = {
      {57, "{Rshift}"},  {58, "{Ctrl}"},    {60, "{Alt}"},    {61, " "},       {62, "{AltGr}"},
      {64, "{RCtrl}"},   {75, "{Ins}"},     {76, "{Del}"},    {79, "{Left}"},  {80, "{Home}"},
      {81, "{End}"},     {83, "{Up}"},      {84, "{Down}"},   {85, "{PgUp}"},  {86, "{PgDn}"},
      {89, "{Right}"},   {90, "{Numlock}"}, {91, "{N7}"},     {92, "{N4}"},    {93, "{N1}"},
      {95, "{Div}"},     {96, "{N8}"},      {97, "{N5}"},     {98, "{N2}"},    {99, "{N0}"},
      {100, "{Mul}"},    {101, "{N9}"},     {102, "{N6}"},    {103, "{N3}"},   {104, "{N.}"},
      {105, "{Minus}"},  {106, "{Plus}"},   {108, "{Enter}"}, {110, "{Esc}"},  {124, "{PrtSc}"},
      {125, "{Scroll}"}, {126, "{Pause}"},  {127, "{LWin}"},  {128, "{RWin}"}, {129, "{App}"}};
  if (index >= 112 && index <= 123) return "{F" + std::to_string(index - 111) + "}";
  for (const auto& [i, t] : labels)
    if (i == index) return t;
  return "";
}

// Dead keys per language: make code, 100h for Shift, 800h for AltGr; position = index - 1.
const std::vector<int>& dead_keys(int lang) {
  // The -1 entries can never equal a code; they only hold places so that later keys keep their
  // positions. lang & 7 keeps the index inside the eight tables.
  static const std::vector<int> tables[8] = {{},
                                             {0x10D, 0x0D, 0x29},
                                             {-1, -1, 0x1A, 0x11A},
                                             {},
                                             {0x10D, 0x80C, 0x0D, 0x1B, 0x80D},
                                             {0x10D, 0x80C, 0x0D, 0x1B, 0x80D},
                                             {},
                                             {0x1A, 0x28, 0x11A, 0x128}};
  return tables[lang & 7];
}

// Built once, on first use, from the key-name list. Each nine-character POSKEY name adds one code:
// its third code plus 0x80 when it has three codes, otherwise its second. The order of entries
// gives the numbers that token writes for POS keys.
const std::vector<int>& pos_codes() {
  static const std::vector<int> codes = [] {
    std::vector<int> r;
    for (const auto& k : key_names()) {
      if (k.name.substr(0, 6) != "POSKEY" || k.name.size() != 9) continue;
      r.push_back(k.codes.size() == 3 ? k.codes[2] + 0x80 : k.codes[1]);
    }
    return r;
  }();
  return codes;
}

class Renderer {
 public:
  Renderer(int language, bool shift_lock) : lang_(language & 7), shift_lock_(shift_lock) {}
  std::string render(const std::uint8_t* codes, std::size_t n, int flags);

 private:
  std::string token(std::uint8_t b, bool& alt_number);
  // Positions 56 and up use the fixed labels. The others use the language table, where token picks
  // variant 0 for plain, 1 for Shift and 2 for Caps without Shift. The space key shows as {Space}
  // for any variant but 0, or while Ctrl or Alt is held.
  std::string label(int index, int variant) const {
    if (index >= 56) {
      if (index == 61 && (variant != 0 || (mod_ & (kCtrl | kAlt)))) return "{Space}";
      return high_label(index);
    }
    return kKeyLabels[lang_][index][variant];
  }
  std::string label_of(int c, int variant) const { return label(key_index(c), variant); }
  // The composed character of a dead key and a key, as the character tables type it.
  std::string compose(int c, int variant);

  int lang_;
  bool shift_lock_;
  // Held keys and lock states, using the bit constants above. kExtShift and kApp live in prefix_
  // beside the E0/E1 flags, which are cleared after each prefixed key.
  int mod_ = 0, ext_ = 0, prefix_ = 0;
  // The Alt-keypad number, kept modulo 256, and its digits as text.
  int alt_number_ = 0;
  std::string alt_text_;
  // 0xFF means no dead key. 0..7 is a pending dead key's position in dead_keys; releasing its
  // Shift or AltGr and the keys after that raise it by 8, 16, 24 or 32. Only dead_ & 7 is used to
  // compose.
  int dead_ = 0xFF;
  // Set by the POS byte 0x68; the next code is then looked up in pos_codes.
  bool pos_ = false;

 public:
  bool composed_ = false;  // the last token is a character composed with a dead key
};

// Searches the language's character table for the entry with the dead key's index in bits 12 up, a
// shift number in bits 8..11 and the code below. Variant 0 tries shift 6 then 1; variant 1 tries 7
// then 2. Example: dead key position 2, code 0x12, variant 0 searches for 0x3612, then 0x3112.
// With no match the key's own label is returned; composed_ is set either way.
std::string Renderer::compose(int c, int variant) {
  composed_ = true;
  const int index = (dead_ & 7) + 1;
  const int shifts[2] = {variant == 1 ? 7 : 6, variant == 1 ? 2 : 1};
  for (int shift : shifts) {
    const int want = index << 12 | shift << 8 | c;
    for (int ch = 0x20; ch < 256; ++ch) {
      if (kCharTables[lang_][ch] == want) return std::string(1, static_cast<char>(ch));
    }
  }
  return label_of(c, variant);
}

std::string Renderer::token(std::uint8_t b, bool& alt_number) {
  alt_number = false;
  const int c = b & 0x7F;
  const bool make = b < 0x80;
  const bool shift = mod_ & (kLShift | kRShift);
  // Keys that follow a dead key.
  if (dead_ != 0xFF && dead_ >= 8 && dead_ <= 15) {
    dead_ += 8;
    return make ? compose(c, 0) : label_of(c, 0);
  }
  // A dead key whose AltGr was released: a left Shift make here moves the state to 40..47, so the
  // following key composes shifted. Any other byte composes unshifted.
  if (dead_ != 0xFF && dead_ >= 24 && dead_ <= 31) {
    const int old = dead_;
    dead_ += 8;
    if (b == 0x2A) {
      dead_ = old + 16;
      return "";
    }
    return make ? compose(c, 0) : label_of(c, 0);
  }
  if (dead_ != 0xFF && dead_ >= 40 && dead_ <= 47) {
    dead_ += 8;
    return make ? compose(c, 1) : label_of(c, 1);
  }
  // 0xAA is the release of left Shift, 0x2A with the break bit.
  if (b == 0xAA && dead_ != 0xFF && dead_ < 8) {
    dead_ += 8;
    return "";
  }
  // Special bytes stand alone, so a pending E0 or E1 does not carry over to the next code.
  auto special = [&](const char* t) {
    prefix_ &= ~(kE0 | kE1);
    return std::string(t);
  };
  switch (b) {
    case 0xFF:
      return special("{Beep}");
    case 0x62:
      return special("{POSMSR1}");
    case 0x63:
      return special("{POSMSR2}");
    case 0x64:
      return special("{POSMSR3}");
    case 0x65:
      return special("{POSBarcode}");
    case 0x66:
      return special("{POSKeylock}");
    case 0x67:
      return special("{POSFC}");
    case 0xFE:
      return special("{Delay}");
    case 0xFB:
      return special("{NO_DATA}");
    case 0xFC:
      return special("{FN_ON}");
    case 0xFD:
      return special("{FN_OFF}");
    case 0xFA:
      prefix_ |= kAck;
      return special("{ACK}");
    case 0x68:
      prefix_ &= ~(kE0 | kE1);
      pos_ = true;
      return "";
    case 0xE0:
      prefix_ |= kE0;
      return "";
    case 0xE1:
      prefix_ |= kE1;
      return "";
  }
  // The byte after 0x68 is numbered by its place in pos_codes, with 0x80 added when an E0 came
  // between; the first entry gives {POSKey001}. An unknown code ends POS mode and is rendered as
  // usual.
  if (pos_) {
    const int code = (prefix_ & kE0) ? c + 0x80 : c;
    const auto& codes = pos_codes();
    for (std::size_t i = 0; i < codes.size(); ++i) {
      if (codes[i] == code) {
        pos_ = false;
        prefix_ &= ~kE0;
        char buf[24];
        std::snprintf(buf, sizeof buf, "{POSKey%03d}", static_cast<int>(i + 1));
        return buf;
      }
    }
    pos_ = false;
  }
  if (prefix_ & kE0) {
    // For modifier keys under E0, a make opens the group only once, so typematic repeats give
    // nothing. A break closes the group only if it is open.
    auto hold = [&](int& field, int bit, const char* open) -> std::string {
      prefix_ &= ~kE0;
      if (make) {
        if (field & bit) return "";
        field |= bit;
        return open;
      }
      if (field & bit) {
        field &= ~bit;
        return "}";
      }
      return "";
    };
    switch (c) {
      case 0x46:
        prefix_ &= ~kE0;
        return make ? "{Break}" : "";
      case 0x1D:
        return hold(ext_, kRCtrl, "{RCtrl+");
      case 0x2A:
      case 0x36:
        return hold(prefix_, kExtShift, "{E0Shift+");
      case 0x38:
        // Releasing AltGr just after a dead key moves the dead-key state on instead of closing an
        // AltGr group.
        if (!make && dead_ != 0xFF && dead_ < 8) {
          dead_ += 24;
          return "";
        }
        return hold(ext_, kAltGr, "{AltGr+");
      case 0x5B:
        return hold(ext_, kLWin, "{LWIN+");
      case 0x5C:
        return hold(ext_, kRWin, "{RWIN+");
      case 0x5D:
        return hold(prefix_, kApp, "{APP+");
    }
    prefix_ &= ~kE0;
    if (!make) return "";
    const std::string l = high_label(extended_index(c));
    if (!l.empty()) return l;
    char buf[24];
    std::snprintf(buf, sizeof buf, "{\\xE0+\\x%02X}", b);
    return buf;
  }
  // Within an E1 sequence the modifier codes are swallowed, make and break alike. E1 1D 45 E1 9D
  // C5 gives {Pause} once: 1D and 9D are swallowed, and C5 is a break.
  if (prefix_ & kE1) {
    if (c == 0x2A || c == 0x36 || c == 0x1D || c == 0x38) return "";
    prefix_ &= ~kE1;
    if (c == 0x45) return make ? "{Pause}" : "";
    char buf[24];
    std::snprintf(buf, sizeof buf, "{\\xE1+\\x%02X}", b);
    return buf;
  }
  {
    // Dead keys are matched with the break bit stripped, so releasing a dead key matches again and
    // leaves the state as it was.
    const int code = c | (shift ? 0x100 : 0) | ((ext_ & kAltGr) ? 0x800 : 0);
    const auto& dk = dead_keys(lang_);
    for (std::size_t i = 0; i < dk.size(); ++i) {
      if (dk[i] == code) {
        dead_ = static_cast<int>(i);
        return "";
      }
    }
  }
  switch (c) {
    case 0x3A:
      // With Ctrl held, Caps does nothing. With shift lock, Caps only switches the lock on and a
      // Shift make switches it off; otherwise each make toggles it.
      if (make) {
        if (mod_ & kCtrl) return "";
        ext_ |= kCapsDown;
        if (shift_lock_) {
          mod_ |= kCapsOn;
          return "{MakeSHIFTLOCK}";
        }
        mod_ ^= kCapsOn;
        return "{MakeCAPS}";
      }
      ext_ &= ~kCapsDown;
      return shift_lock_ ? "{BreakSHIFTLOCK}" : "{BreakCAPS}";
    case 0x1D:
      if (make) {
        mod_ |= kCtrl;
        return "{Ctrl+";
      }
      mod_ &= ~kCtrl;
      return "}";
    case 0x2A:
    case 0x36: {
      const int bit = c == 0x2A ? kLShift : kRShift;
      if (make) {
        mod_ |= bit;
        if (shift_lock_) mod_ &= ~kCapsOn;
        return c == 0x2A ? "{Shift+" : "{RShift+";
      }
      mod_ &= ~bit;
      return "}";
    }
    case 0x38:
      // Alt starts a new keypad number, and its release returns the collected text. Alt, N6, N5,
      // release gives {Alt65} with alt_number set; a number of 0 gives just "}".
      if (make) {
        mod_ |= kAlt;
        alt_number_ = 0;
        alt_text_ = "{Alt";
        return "{Alt+";
      } else {
        mod_ &= ~kAlt;
        alt_text_ += "}";
        std::string t = alt_number_ != 0 ? alt_text_ : "}";
        alt_number_ = 0;
        alt_number = t != "}";
        return t;
      }
    case 0x45:
      if (make) {
        if (mod_ & kCtrl) return "";
        mod_ ^= kNumOn;
        ext_ |= kNumDown;
        return "{MakeNUM}";
      }
      ext_ &= ~kNumDown;
      return "{BreakNUM}";
    case 0x46:
      if (make) {
        if (mod_ & kCtrl) return "";
        mod_ ^= kScrollOn;
        mod_ |= kScrollDown;
        return "{MakeSCROLL}";
      }
      mod_ &= ~kScrollDown;
      return "{BreakSCROLL}";
    case 0x54:
      return make ? "{MakeSYS}" : "{BreakSYS}";
  }
  // Breaks of ordinary keys write nothing. Code 0x55 and codes above 0x58 have no position and are
  // written in hex.
  if (!make) return "";
  if (c == 0x55 || c > 0x58) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "{\\x%02X}", b);
    return buf;
  }
  const int index = key_index(c);
  if (ext_ & kAltGr) {
    for (const AltGrLabel* a = kAltGrLabels[lang_ & 7]; a->text; ++a) {
      if (a->index == index) return std::string(a->text) == "{" ? "\\{" : a->text;
    }
    return label(index, 0);
  }
  if (mod_ & kAlt) {
    // pad[d] is the keypad code of digit d. Any other key ends the number and restarts the text.
    static const int pad[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
    if (!(mod_ & kCtrl)) {
      for (int d = 0; d < 10; ++d) {
        if (pad[d] == c) {
          alt_number_ = (alt_number_ * 10 + d) & 0xFF;
          if (alt_text_.size() < 38) alt_text_ += static_cast<char>('0' + d);
          return "";
        }
      }
      alt_number_ = 0;
      alt_text_ = "{Alt";
      return label(index, 0);
    }
    // With Ctrl and Alt held, 0x53 shows as {Del}, not as its keypad label.
    if (c == 0x53) return "{Del}";
    return label(index, 0);
  }
  if (dead_ != 0xFF && dead_ < 8) {
    std::string r = compose(c, shift ? 1 : 0);
    dead_ = 0xFF;
    return r;
  }
  if (mod_ & kCapsOn) {
    // With Caps on, language 4 gives the sg_plain bytes unshifted and the sg_shift bytes shifted;
    // language 5 gives the reverse.
    if ((lang_ == 4 || lang_ == 5) && (c == 0x1A || c == 0x27 || c == 0x28)) {
      const int k = c == 0x1A ? 0 : c == 0x27 ? 1 : 2;
      static const char* sg_shift[] = {"\xD4", "\x90", "\xB7"};  // È É À
      static const char* sg_plain[] = {"\x9A", "\x99", "\x8E"};  // Ü Ö Ä
      const bool sg = lang_ == 4;
      return shift ? (sg ? sg_shift[k] : sg_plain[k]) : (sg ? sg_plain[k] : sg_shift[k]);
    }
    // Caps and Shift together give the plain label; Caps alone gives the third variant.
    return label(index, shift ? 0 : 2);
  }
  return label(index, shift ? 1 : 0);
}

// Net count of braces not preceded by a backslash: "{Ctrl+\{" has depth 1.
int depth_of(const std::string& t) {
  int d = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '{' && !(i > 0 && t[i - 1] == '\\'))
      ++d;
    else if (t[i] == '}' && !(i > 0 && t[i - 1] == '\\'))
      --d;
  }
  return d;
}

// The last group opened and not closed: its position, or npos.
std::size_t last_group(const std::string& t) {
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '{' && !(i > 0 && t[i - 1] == '\\'))
      open.push_back(i);
    else if (t[i] == '}' && !(i > 0 && t[i - 1] == '\\') && !open.empty())
      open.pop_back();
  }
  return open.empty() ? std::string::npos : open.back();
}

bool ends_with(const std::string& t, std::string_view s) {
  return t.size() >= s.size() && t.compare(t.size() - s.size(), s.size(), s) == 0;
}

// Removes the last open group if it is exactly the given opener at the end of... anywhere.
bool remove_last_group(std::string& t, std::string_view opener) {
  std::size_t g = last_group(t);
  if (g == std::string::npos || t.compare(g, opener.size(), opener) != 0) return false;
  t.erase(g, opener.size());
  return true;
}

// flags adds outer groups before the first code: 8 for Alt, 4 for Ctrl, 2 for Shift and 1 for
// RShift.
std::string Renderer::render(const std::uint8_t* codes, std::size_t n, int flags) {
  if (n == 0) return "{EMPTY}";
  std::string text;
  if (flags & 8) text += "{Alt+";
  if (flags & 4) text += "{Ctrl+";
  if (flags & 2) text += "{Shift+";
  if (flags & 1) text += "{RShift+";
  // Joins an item to the open group with one '+', or none when the text already ends in '+'.
  auto append_item = [&](const std::string& item) {
    if (text.empty() || text.back() != '+') text += '+';
    text += item;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = codes[i];
    bool alt_number = false;
    composed_ = false;
    std::string tok = token(b, alt_number);
    if (tok.empty()) continue;
    if (composed_) {
      // The dead key's own modifier group goes: the character brings its dead key with it.
      if (ends_with(text, "{Shift+"))
        text.erase(text.size() - 7);
      else if (ends_with(text, "{AltGr+"))
        text.erase(text.size() - 7);
      if (depth_of(text) > 0)
        append_item(tok);
      else
        text += tok;
      continue;
    }
    const int depth = depth_of(text);
    const char e = text.empty() ? '\0' : text.back();
    // A Win or App group whose key byte is followed by another prefix byte is closed at once, by
    // turning its trailing '+' into '}'.
    if (e == '+' && depth > 0 && (ends_with(text, "WIN+") || ends_with(text, "APP+")) &&
        tok.rfind("{LWIN", 0) != 0 && tok.rfind("{RWIN", 0) != 0 && tok.rfind("{APP", 0) != 0 &&
        (b == 0x5B || b == 0x5C || b == 0x5D) && i + 1 < n &&
        (codes[i + 1] == 0xE0 || codes[i + 1] == 0xE1 || codes[i + 1] == 0xE2))
      text.back() = '}';
    const char last = text.empty() ? '\0' : text.back();
    // Ctrl+Break is written as {Break} alone.
    if (tok == "{Break}") {
      remove_last_group(text, "{Ctrl+");
      text += tok;
    } else if (tok == "}") {
      // A "}" from a make byte is a typed brace: it is written escaped after its AltGr or Shift
      // group is dropped. A "}" from a break closes the innermost group: "{Shift+" becomes
      // "{Shift}", "{Shift+a" becomes "{Shift+a}", and "{Ctrl++" with a '+' item becomes
      // "{Ctrl++}".
      if (b < 0x80) {
        if (text.find('{') != std::string::npos) {
          if (!remove_last_group(text, "{AltGr+")) remove_last_group(text, "{Shift+");
          text += "\\}";
        }
      } else if (depth > 0) {
        if (last == '+') {
          if (text.size() >= 2 && text[text.size() - 2] == '+')
            text += '}';
          else
            text.back() = '}';
        } else {
          text += '}';
        }
      }
    } else if (alt_number) {
      // The Alt group's '+' goes and the digits close the group: "{Alt+" with the token "{Alt65}"
      // becomes "{Alt65}".
      if (!text.empty() && text.back() == '+') text.pop_back();
      const std::string digits = tok.substr(4);
      if (lang_ == 6 && (tok == "{Alt123}" || tok == "{Alt125}")) {
        remove_last_group(text, "{Alt");
        text += "\\" + tok;
      } else {
        text += digits;
      }
    } else if (depth > 0 && tok.size() > 2 && tok.front() == '{' && tok.back() == '}' &&
               tok[1] != '\\') {
      append_item(tok.substr(1, tok.size() - 2));
    } else if (depth > 0 && tok.size() > 1 && tok.front() == '{' && tok.back() == '+') {
      append_item(tok);
    } else if (tok == "\\") {
      remove_last_group(text, "{AltGr+");
      text += "\\\\";
    } else if (depth > 0 && tok == "+") {
      text += tok;
    } else if (depth > 0 && tok.size() == 1) {
      // A single character inside a group is looked up among the language labels. If the innermost
      // group holds little more than its opener, a Shift or AltGr group that the character's
      // variant already implies is dropped. If the text is still inside a group, the key's
      // variant-0 label is written. For example, "{Shift+" with "A" gives "A", while
      // "{Ctrl+{Shift+" with "A" gives "{Ctrl+{Shift+" plus the plain label.
      int found_index = -1, found_variant = -1;
      for (int idx = 0; idx < 56 && found_index < 0; ++idx) {
        for (int v = 0; v < 3; ++v) {
          if (tok == kKeyLabels[lang_][idx][v]) {
            found_index = idx;
            found_variant = v;
            break;
          }
        }
      }
      if (found_index < 0) {
        append_item(tok);
        continue;
      }
      const std::size_t g = last_group(text);
      if (g != std::string::npos && text.size() - g < 9) {
        if (depth == 1 && found_variant == 1) remove_last_group(text, "{Shift+");
        if (depth == 1 && found_variant == 2) remove_last_group(text, "{AltGr+");
        if (found_variant == 1 || found_variant == 2) remove_last_group(text, "{AltGr+");
      }
      if (depth_of(text) > 0) tok = kKeyLabels[lang_][found_index][0];
      if (depth_of(text) > 0)
        append_item(tok);
      else
        text += tok;
    } else if (depth > 0 && tok == "\\{") {
      if (depth == 1 && !remove_last_group(text, "{Shift+")) remove_last_group(text, "{AltGr+");
      if (depth_of(text) > 0)
        append_item(tok);
      else
        text += tok;
    } else if (depth == 1 && tok == "{{") {
      remove_last_group(text, "{Shift+");
      text += "\\{";
    } else if (tok == "{BreakCAPS}" && ends_with(text, "{MakeCAPS}")) {
      text.erase(text.size() - 10);
    } else {
      text += tok;
    }
  }
  // When nothing was written, code 0x0D gives a single quote. Otherwise the first code's plain
  // label is used, if it is one character.
  if (text.empty()) {
    if (codes[0] == 0x0D) {
      text = "'";
    } else {
      const std::string l = label_of(codes[0] & 0x7F, 0);
      if (l.size() == 1) text = l;
    }
  }
  // Closes the open groups from the innermost out. A dangling opener added by flags is removed
  // when it matches the byte at current, walking back. For example, flags 2 with the single code
  // 0x2A gives "{Shift+{Shift+", then "{Shift+", and finally "{Shift}".
  std::size_t current = n;
  while (depth_of(text) > 0) {
    if (!text.empty() && text.back() == '+') {
      const std::uint8_t cb = current > 0 ? codes[current - 1] : 0;
      const char* opener = cb == 0x1D   ? "{Ctrl+"
                           : cb == 0x2A ? "{Shift+"
                           : cb == 0x36 ? "{RShift+"
                           : cb == 0x38 ? "{Alt+"
                                        : nullptr;
      if (flags && opener &&
          (ends_with(text, opener) || (cb == 0x38 && ends_with(text, "{AltGr+")))) {
        text.erase(text.size() - (ends_with(text, opener) ? std::strlen(opener) : 7));
        if (current > 0) --current;
        continue;
      }
      if (text.size() >= 2 && text[text.size() - 2] == '+')
        text += '}';
      else
        text.back() = '}';
    } else {
      text += '}';
    }
  }
  if (!text.empty() && text.back() == ' ') {
    text.pop_back();
    text += "{Space}";
  }
  return text;
}

}  // namespace

// Cuts the text to kRenderMax bytes, and the cut can fall inside a group or an escape.
std::string render_codes(const std::uint8_t* codes, std::size_t length, int flags, int language,
                         bool shift_lock) {
  Renderer r(language, shift_lock);
  std::string text = r.render(codes, length, flags);
  if (text.size() > kRenderMax) text.resize(kRenderMax);
  return text;
}

}  // namespace compiler
