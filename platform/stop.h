// A request to stop the running keyboard operation, process-wide: a program sets it (from a
// signal handler, or when its window is closed) and the transfers of the interface library look
// at it between their frames, so the frame in flight is finished and nothing is begun after it.
#pragma once

#include "platform/api.h"

namespace platform {

// Asks the running operation to stop after its frame in flight. Safe to call from a signal
// handler (it only sets a lock-free flag).
ZPX_PLATFORM_API void request_stop() noexcept;
// True once a stop was requested, until clear_stop().
ZPX_PLATFORM_API bool stop_requested() noexcept;
ZPX_PLATFORM_API void clear_stop() noexcept;

}  // namespace platform
