/*
 * Builds a Config from INI settings. from_ini reads the Keyboard, Link, Serial and Faults sections
 * on top of the defaults Config already holds. Numbers and hexadecimal values that cannot be read
 * are reported and leave their fields unchanged. Config::load and Config::from_text both go
 * through from_ini; load also resolves the channel's key file against the settings file's path.
 * from_environment picks the file from ZPX_VKBD, and state_path chooses where the memory is kept
 * by a fixed order of overrides.
 */
#include "vkbd/config.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "platform/ini.h"
#include "platform/private_files.h"
#include "platform/settings_report.h"

namespace vkbd {

namespace {

// Lowers ASCII letters only, so DropAnswer compares against the lower-case kind names whatever the
// locale.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Takes an optional 0x prefix, an optional trailing h, then one to eight hex digits with nothing
// after them. For example, "0x130" and "130h" both give 0x130, while "h" alone is empty after the
// strip and fails. "0x" alone is not stripped (size must exceed 2), so strtoul stops at the x and
// the end check fails.
std::optional<unsigned long> parse_hex(const std::string& text) {
  std::string t = text;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
  if (!t.empty() && (t.back() == 'h' || t.back() == 'H')) t.pop_back();
  if (t.empty() || t.size() > 8) return std::nullopt;
  char* end = nullptr;
  unsigned long v = std::strtoul(t.c_str(), &end, 16);
  if (!end || *end != '\0') return std::nullopt;
  return v;
}

// A number of the virtual keyboard's settings: one that is not a number gives the default, and
// says so on the standard error.
int number(const platform::IniFile& ini, const std::string& section, const char* key, int def) {
  // The problem is reported first; the read then still falls back to def when the text is not a
  // number.
  platform::report_setting(ini.integer_problem(section, key));
  return ini.read_integer(section, key, def);
}

// A hexadecimal setting up to max; one that is not gives nothing, and says so.
std::optional<unsigned long> hex_setting(const platform::IniFile& ini, const char* key,
                                         unsigned long max) {
  // An absent or empty key yields no value without a report; only present text that is unreadable
  // or above max is reported.
  const std::string text = ini.read_string("Keyboard", key, "");
  if (text.empty()) return std::nullopt;
  const auto v = parse_hex(text);
  if (v && *v <= max) return v;
  // The message is prefixed with the file's name when it has one; a max of 0xFF is worded as FF
  // and any other max as FFFF.
  platform::report_setting((ini.name().empty() ? "" : ini.name() + " ") + "[Keyboard] " + key +
                           "='" + text + "' is not a hexadecimal number up to " +
                           (max == 0xFF ? "FF" : "FFFF") + ": setting ignored");
  return std::nullopt;
}

Config from_ini(const platform::IniFile& ini) {
  Config c;
  const std::string kb = "Keyboard";
  std::string identity = ini.read_string(kb, "Identity", "");
  static constexpr char kIdentities[] = {zpx::cmd::kAnswerOld, zpx::cmd::kAnswerNew,
                                         zpx::cmd::kAnswerNewUsb, zpx::cmd::kAnswerUsbChannel};
  // Identity counts only as exactly one character among the four identity answers; anything else,
  // empty included, keeps the default.
  if (identity.size() == 1 && std::find(std::begin(kIdentities), std::end(kIdentities),
                                        identity[0]) != std::end(kIdentities))
    c.identity = identity[0];
  if (auto id = hex_setting(ini, "FirmwareId", 0xFFFF))
    c.firmware_id = static_cast<std::uint16_t>(*id);
  if (ini.key_exists(kb, "Version")) c.version = ini.read_string(kb, "Version", c.version);
  if (ini.key_exists(kb, "SerialNumber"))
    c.serial_number = ini.read_string(kb, "SerialNumber", c.serial_number);
  if (auto lang = hex_setting(ini, "Language", 0xFF)) c.language = static_cast<std::uint8_t>(*lang);
  // key_exists matters here: a present but empty StateFile sets "" (memory not kept), while an
  // absent one leaves the optional unset (the default place).
  if (ini.key_exists(kb, "StateFile")) c.state_file = ini.read_string(kb, "StateFile", "");
  c.secure = number(ini, kb, "Secure", 0) != 0;
  // Negative delays are clamped to 0, so Config::kTypeAtOnce (-1) can never come from the file.
  c.answer_delay_ms = std::max(0, number(ini, kb, "AnswerDelayMs", c.answer_delay_ms));
  c.transcript = ini.read_string(kb, "Transcript", "");
  c.byte_time_us = std::max(0, number(ini, "Link", "ByteTimeUs", 0));

  // Clamped before the cast, so a negative Baud becomes 0 (any speed) instead of wrapping to a
  // huge unsigned value.
  c.serial_baud = static_cast<std::uint32_t>(std::max(0, number(ini, "Serial", "Baud", 0)));

  c.channel = UsbChannelConfig::from_ini(ini);

  const std::string f = "Faults";
  // Every fault count is clamped at zero, and zero turns that fault off; the two flags use the
  // same read, so only a positive number enables them.
  auto positive = [&](const char* key) { return std::max(0, number(ini, f, key, 0)); };
  c.faults.resend_every = positive("ResendEvery");
  c.faults.corrupt_block = positive("CorruptBlock");
  c.faults.silent_after = positive("SilentAfter");
  c.faults.slow_answer_ms = positive("SlowAnswerMs");
  c.faults.usb_fail_byte = positive("UsbFailByte");
  c.faults.silent_tco = positive("SilentTco") != 0;
  c.faults.silent_keylock = positive("SilentKeylock") != 0;
  // The value is "kind" or "kind/N"; for example "Block/3" lowers to "block/3", which gives kind
  // "block" and nth 3.
  std::string drop = lower(ini.read_string(f, "DropAnswer", ""));
  if (!drop.empty()) {
    std::string kind = drop;
    int nth = 1;
    if (auto slash = drop.find('/'); slash != std::string::npos) {
      kind = drop.substr(0, slash);
      std::string count = drop.substr(slash + 1);
      char* end = nullptr;
      long v = std::strtol(count.c_str(), &end, 10);
      // A count that is empty, has trailing text, is not positive or reaches a million gives nth
      // 0, and the check below then discards the whole setting; "read/" and "read/0" drop nothing.
      nth =
          (!count.empty() && end && *end == '\0' && v > 0 && v < 1000000) ? static_cast<int>(v) : 0;
    }
    static const std::pair<const char*, AnswerKind> kKinds[] = {
        {"identity", AnswerKind::kIdentity}, {"block", AnswerKind::kBlock},
        {"checksum", AnswerKind::kChecksum}, {"read", AnswerKind::kRead},
        {"version", AnswerKind::kVersion},   {"tco", AnswerKind::kTco},
        {"keylock", AnswerKind::kKeylock}};
    // "any" is not in the table, so it is recognised here and leaves drop_kind unset.
    bool known = kind == "any";
    for (const auto& [name, k] : kKinds)
      if (kind == name) {
        c.faults.drop_kind = k;
        known = true;
      }
    // An unknown kind or a bad count clears drop_kind again, so no half-set fault remains and
    // drop_nth stays 0.
    if (known && nth > 0) {
      c.faults.drop_any = kind == "any";
      c.faults.drop_nth = nth;
    } else {
      c.faults.drop_kind.reset();
    }
  }
  return c;
}

}  // namespace

// These are the names used in transcript notes and drop messages.
const char* answer_kind_name(AnswerKind kind) {
  switch (kind) {
    case AnswerKind::kIdentity:
      return "identity";
    case AnswerKind::kBlock:
      return "block";
    case AnswerKind::kChecksum:
      return "checksum";
    case AnswerKind::kRead:
      return "read";
    case AnswerKind::kVersion:
      return "version";
    case AnswerKind::kTco:
      return "TCO";
    case AnswerKind::kKeylock:
      return "keylock";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

Config Config::load(const std::string& path) {
  Config c = from_ini(platform::IniFile::load(path));
  // Only load resolves the key file, against the settings file's own path; from_text has no path
  // to resolve against.
  c.channel.resolve_key_file(path);
  return c;
}

Config Config::from_text(const std::string& text) {
  return from_ini(platform::IniFile::from_text(text));
}

Config Config::from_environment() {
  const char* path = platform::trusted_env("ZPX_VKBD");
  // An unset or empty ZPX_VKBD gives the defaults without reading any file.
  return (path && *path) ? load(path) : Config{};
}

std::string state_path(const Config& config) {
  // ZPX_VKBD_STATE wins even when set to an empty string, which then means the memory is not kept.
  // XDG_STATE_HOME and HOME are skipped when empty.
  if (const char* env = platform::trusted_env("ZPX_VKBD_STATE")) return env;
  if (config.state_file) return *config.state_file;
  if (const char* xdg = platform::trusted_env("XDG_STATE_HOME"); xdg && *xdg)
    return std::string(xdg) + "/zelk/vkbd.bin";
  if (const char* home = platform::trusted_env("HOME"); home && *home)
    return std::string(home) + "/.local/state/zelk/vkbd.bin";
  return {};
}

}  // namespace vkbd
