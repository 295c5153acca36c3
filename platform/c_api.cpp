// What a C application needs of the platform beside the service library: the message queue of
// the thread that opened the keyboard hook. The hook, the service library's timers and its
// callbacks run while that thread dispatches its queue.
#include <cstdint>

#include "platform/api.h"
#include "platform/queue.h"

extern "C" ZPX_PLATFORM_API std::int32_t zpx_platform_queue_fd(void) {
  try {
    return platform::queue_fd();
  } catch (...) {
    return -1;
  }
}

extern "C" ZPX_PLATFORM_API std::int32_t zpx_platform_pump(std::int32_t timeout_ms) {
  try {
    if (!platform::queue_ready()) return -1;
    platform::wait_message(timeout_ms);
    return static_cast<std::int32_t>(platform::pump_messages());
  } catch (...) {
    return -1;
  }
}
