#include "platform/settings_report.h"

#include <errno.h>

#include <cstdio>
#include <mutex>
#include <set>

namespace platform {

void report_setting(const std::string& text) {
  if (text.empty()) return;
  static std::mutex mutex;
  static std::set<std::string> said;
  std::lock_guard lock(mutex);
  // A file rewritten in a loop could give ever new texts: a few hundred are enough to show it.
  if (said.size() >= 256 || !said.insert(text).second) return;
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
}

}  // namespace platform
