#include "service/translate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input.h"
#include "service/system_keys.h"

namespace {

enum Language { US, GR, FR, UK, SG, SF, IT, SP };
constexpr const char* kNames[] = {"US", "GR", "FR", "UK", "SG", "SF", "IT", "SP"};

using service::KeyState;

std::string from_hex(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::string out;
  unsigned value = 0;
  while (in >> std::hex >> value) out.push_back(static_cast<char>(value));
  return out;
}

std::string to_hex(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    char text[4];
    std::snprintf(text, sizeof text, out.empty() ? "%02X" : " %02X", b);
    out += text;
  }
  return out;
}

// A keystroke sequence (hex bytes) from every key up and the locks off, and the characters it
// delivers (hex bytes).
struct Case {
  int language;
  const char* keys;
  const char* characters;
};

std::string type(int language, const char* keys, KeyState& state) {
  return to_hex(service::deliver_keystrokes(state, from_hex(keys), language));
}

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    KeyState state;
    EXPECT_EQ(type(c.language, c.keys, state), c.characters)
        << kNames[c.language] << " keys " << c.keys;
  }
}

TEST(Translate, ShiftCapsAndSpecialBytes) {
  expect_cases({
      {US, "2A 02 AA 10", "21 71"},
      {GR, "3A BA 02 2A 02", "21 31"},  // the GR caps table is its shift table
      {US, "3B 2A 3B AA 3A BA 3B 2A 3B", "C0 D0 C0 C0"},
      {US, "E0 48 E0 1C E1 45", "E8 0D EC"},
      {US, "E0 46 1E 1E", "61"},
      {US, "FF", "07"},
  });
}

TEST(Translate, DeadKeysCompose) {
  expect_cases({
      {GR, "0D 8D 12", "2B"},
      {GR, "0D 8D 39", "27"},
      {SP, "28 A8 39", "AC"},     // a composed apostrophe becomes ACh in SP only
      {GR, "0D 10 12", "71 65"},  // q does not combine: q, and the dead key is spent
      {GR, "2A 0D AA 1E", "2D"},  // slot 0 needs Shift
      {GR, "29 1E 29 39", "2B 5E"},
      {FR, "1A 12 2A 1A AA 15", "5F 20"},
      {SG, "0D 17 1B 18 0C", "2B A9 27"},
      {SG, "E0 38 0C E0 B8 12 E0 38 0D E0 B8 31", "2B 5F"},  // AltGr dead keys, slots 1 and 4
      {SF, "2A 0D AA 16 0D 18 2A 0D 16", "2B 2D 55"},
      {SP, "1A 17 2A 1A AA 1E 2A 28 AA 16 28 39", "5F 2B AA AC"},
      // A keystroke without a character keeps the dead key; a second dead key replaces it.
      {GR, "0D 2A AA 3A BA 12", "2B"},
      {GR, "0D 29 16", "AA"},
      // Alt+keypad entry composes like a typed key: Alt 101 is e.
      {GR, "0D 38 4F 52 4F B8", "2B"},
  });
}

TEST(Translate, AltKeypadEntry) {
  expect_cases({
      {US, "38 4D 4C B8", "41"},
      {US, "38 50 4C 4D B8", ""},           // 256 wraps to 0: no character
      {US, "38 4D 4C 4C 4C B8", "9B"},      // 6555 modulo 256 in steps
      {US, "38 4D 1E 4C B8", "E1 05"},      // a letter clears the entry and gives plain + 80h
      {US, "38 4D 39 4C B8", "41"},         // space neither types nor clears
      {US, "38 4D 3B 4C B8", "05"},         // F1 clears, gives nothing
      {US, "1D 38 4D 9D 4C B8", "05"},      // with Ctrl the digit is ignored
      {US, "38 4D 4C B8 B8", "41 41"},      // the entry stays until Alt is pressed again
      {US, "E0 38 4D 4C E0 B8 38 B8", ""},  // US AltGr enters too, but only Alt delivers
      {GR, "38 4D 4C B8", "41"},
  });
}

TEST(Translate, AltGr) {
  expect_cases({
      {GR, "E0 38 10 56 32 1E E0 B8 10", "40 7C 2D 71"},  // 1Eh has no AltGr character
      {FR, "E0 38 03 0D 1B E0 B8", "7E 7D 24"},
      {UK, "E0 38 29 E0 B8 29", "BC 60"},
      {SG, "E0 38 02 09 56 E0 B8", "7C A5 5C"},
      {IT, "E0 38 27 28 E0 B8", "40 23"},
      {SP, "E0 38 29 2B E0 B8", "5C 7D"},
      {US, "E0 38 1E E0 B8 1E", "E1 61"},  // without AltGr keys AltGr acts as Alt
  });
}

TEST(Translate, Ctrl) {
  expect_cases({
      {US, "1D 1E 0E 1C 0C 07 03 02 3B 9D 1E", "01 7F 0A 1F 1E 61"},
      {US, "E0 1D 1E E0 9D 1E", "01 61"},
      {FR, "1D 07 09 0D 0E 1B 1C 02 10 9D", "1E 1C 1F 7F 1D 0A 01"},
      {GR, "1D 2A 29", "1F"},        // FFh in the plain table counts as a letter
      {US, "1D 3A BA 9D 1E", "61"},  // Ctrl+Caps Lock does not toggle
  });
}

TEST(Translate, PrefixesAndBreak) {
  expect_cases({
      {US, "E0 2A E0 48 E0 AA E0 C8", "E8"},
      {US, "E0 35 E0 37 E0 47 E0 49 E0 4B E0 4D E0 4F E0 50 E0 51 E0 52 E0 53",
       "2F EB E7 E9 E4 E6 E1 E2 E3 E0 7F"},
      {US, "E0 1E 1E", "61"},               // no extended character; the prefix is spent
      {US, "1D E0 48 9D 38 E0 48 B8", ""},  // extended keys give nothing with Ctrl or Alt
      {US, "E0 FF 48 E0 FA 48 E0 FE 48", "07 38 38 38"},
      {US, "E1 1D 1E E1 C5 1E", "61 61"},
      {US, "E1 1D 45 C5 E1 9D C5 47", "37"},  // Pause: only E1h 45h gives ECh
      // Break swallows the next key press; state keys and dead keys do not end it.
      {US, "E0 46 E0 C6 2A 45 C5 1E 1E", "41"},
      {GR, "E0 46 0D 1E 12", "2B"},
      {US, "E0 46 38 4D B8", ""},
  });
}

TEST(Translate, LockKeys) {
  expect_cases({
      {US, "3A 1E BA 3A 1E", "41 61"},
      {US, "3A 3A 1E", "61"},           // every press toggles, released or not
      {US, "45 C5 47 2A 47", "37 E7"},  // Num Lock does not change the keypad
      {US, "46 C6 54 D4 1E", "61"},
  });
}

TEST(Translate, FunctionAndCursorKeys) {
  expect_cases({
      {US, "3B 3C 3D 3E 3F 40 41 42 43 44 57 58", "C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB"},
      {US, "2A 3B 3C 3D 3E 3F 40 41 42 43 44 57 58", "D0 D1 D2 D3 D4 D5 D6 D7 D8 D9 DA DB"},
      {US, "47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 37",
       "37 38 39 2D 34 35 36 2B 31 32 33 30 2E 2A"},
      {US, "2A 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53", "E7 E8 E9 2D E4 E5 E6 2B E1 E2 E3 E0 7F"},
      {GR, "3A BA 2A 57 47", "CA 37"},  // Caps Lock: the plain table, Shift or not
      {US, "55 59 5A 7F", ""},
  });
}

// The additional key of international keyboards (56h) is index 00h of the layout tables; scan
// code 00h lands on the same index.
TEST(Translate, InternationalKey) {
  expect_cases({
      {US, "56 2A 56 3A 56 AA 56", "5C 7C 7C 5C"},
      {GR, "56 2A 56 3A 56 AA 56", "3C 3E 3E 3E"},
      {SG, "56 2A 56 3A 56 AA 56", "3C 3E 3E 3C"},
      {US, "00", "5C"},
  });
}

// Each language's layout under plain, Shift, Caps Lock and both, on keys that are no dead keys.
TEST(Translate, LayoutsOfEveryLanguage) {
  const std::string keys = "02 03 04 05 07 08 0C 10 15 1E 27 2B 2C 32 33 35 56";
  struct Layout {
    int language;
    const char *plain, *shift, *caps, *caps_shift;
  };
  const Layout layouts[] = {
      {US, "31 32 33 34 36 37 2D 71 79 61 3B 5C 7A 6D 2C 2F 5C",
       "21 40 23 24 5E 26 5F 51 59 41 3A 7C 5A 4D 3C 3F 7C",
       "31 32 33 34 36 37 2D 51 59 41 3B 5C 5A 4D 2C 2F 5C",
       "21 40 23 24 5E 26 5F 71 79 61 3A 7C 7A 6D 3C 3F 7C"},
      {GR, "31 32 33 34 36 37 5F 71 7A 61 A9 23 79 6D 2C 2D 3C",
       "21 22 15 24 26 2F 3F 51 5A 41 2D 27 59 4D 3B 5F 3E",
       "21 22 15 24 26 2F 3F 51 5A 41 2D 27 59 4D 3B 5F 3E",
       "31 32 33 34 36 37 5F 71 7A 61 A9 23 79 6D 2C 2D 3E"},
      {FR, "26 2B 22 27 2D A6 29 61 79 71 6D 2A 77 2C 3B 21 3C",
       "31 32 33 34 36 37 5F 41 59 51 4D 2D 57 3F 2E 15 3E",
       "31 32 33 34 36 37 5F 41 59 51 4D 2D 57 3F 2E 15 3E",
       "26 2B 22 27 2D A6 29 61 79 71 6D 2A 77 2C 3B 21 3E"},
      {UK, "31 32 33 34 36 37 2D 71 79 61 3B 23 7A 6D 2C 2F 5C",
       "21 22 C0 24 5E 26 5F 51 59 41 3A 7E 5A 4D 3C 3F 7C",
       "31 32 33 34 36 37 2D 51 59 41 3B 23 5A 4D 2C 2F 5C",
       "21 22 C0 24 5E 26 5F 71 79 61 3A 7E 7A 6D 3C 3F 7C"},
      {SG, "31 32 33 34 36 37 27 71 7A 61 A9 24 79 6D 2C 2D 3C",
       "2B 22 2A 5F 26 2F 3F 51 5A 41 2B C0 59 4D 3B 5F 3E",
       "31 32 33 34 36 37 27 51 5A 41 2D 24 59 4D 2C 2D 3C",
       "2B 22 2A 5F 26 2F 3F 71 7A 61 2B C0 79 6D 3B 5F 3E"},
      {SF, "31 32 33 34 36 37 27 71 7A 61 2B 24 79 6D 2C 2D 3C",
       "2B 22 2A 5F 26 2F 3F 51 5A 41 A9 C0 59 4D 3B 5F 3E",
       "31 32 33 34 36 37 27 51 5A 41 2B 24 59 4D 2C 2D 3C",
       "2B 22 2A 5F 26 2F 3F 71 7A 61 2D C0 79 6D 3B 5F 3E"},
      {IT, "31 32 33 34 36 37 27 71 79 61 5F 2B 7A 6D 2C 2D 3C",
       "21 22 C0 24 26 2F 3F 51 59 41 5F FF 5A 4D 3B 5F 3E",  // FFh is delivered as it is
       "31 32 33 34 36 37 27 51 59 41 5F 2B 5A 4D 2C 2D 3C",
       "21 22 C0 24 26 2F 3F 71 79 61 5F FF 7A 6D 3B 5F 3E"},
      {SP, "31 32 33 34 36 37 27 71 79 61 5F 5F 7A 6D 2C 2D 3C",
       "21 22 2B 24 26 2F 3F 51 59 41 AD 2B 5A 4D 3B 5F 3E",
       "31 32 33 34 36 37 27 51 59 41 AD 2B 5A 4D 2C 2D 3C",
       "21 22 2B 24 26 2F 3F 71 79 61 5F 5F 7A 6D 3B 5F 3E"},
  };
  for (const Layout& l : layouts) {
    expect_cases({
        {l.language, keys.c_str(), l.plain},
        {l.language, ("2A " + keys).c_str(), l.shift},
        {l.language, ("3A BA " + keys).c_str(), l.caps},
        {l.language, ("3A BA 2A " + keys).c_str(), l.caps_shift},
    });
  }
}

TEST(Translate, SwissUmlautKeysUnderCapsLock) {
  expect_cases({
      {SG, "3A BA 1A 27 28 2A 1A 27 28", "5F 2D 2D 2B 2B 2B"},
      {SF, "3A BA 1A 27 28 2A 1A 27 28", "2B 2B 2B 5F 2D 2D"},
  });
}

// Key states a translation can be in when the next byte arrives.
std::vector<KeyState> assorted_states() {
  std::vector<KeyState> states;
  for (int bits = 0; bits < 512; ++bits) {
    KeyState s;
    s.shift = bits & 1;
    s.ctrl = (bits >> 1) & 1;
    s.alt = (bits >> 2) & 1;
    s.altgr = (bits >> 3) & 1;
    s.caps_lock = (bits >> 4) & 1;
    s.e0 = (bits >> 5) & 1;
    s.e1 = (bits >> 6) & 1;
    s.break_pending = (bits >> 7) & 1;
    s.dead_key = (bits >> 8) & 1 ? 3 : service::kNoDeadKey;
    s.alt_accumulator = 250;
    states.push_back(s);
  }
  return states;
}

// Codes beyond the tables never deliver a character, in any language and state; every byte is
// translated without reading outside a table (the sanitizer build checks the reads).
TEST(Translate, CodesBeyondTheTables) {
  const auto states = assorted_states();
  for (int language = US; language <= SP; ++language) {
    for (const KeyState& start : states) {
      for (int b = 0; b < 256; ++b) {
        KeyState s = start;
        const std::uint8_t c =
            service::deliver_keystroke(s, static_cast<std::uint8_t>(b), language);
        const int scan = b & 0x7F;
        if (scan > 0x58 && b != 0xFF && b != 0xE0 && b != 0xE1 && b != 0xFA && b != 0xFE) {
          ASSERT_EQ(c, 0) << kNames[language] << " byte " << b;
        }
      }
    }
  }
}

TEST(Translate, LanguageOutsideTheTablesGivesNothing) {
  for (int language : {-1, 8, 255}) {
    KeyState state;
    EXPECT_EQ(service::translate(state, 0x1E, language), 0);
    EXPECT_EQ(service::translate(state, 0xE0, language), 0);
    EXPECT_EQ(state.e0, 0);
  }
}

TEST(Finish, PendingDeadKey) {
  KeyState state;
  EXPECT_EQ(service::finish(state, 0x65, GR), 0x65);  // nothing pending
  state.dead_key = 1;
  EXPECT_EQ(service::finish(state, 0, GR), 0);  // 0 passes and keeps the dead key
  EXPECT_EQ(state.dead_key, 1);
  EXPECT_EQ(service::finish(state, 0x20, GR), 0x27);
  EXPECT_EQ(state.dead_key, service::kNoDeadKey);
  state.dead_key = 7;  // not a slot: the character passes and nothing stays pending
  EXPECT_EQ(service::finish(state, 0x61, GR), 0x61);
  EXPECT_EQ(state.dead_key, service::kNoDeadKey);
}

TEST(OpenKeyState, TakesDownAndToggleBits) {
  KeyState state;
  state.altgr = state.e0 = state.e1 = state.break_pending = 1;
  state.caps_held = 1;
  state.alt_accumulator = 65;
  state.dead_key = 2;
  service::SystemKeyStates keys;
  keys.left_shift = 0x8000;
  keys.left_control = 0x0001;  // toggled but not down
  keys.alt = 0xFF80;
  keys.scroll_lock = 0x8000;  // down but not toggled
  keys.num_lock = 0x0001;
  keys.caps_lock = 0x8001;
  service::open_key_state(state, keys);
  EXPECT_EQ(state.shift, 1);
  EXPECT_EQ(state.ctrl, 0);
  EXPECT_EQ(state.alt, 1);
  EXPECT_EQ(state.scroll_lock, 0);
  EXPECT_EQ(state.num_lock, 1);
  EXPECT_EQ(state.caps_lock, 1);
  EXPECT_EQ(state.altgr + state.e0 + state.e1 + state.break_pending, 0);
  EXPECT_EQ(state.caps_held, 1);  // kept
  EXPECT_EQ(state.alt_accumulator, 65);
  EXPECT_EQ(state.dead_key, 2);
}

TEST(OpenKeyState, ReadsTheSystemLockToggles) {
  platform::reset_keyboard_input();
  ASSERT_TRUE(platform::set_lock_state(platform::vk::kCapsLock, true));
  KeyState state;
  service::open_key_state(state, service::read_system_key_states());
  platform::reset_keyboard_input();
  EXPECT_EQ(state.caps_lock, 1);
  EXPECT_EQ(state.num_lock, 0);
  EXPECT_EQ(state.shift, 0);
}

}  // namespace
