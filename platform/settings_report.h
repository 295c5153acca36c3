// A settings value that cannot be read is said on the standard error, once per process (settings
// are read afresh for every operation), after the program's name: "zpxkbd: registry ... LOGFILE
// ... setting ignored". Libraries also write it into their own logs, where a log is on.
#pragma once

#include <string>

#include "platform/api.h"

namespace platform {

// Says text on the standard error unless this process said it already; empty text says nothing.
ZPX_PLATFORM_API void report_setting(const std::string& text);

}  // namespace platform
