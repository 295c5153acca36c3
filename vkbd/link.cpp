/*
 * Bytes are counted and scheduled under the mutex, each batch starting no earlier than free_at_.
 * The calling thread sleeps outside the lock only when it is at least the slack ahead of schedule.
 * How late its wake-up came is kept per thread, to move that thread's next start earlier.
 */
#include "vkbd/link.h"

#include <algorithm>

#include "platform/clock.h"

namespace vkbd {

Link::Clock Link::platform_clock() {
  return Clock{[] { return platform::now(); }, [](TimePoint when) { platform::sleep_until(when); }};
}

Link::Link(int byte_time_us, Clock clock, std::chrono::nanoseconds slack)
    : byte_time_us_(std::max(0, byte_time_us)), clock_(std::move(clock)), slack_(slack) {}

// Linear search; a thread seen for the first time is added with zero lateness, and entries are
// never removed.
std::chrono::nanoseconds& Link::late_of(std::thread::id thread) {
  for (auto& [id, late] : late_)
    if (id == thread) return late;
  return late_.emplace_back(thread, std::chrono::nanoseconds{0}).second;
}

void Link::carry(int bytes) {
  if (bytes <= 0) return;
  const auto thread = std::this_thread::get_id();
  TimePoint due;
  {
    std::lock_guard lock(mutex_);
    bytes_ += bytes;
    if (byte_time_us_ == 0) return;
    // The sender's own time since its last hold counts; the wake-up latency of that hold does not.
    const TimePoint now = clock_.now();
    // Example: byte time 1000, 3 bytes, lateness 2 ms, link already free: start = now - 2 ms, due
    // = now + 1 ms, under the 5 ms slack, so no sleep.
    const TimePoint start = std::max(free_at_, now - late_of(thread));
    due = start + platform::real_duration_us(static_cast<std::int64_t>(bytes) * byte_time_us_);
    free_at_ = due;
    if (due - now < slack_) {
      late_of(thread) = std::max(std::chrono::nanoseconds{0}, now - due);
      return;
    }
  }
  // Sleeping without the lock lets other senders queue behind free_at_ meanwhile.
  clock_.sleep_until(due);
  std::lock_guard lock(mutex_);
  late_of(thread) = std::max(std::chrono::nanoseconds{0}, clock_.now() - due);
}

long Link::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace vkbd
