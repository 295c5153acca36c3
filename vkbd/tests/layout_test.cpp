// Peripheral data is typed on the layout of the keyboard's language, with the compiler's
// character tables, and the service library's translation reads it back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host.h"
#include "service/translate.h"
#include "vkbd/keys.h"

using namespace vkbd;
using namespace vkbd::test;

namespace {

constexpr const char* kLanguages[] = {"US", "GR", "FR", "UK", "SG", "SF", "IT", "SP"};
enum { kUS, kGR, kFR, kUK, kSG, kSF, kIT, kSP };

std::string round_trip(const std::string& text, int language) {
  auto typed = type_text(text, language);
  service::KeyState state;
  return service::deliver_keystrokes(
      state, std::string_view(reinterpret_cast<const char*>(typed.data()), typed.size()), language);
}

}  // namespace

TEST(VkbdLayout, EachCharacterOnTheKeyOfItsLanguage) {
  struct Case {
    int language;
    const char* text;  // code page 850
    Bytes typed;
  } cases[] = {
      {kUS, "z", {0x2C, 0xAC}},
      {kGR, "z", {0x15, 0x95}},
      {kGR, "y", {0x2C, 0xAC}},
      {kGR, "Z", {0x2A, 0x15, 0x95, 0xAA}},
      {kFR, "a", {0x10, 0x90}},
      {kFR, "q", {0x1E, 0x9E}},
      {kFR, "1", {0x2A, 0x02, 0x82, 0xAA}},  // digits need Shift
      {kFR, "-", {0x07, 0x87}},
      {kSG, "\x82", {0x2A, 0x27, 0xA7, 0xAA}},              // e acute: Shift and the o umlaut key
      {kSG, "\x8E", {0x3A, 0xBA, 0x28, 0xA8, 0x3A, 0xBA}},  // A umlaut: Caps Lock on and off
      {kSF, "\x8E", {0x3A, 0xBA, 0x2A, 0x28, 0xA8, 0xAA, 0x3A, 0xBA}},  // with Shift too
      {kGR, "^", {0x29, 0xA9, 0x39, 0xB9}},              // dead key, then the space bar
      {kGR, "\x82", {0x0D, 0x8D, 0x12, 0x92}},           // dead acute, then e
      {kGR, "@", {0xE0, 0x38, 0x10, 0x90, 0xE0, 0xB8}},  // AltGr
      {kUS, "\n", {0x1D, 0x24, 0xA4, 0x9D}},             // Ctrl and J
      {kUS, "\x82", {0x38, 0x4F, 0xCF, 0x51, 0xD1, 0x52, 0xD2, 0xB8}},  // Alt and 130 on the keypad
      {8, "z", {0x2C, 0xAC}},                                           // no such language: US
  };
  for (const Case& c : cases)
    EXPECT_EQ(type_text(c.text, c.language), c.typed)
        << (c.language < 8 ? kLanguages[c.language] : "?") << " " << c.text;
}

TEST(VkbdLayout, KeyboardTypesPeripheralDataInItsLanguage) {
  Rig rig(Config::from_text("[Keyboard]\nLanguage=20\n"));  // FR in bits 4-7
  EXPECT_EQ(rig.keyboard.language(), kFR);
  rig.keyboard.type_barcode("a1");
  EXPECT_EQ(rig.take_typed(), (Bytes{0x65, 0xE5, 0x10, 0x90, 0x2A, 0x02, 0x82, 0xAA, 0x65, 0xE5}));

  EXPECT_TRUE(rig.keyboard.set_language(kGR));
  rig.keyboard.type_msr_track(2, "z");
  EXPECT_EQ(rig.take_typed(), (Bytes{0x63, 0xE3, 0x15, 0x95, 0x63, 0xE3}));
  for (int bad : {8, -1}) EXPECT_FALSE(rig.keyboard.set_language(bad)) << bad;
  EXPECT_EQ(rig.keyboard.language(), kGR);

  // The version text stays on the US layout whatever the language.
  rig.port({0xEF, 0x10});
  EXPECT_EQ(rig.take_typed(), type_text(Config{}.version));
}

// What a card or barcode carries comes back as the same text through the translation, in every
// language.
TEST(VkbdLayout, TrackTextsRoundTripThroughTheTranslation) {
  const std::string track =
      "%B4000123456789012^DOE/JOHN^2512101?;4000123456789012=2512101000?"
      "0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ ;=?%^/ .-";
  for (int language = 0; language < 8; ++language)
    EXPECT_EQ(round_trip(track, language), track) << kLanguages[language];
}
