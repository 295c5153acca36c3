#include "interface/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "interface/log.h"
#include "interface/state.h"
#include "platform/registry.h"

namespace zpxi {

namespace {

constexpr std::size_t kLogNameMax = 254;

// A DWORD value; a value of another type counts as absent.
bool dword(const platform::Registry& reg, const char* name, std::uint32_t& out) {
  return reg.read_dword(kSettingsKey, name, out) == platform::RegResult::Ok;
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
  if (reg.read_string(kSettingsKey, "LOGFILENAME", name) == platform::RegResult::Ok &&
      !name.empty()) {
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
