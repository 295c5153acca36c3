#include "interface/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "interface/log.h"
#include "interface/state.h"
#include "platform/registry.h"
#include "platform/settings_report.h"

namespace zpxi {

namespace {

constexpr std::size_t kLogNameMax = 254;

// A value written but not read counts as absent, as the settings say; it is named in the log
// and on the standard error, so that a stray comment after a value does not switch a setting
// off unseen.
void report_unread(const platform::Registry& reg, const char* name, platform::RegResult r,
                   const char* type) {
  std::string why;
  if (r == platform::RegResult::WrongType)
    why = std::string("is not a ") + type;
  else if (r == platform::RegResult::NoValue)
    why = reg.unreadable(kSettingsKey, name);
  if (why.empty()) return;
  const std::string text = "registry HKEY_LOCAL_MACHINE" + std::string(kSettingsKey) + " " + name +
                           " " + why + ": setting ignored";
  log(" " + text);
  platform::report_setting(text);
}

// A DWORD value; a value of another type counts as absent.
bool dword(const platform::Registry& reg, const char* name, std::uint32_t& out) {
  const platform::RegResult r = reg.read_dword(kSettingsKey, name, out);
  report_unread(reg, name, r, "DWORD");
  return r == platform::RegResult::Ok;
}

// A value that sets an int setting and is logged with the setting's new value.
void read_logged(const platform::Registry& reg, const char* name, int& target, const char* text) {
  std::uint32_t v = 0;
  if (!dword(reg, name, v)) return;
  target = static_cast<int>(v);
  log(text, target);
}

void read_log_settings(const platform::Registry& reg) {
  Settings& s = state().settings;
  std::uint32_t v = 0;
  if (dword(reg, "LOGFILE", v)) s.logging = (v & 0xFF) != 0;
  if (dword(reg, "LogLimit", v)) s.log_limit = v;
  std::string name;
  const platform::RegResult r = reg.read_string(kSettingsKey, "LOGFILENAME", name);
  report_unread(reg, "LOGFILENAME", r, "string");
  if (r == platform::RegResult::Ok && !name.empty()) {
    s.log_name = name.substr(0, kLogNameMax);
    // Opening the named file for appending creates it when it is missing: for the running user
    // alone, and never through a link.
    const int fd = ::open(s.log_name.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace

void read_settings() {
  State& st = state();
  Settings& s = st.settings;
  s.logging = false;
  s.log_limit = 0;
  st.bCheck = 1;
  s.nchecktime = 100;

  const platform::Registry reg = platform::Registry::open_default();
  if (!reg.key_exists(kSettingsKey)) return;
  read_log_settings(reg);
  std::uint32_t v = 0;
  if (dword(reg, "SKIPINTERFACETEST", v)) {
    if (v != 0) st.bCheck = 0;
    log(" SKIPINTERFACETEST bCheck = ", st.bCheck);
  }
  read_logged(reg, "CHECKW95", s.nW95Check, " CHECKW95 nW95Check = ");
  read_logged(reg, "CHECKXP", s.nXPCheck, " CHECKXP nXPCheck = ");
  read_logged(reg, "CHECKNT", s.nNTCheck, " CHECKNT nNTCheck = ");
  read_logged(reg, "CHECKUSB", s.nUSBCheck, " CHECKUSB nUSBCheck = ");
  read_logged(reg, "SECURE", s.nSecure, " SECURE nSecure = ");
  read_logged(reg, "CHECKTIME", s.nchecktime, " CHECKTIME nchecktime = ");
  read_logged(reg, "USBTIMEOUT", s.nUSBResponseTimeout, " USBTIMEOUT nUSBResponseTimeout = ");
}

}  // namespace zpxi
