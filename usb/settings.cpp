/*
 * Loads the settings only when platform::untrusted_file_problem returns no reason for the file;
 * otherwise it returns an empty IniFile, so every value takes its default. Each refusal reason
 * goes to standard error once per process. Problems with a single switch or number go to
 * platform::report_setting and are also returned to the caller. channel_keys picks the channel's
 * key mode from the Crypt section.
 */
#include "usb/settings.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <mutex>
#include <set>

#include "platform/private_files.h"
#include "platform/settings_report.h"

namespace zpxusb {

namespace {

// Each refusal once: the settings are read for every card and every handshake.
void report_once(const std::string& problem) {
  static std::mutex mutex;
  static std::set<std::string> said;
  std::lock_guard lock(mutex);
  // insert returns false for a reason already stored, so each distinct reason prints once, however
  // often the settings are loaded.
  if (!said.insert(problem).second) return;
  std::fprintf(stderr, "%s: not used\n", problem.c_str());
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

platform::IniFile load_settings(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return {};
  if (const std::string problem = platform::untrusted_file_problem(path); !problem.empty()) {
    report_once(problem);
    return {};
  }
  return platform::IniFile::load(path);
}

std::string switch_problem(const platform::IniFile& ini, const char* section, const char* key) {
  std::string why = ini.switch_problem(section, key, {"ON", "OFF", "TRUE", "FALSE", "1", "0"});
  platform::report_setting(why);
  return why;
}

std::string number_problem(const platform::IniFile& ini, const char* section, const char* key) {
  std::string why = ini.integer_problem(section, key);
  platform::report_setting(why);
  return why;
}

ChannelKeys channel_keys(const platform::IniFile& ini) {
  // Called only for its report; the result is dropped. Enabled is then read below, where any value
  // but TRUE, ON or 1 gives kNone, so YES becomes "YES" and gives kNone.
  switch_problem(ini, "Crypt", "Enabled");
  const std::string on = upper(ini.read_string("Crypt", "Enabled", "", 256));
  if (on != "TRUE" && on != "ON" && on != "1") return ChannelKeys::kNone;
  return ini.read_string("Crypt", "KeyFile", "", 256).empty() ? ChannelKeys::kPublished
                                                              : ChannelKeys::kOwn;
}

}  // namespace zpxusb
