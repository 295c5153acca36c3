/*
 * One process-wide lock-free flag, set by request_stop, reset by clear_stop and read by
 * stop_requested; being lock-free lets signal handlers set it.
 */
#include "platform/stop.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from signal handlers");

}  // namespace

void request_stop() noexcept { g_stop.store(true); }
bool stop_requested() noexcept { return g_stop.load(); }
void clear_stop() noexcept { g_stop.store(false); }

}  // namespace platform
