// How a card track is written to the serial port: the settings of its section TRACK1 to TRACK3
// of zpxusb.ini, the removal of sentinels and check character, the header and terminator bytes,
// and the line settings string of the port.
#pragma once

#include <cstddef>
#include <string>

#include "platform/ini.h"
#include "platform/serial.h"

namespace zpxusb::card_output {

// The output text holds at most this many bytes with its terminating zero.
inline constexpr std::size_t kOutputLimit = 1000;
// Line settings used when the configured string has fewer than 5 characters.
inline constexpr const char* kDefaultSettings = "baud=9600 parity=E data=8 stop=1";

struct TrackSettings {
  bool enabled = true;
  bool sentinels = false;
  bool checksum = false;
  std::string header_hex, header_dec, header_text;
  std::string terminator_hex, terminator_dec, terminator_text;
};

// The section "TRACK" followed by n; every value but the two texts upper-cased.
TrackSettings read_track_settings(const platform::IniFile& ini, int n);

// The track text without the sentinels (unless kept) and the check character (unless kept).
std::string strip_track(std::string text, bool sentinels, bool checksum);

// The bytes of a number list, hexadecimal (base 16) or decimal (base 10): runs of digits
// between separators ("0", blank, and for hexadecimal "x"/"X"), each modulo 256; a value 0 adds
// nothing. Any other character separates as well.
std::string number_list(const std::string& value, int base);

// The whole output for a track text (bounded by `size`, cut at its first zero): header, track,
// terminator, cut to kOutputLimit - 1 bytes. Empty when the track is not enabled.
std::string format_track(const TrackSettings& s, const char* text, std::size_t size);

// Applies a settings string in the device-control form ("baud=9600 parity=E data=8 stop=1",
// also "to=", "xon=", "odsr=", "octs=", "dtr=", "rts=", "idsr=", and the short form
// "9600,E,8,1") on top of `settings`; false when the string is not accepted, settings unchanged.
bool apply_settings_string(const std::string& text, platform::LineSettings& settings);

}  // namespace zpxusb::card_output
