/*
 * Builds the bytes a card track becomes on the serial port, and parses the port's line settings
 * string. read_track_settings fills a TrackSettings from one TRACKn section. format_track then
 * joins the header lists decoded by number_list, the track trimmed by strip_track and the
 * terminator lists, and cuts the result to kOutputLimit - 1 bytes. apply_settings_string
 * upper-cases the string, drops an optional port name, and passes the rest to either the comma
 * short form or the key=value pairs.
 */
#include "usb/card_format.h"

#include <cctype>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "usb/settings.h"

namespace zpxusb::card_output {
namespace {

// Each byte goes through unsigned char, so bytes above 0x7F never reach toupper as negative
// values, which the standard leaves undefined.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Expects an upper-cased value and accepts only these three words: "YES" and "OFF" both count as
// off.
bool is_on(const std::string& v) { return v == "ON" || v == "TRUE" || v == "1"; }

}  // namespace

TrackSettings read_track_settings(const platform::IniFile& ini, int n) {
  const std::string section = "TRACK" + std::to_string(n);
  auto value = [&](const char* key) { return ini.read_string(section, key, "", 256); };
  auto upper_value = [&](const char* key) { return upper(value(key)); };
  for (const char* key : {"Enabled", "Sentinels", "Checksum"})
    switch_problem(ini, section.c_str(), key);
  TrackSettings s;
  const std::string enabled = upper_value("Enabled");
  // Enabled is on unless it says FALSE or 0, so a missing key, an empty value or even OFF keeps
  // the track enabled. Sentinels and Checksum stay off unless they say ON, TRUE or 1.
  s.enabled = !(enabled == "FALSE" || enabled == "0");
  s.sentinels = is_on(upper_value("Sentinels"));
  s.checksum = is_on(upper_value("Checksum"));
  s.header_hex = upper_value("HeaderHex");
  s.header_dec = upper_value("HeaderDec");
  s.header_text = value("HeaderText");
  s.terminator_hex = upper_value("TerminatorHex");
  s.terminator_dec = upper_value("TerminatorDec");
  s.terminator_text = value("TerminatorText");
  return s;
}

namespace {

// Removes the character at pos; a position before the start removes the first character, one
// past the end removes nothing.
void remove_at(std::string& s, long pos) {
  if (pos < 0) pos = 0;
  if (static_cast<std::size_t>(pos) < s.size()) s.erase(static_cast<std::size_t>(pos), 1);
}

}  // namespace

std::string strip_track(std::string text, bool sentinels, bool checksum) {
  if (!sentinels) {
    remove_at(text, 0);
    // The end sentinel is taken as the second-last character once the first one is gone: ";1234?X"
    // becomes "1234?X", then "1234X", and without the check character "1234". A two-character text
    // loses both, since position -1 removes the first.
    remove_at(text, static_cast<long>(text.size()) - 2);
  }
  if (!checksum) remove_at(text, static_cast<long>(text.size()) - 1);
  return text;
}

namespace {

// Hexadecimal digits must be upper case; number_list skips a lower-case a to f as neither digit
// nor separator, which read_track_settings avoids by upper-casing the values.
int digit_value(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '0' only separates at the start of a run; inside a run it is a digit. Hex "0x0D 0x0A" gives
// 0Dh and 0Ah, but "0D0A" is the single run D0A and gives only 0Ah.
bool is_separator(char c, int base) {
  return c == '0' || c == ' ' || (base == 16 && (c == 'X' || c == 'x'));
}

}  // namespace

std::string number_list(const std::string& value, int base) {
  std::string out;
  std::size_t k = 0;
  while (k < value.size()) {
    while (k < value.size() && is_separator(value[k], base)) ++k;
    if (k < value.size() && digit_value(value[k], base) < 0) {
      ++k;  // neither separator nor digit: skipped, so that the list always ends
      continue;
    }
    unsigned byte = 0;
    bool any = false;
    for (; k < value.size() && digit_value(value[k], base) >= 0; ++k) {
      // Reducing at each step keeps byte small for runs of any length; decimal "300" goes 3, 30,
      // then 300 mod 256 = 44.
      byte = (byte * static_cast<unsigned>(base) +
              static_cast<unsigned>(digit_value(value[k], base))) %
             256;
      any = true;
    }
    // Decimal "256" reduces to 0 and so adds no byte.
    if (any && byte != 0) out += static_cast<char>(byte);
  }
  return out;
}

std::string format_track(const TrackSettings& s, const char* text, std::size_t size) {
  if (!s.enabled) return {};
  std::string track;
  // The track is copied up to size bytes or its first zero; a null text gives an empty track, yet
  // the header and terminator are still produced.
  for (std::size_t k = 0; text && k < size && text[k] != '\0'; ++k) track += text[k];
  std::string out = number_list(s.header_hex, 16) + number_list(s.header_dec, 10) + s.header_text +
                    strip_track(track, s.sentinels, s.checksum) +
                    number_list(s.terminator_hex, 16) + number_list(s.terminator_dec, 10) +
                    s.terminator_text;
  // The output is cut to its buffer.
  if (out.size() > kOutputLimit - 1) out.resize(kOutputLimit - 1);
  return out;
}

namespace {

// At most nine digits, so stoul cannot overflow. A two-digit short code maps to its rate ("96" to
// 9600, "19" to 19200), any other number is taken as written ("9600", "50"), and zero, "000"
// included, is refused.
std::optional<std::uint32_t> parse_baud(const std::string& v) {
  if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  static const std::map<std::string, std::uint32_t> kShort = {
      {"11", 110},  {"15", 150},  {"30", 300},  {"60", 600},  {"12", 1200},
      {"24", 2400}, {"48", 4800}, {"96", 9600}, {"19", 19200}};
  if (auto it = kShort.find(v); it != kShort.end()) return it->second;
  const auto baud = static_cast<std::uint32_t>(std::stoul(v));
  if (baud == 0) return std::nullopt;
  return baud;
}

std::optional<platform::Parity> parse_parity(const std::string& v) {
  using platform::Parity;
  static const std::map<std::string, Parity> k = {{"N", Parity::None},
                                                  {"E", Parity::Even},
                                                  {"O", Parity::Odd},
                                                  {"M", Parity::Mark},
                                                  {"S", Parity::Space}};
  auto it = k.find(v);
  return it == k.end() ? std::nullopt : std::optional(it->second);
}

std::optional<std::uint8_t> parse_data(const std::string& v) {
  if (v.size() != 1 || v[0] < '5' || v[0] > '8') return std::nullopt;
  return static_cast<std::uint8_t>(v[0] - '0');
}

std::optional<platform::StopBits> parse_stop(const std::string& v) {
  using platform::StopBits;
  if (v == "1") return StopBits::One;
  if (v == "1.5") return StopBits::OneAndHalf;
  if (v == "2") return StopBits::Two;
  return std::nullopt;
}

std::optional<bool> parse_switch(const std::string& v) {
  if (v == "ON") return true;
  if (v == "OFF") return false;
  return std::nullopt;
}

// Stores a parsed value and reports whether there was one; an absent value leaves the field as it
// was.
template <typename T>
bool set(std::optional<T> v, T& field) {
  if (!v) return false;
  field = *v;
  return true;
}

std::optional<platform::DtrControl> parse_dtr(const std::string& v) {
  using platform::DtrControl;
  if (v == "ON") return DtrControl::Enable;
  if (v == "OFF") return DtrControl::Disable;
  if (v == "HS") return DtrControl::Handshake;
  return std::nullopt;
}

std::optional<platform::RtsControl> parse_rts(const std::string& v) {
  using platform::RtsControl;
  if (v == "ON") return RtsControl::Enable;
  if (v == "OFF") return RtsControl::Disable;
  if (v == "HS") return RtsControl::Handshake;
  if (v == "TG") return RtsControl::Toggle;
  return std::nullopt;
}

// One "key=value" of the long form.
bool apply_pair(const std::string& key, const std::string& v, platform::LineSettings& s) {
  if (key == "BAUD") return set(parse_baud(v), s.baud);
  if (key == "PARITY") return set(parse_parity(v), s.parity);
  if (key == "DATA") return set(parse_data(v), s.data_bits);
  if (key == "STOP") return set(parse_stop(v), s.stop_bits);
  if (key == "TO") return parse_switch(v).has_value();  // infinite time-out: set apart
  if (key == "XON") {
    bool on = false;
    if (!set(parse_switch(v), on)) return false;
    s.xon_xoff_out = s.xon_xoff_in = on;
    return true;
  }
  if (key == "ODSR") return set(parse_switch(v), s.dsr_flow);
  if (key == "OCTS") return set(parse_switch(v), s.cts_flow);
  if (key == "IDSR") return set(parse_switch(v), s.dsr_sensitivity);
  if (key == "DTR") return set(parse_dtr(v), s.dtr);
  if (key == "RTS") return set(parse_rts(v), s.rts);
  return false;
}

// Empty fields between separators are kept, but getline yields no field after a trailing comma:
// "9600,E," gives two items, and an empty text gives none, which apply_short_form refuses.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// "9600,E,8,1" with an optional fifth item (X: XON/XOFF, P: hardware handshake).
bool apply_short_form(const std::string& text, platform::LineSettings& s) {
  const auto parts = split(text, ',');
  if (parts.empty() || parts.size() > 5) return false;
  const auto item = [&](std::size_t k) { return k < parts.size() ? trim(parts[k]) : ""; };
  // The rate is required. The next three items may be empty and then keep the port's current
  // value, so "9600,,7" keeps the parity and sets 7 data bits.
  if (!set(parse_baud(item(0)), s.baud)) return false;
  if (!item(1).empty() && !set(parse_parity(item(1)), s.parity)) return false;
  if (!item(2).empty() && !set(parse_data(item(2)), s.data_bits)) return false;
  if (!item(3).empty() && !set(parse_stop(item(3)), s.stop_bits)) return false;
  const std::string retry = item(4);
  // P turns on CTS and DSR flow and handshake on both control lines; any fifth item other than X
  // or P refuses the string.
  if (retry == "X") {
    s.xon_xoff_out = s.xon_xoff_in = true;
  } else if (retry == "P") {
    s.cts_flow = s.dsr_flow = true;
    s.dtr = platform::DtrControl::Handshake;
    s.rts = platform::RtsControl::Handshake;
  } else if (!retry.empty()) {
    return false;
  }
  return true;
}

}  // namespace

bool apply_settings_string(const std::string& text, platform::LineSettings& settings) {
  // Works on a copy and writes back only at the end, so a string refused partway leaves the
  // caller's settings untouched.
  platform::LineSettings s = settings;
  std::string rest = trim(upper(text));
  // An optional port name in front ("COM1:").
  if (rest.rfind("COM", 0) == 0) {
    const auto colon = rest.find(':');
    if (colon == std::string::npos) return false;
    rest = trim(rest.substr(colon + 1));
  }
  if (rest.empty()) return false;
  // The form is chosen by whether any '=' appears: a mixed string such as "9600 PARITY=E" is read
  // as pairs and refused at "9600".
  if (rest.find('=') == std::string::npos) {
    if (!apply_short_form(rest, s)) return false;
  } else {
    std::istringstream in(rest);
    std::string pair;
    // Pairs are split at blanks, so "BAUD = 9600" is refused because "BAUD" has no '='.
    while (in >> pair) {
      const auto eq = pair.find('=');
      if (eq == std::string::npos || !apply_pair(pair.substr(0, eq), pair.substr(eq + 1), s))
        return false;
    }
  }
  settings = s;
  return true;
}

}  // namespace zpxusb::card_output
