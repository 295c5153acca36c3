/*
 * Checks the path a card track takes to the serial port. A TRACKn section becomes TrackSettings.
 * Its byte lists and texts then wrap the track once sentinels and checksum are kept or removed. A
 * separate test parses the serial line settings string. Most tests loop over a table of cases and
 * stream the failing input into the assertion message.
 */
#include "usb/card_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace zpxusb::card_output;

// A true flag keeps and a false flag removes. The start sentinel is the first character, the end
// sentinel the one before the last, and the checksum the last. So with both flags false, ";…?5"
// loses ';', '?' and '5', and with only checksum true it loses ';' and '?'.
TEST(CardFormat, SentinelsAndChecksum) {
  const struct {
    const char* text;
    bool sentinels, checksum;
    const char* out;
  } cases[] = {
      {";1234567890=1234?5", false, false, "1234567890=1234"},
      {";1234567890=1234?5", true, false, ";1234567890=1234?"},
      {";1234567890=1234?5", true, true, ";1234567890=1234?5"},
      {";1234567890=1234?5", false, true, "1234567890=12345"},
      // Short texts: a removal before the start takes the first character.
      {"", false, false, ""},
      {"A", false, false, ""},
      {"AB", false, true, ""},
      {"ABC", false, true, "C"},
      {"ABCD", false, true, "BD"},
      {"A", true, false, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(strip_track(c.text, c.sentinels, c.checksum), c.out)
        << c.text << " " << c.sentinels << c.checksum;
}

// A value of zero gives no byte, and larger values wrap. "00" yields nothing, "256 257" keeps only
// 257 mod 256 = 1, and "FFFF" wraps to 0xFF. Commas separate like blanks.
TEST(CardFormat, NumberLists) {
  const struct {
    const char* value;
    int base;
    std::string bytes;
  } cases[] = {
      {"0X0D 0X0A", 16, "\r\n"},
      {"0D 0A", 16, "\r\n"},
      {"0x0d", 16, ""},  // values are upper-cased before parsing: "d" is no digit
      {"10", 16, "\x10"},
      {"00", 16, ""},
      {"FFFF", 16, "\xFF"},
      {"13 10", 10, "\r\n"},
      {"256 257", 10, "\x01"},
      {"99999999999999999999", 10, "\xFF"},  // taken modulo 256 without overflow
      // Characters that are neither separator nor digit are skipped; the list always ends.
      {"0D,0A", 16, "\r\n"},
      {"13,10", 10, "\r\n"},
      {"1A", 10, "\x01"},
      {",,,", 16, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(number_list(c.value, c.base), c.bytes) << c.value << " base " << c.base;
}

// Output order is header_hex bytes, header_dec bytes, header_text, the track, terminator_hex
// bytes, terminator_dec bytes, then terminator_text. Here that is 0x02, 65 = 'A', "t:", the whole
// track (both flags on), 0x0D, 10 = '\n' and "end".
TEST(CardFormat, TrackOutput) {
  TrackSettings s;
  s.sentinels = true;
  s.checksum = true;
  s.header_hex = "02";
  s.header_dec = "65";
  s.header_text = "t:";
  s.terminator_hex = "0D";
  s.terminator_dec = "10";
  s.terminator_text = "end";
  // sizeof counts the terminating zero, so the length passed is 8.
  const char track[] = ";12=3?5";
  EXPECT_EQ(format_track(s, track, sizeof track),
            "\x02"
            "At:;12=3?5\r\nend");
  // The text is bounded by its buffer even without a terminating zero.
  EXPECT_EQ(format_track(s, track, 3),
            "\x02"
            "At:;12\r\nend");
  s.enabled = false;
  EXPECT_EQ(format_track(s, track, sizeof track), "");

  TrackSettings plain;
  EXPECT_EQ(format_track(plain, "", 1), "");
  // A default TrackSettings is enabled with both flags off, so ";1?5" loses ';', '?' and '5' and
  // leaves "1".
  EXPECT_EQ(format_track(plain, ";1?5", 5), "1");
  EXPECT_EQ(format_track(plain, nullptr, 0), "");

  // Every field at its longest (255 characters): the output stops at its buffer.
  TrackSettings big;
  std::string ones;
  // 128 ones joined by blanks make 1 + 127·2 = 255 characters, and each such list yields 128 bytes
  // of 0x01.
  for (int k = 0; k < 128; ++k) ones += k ? " 1" : "1";
  big.header_hex = big.header_dec = big.terminator_hex = big.terminator_dec = ones;
  big.header_text = std::string(255, 'H');
  big.terminator_text = std::string(255, 'T');
  big.sentinels = big.checksum = true;
  const std::string card(255, '5');
  const std::string out = format_track(big, card.c_str(), card.size() + 1);
  // Two header lists give 256 bytes. Adding 255 'H', the 255-digit card and 233 terminator bytes
  // makes 999 = kOutputLimit − 1. The terminator lists are cut short, and terminator_text never
  // appears.
  EXPECT_EQ(out,
            std::string(256, '\x01') + std::string(255, 'H') + card + std::string(233, '\x01'));
  EXPECT_EQ(out.size(), kOutputLimit - 1);
}

// HeaderHex comes back upper-cased while the texts keep their case. "yes" is not a switch word, so
// TRACK2's Sentinels reads as off.
TEST(CardFormat, SettingsOfATrackSection) {
  const auto ini = platform::IniFile::from_text(
      "[TRACK1]\nSentinels=on\nChecksum=1\nHeaderHex=0d\nHeaderText=Abc\nTerminatorText=xY\n"
      "[TRACK2]\nEnabled=false\nSentinels=yes\n"
      "[TRACK3]\nEnabled=0\n");
  const TrackSettings t1 = read_track_settings(ini, 1);
  EXPECT_TRUE(t1.enabled);  // missing: on
  EXPECT_TRUE(t1.sentinels);
  EXPECT_TRUE(t1.checksum);
  EXPECT_EQ(t1.header_hex, "0D");
  EXPECT_EQ(t1.header_text, "Abc");
  EXPECT_EQ(t1.terminator_text, "xY");
  const TrackSettings t2 = read_track_settings(ini, 2);
  EXPECT_FALSE(t2.enabled);
  EXPECT_FALSE(t2.sentinels);
  EXPECT_FALSE(read_track_settings(ini, 3).enabled);
}

// Fields the string does not name keep what the port had, which is why each case starts from
// Space, 6 and Two. "96" is taken as 9600, and a leading "COM1:" is allowed only with its colon.
TEST(CardFormat, LineSettingsString) {
  using platform::Parity;
  using platform::StopBits;
  const struct {
    const char* text;
    std::uint32_t baud;
    Parity parity;
    int data;
    StopBits stop;
  } accepted[] = {
      {kDefaultSettings, 9600, Parity::Even, 8, StopBits::One},
      {"BAUD=19200 PARITY=N DATA=7 STOP=2", 19200, Parity::None, 7, StopBits::Two},
      {"baud=96 parity=o data=5 stop=1.5", 9600, Parity::Odd, 5, StopBits::OneAndHalf},
      {"baud=1200", 1200, Parity::Space, 6, StopBits::Two},  // the rest stays as the port had it
      {"COM1: baud=4800 parity=M", 4800, Parity::Mark, 6, StopBits::Two},
      {"96,N,8,1", 9600, Parity::None, 8, StopBits::One},
      {"57600,E", 57600, Parity::Even, 6, StopBits::Two},
  };
  for (const auto& c : accepted) {
    platform::LineSettings s;
    s.parity = Parity::Space;
    s.data_bits = 6;
    s.stop_bits = StopBits::Two;
    ASSERT_TRUE(apply_settings_string(c.text, s)) << c.text;
    EXPECT_EQ(s.baud, c.baud) << c.text;
    EXPECT_EQ(s.parity, c.parity) << c.text;
    EXPECT_EQ(s.data_bits, c.data) << c.text;
    EXPECT_EQ(s.stop_bits, c.stop) << c.text;
  }
  platform::LineSettings s;
  ASSERT_TRUE(apply_settings_string("baud=9600 xon=on octs=on dtr=hs rts=tg idsr=on to=off", s));
  EXPECT_TRUE(s.xon_xoff_in && s.xon_xoff_out && s.cts_flow && s.dsr_sensitivity);
  EXPECT_EQ(s.dtr, platform::DtrControl::Handshake);
  EXPECT_EQ(s.rts, platform::RtsControl::Toggle);

  for (const char* refused :
       {"", "9600 8", "baud=abc", "baud=0", "parity=Q", "data=9", "stop=3", "speed=9600", "baud",
        "baud=9600 dtr=maybe", "9600,E,8,1,Z", "COM1 baud=9600"}) {
    platform::LineSettings r;
    // A refused string must leave the settings untouched, checked through the preset baud of 1234.
    r.baud = 1234;
    EXPECT_FALSE(apply_settings_string(refused, r)) << refused;
    EXPECT_EQ(r.baud, 1234u) << refused;
  }
}

}  // namespace
