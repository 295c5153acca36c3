// The time bytes take on their way between host and keyboard. The link carries one byte at a
// time, each taking the configured byte time (system microseconds, so ZPX_TIME_SCALE scales it):
// a sender is held, asleep, until its bytes have crossed, after any bytes already under way.
//
// The link keeps its own schedule: a sender is let go when its bytes are due, and the time the
// system takes to wake it beyond that point is not charged to it. Its next bytes cross that much
// sooner, so a long exchange takes its bytes' time whatever the latency of the system's sleeps;
// only the time a sender itself spends between its bytes adds to it.
//
// A sender runs ahead of the schedule by less than the slack (a few milliseconds of real time)
// before it is held, and then until its bytes are due: a byte time of a millisecond does not cost
// a sleep and a wake-up per byte, which would take more of the processor than the exchange.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "vkbd/api.h"

namespace vkbd {

class Link {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Where the link reads the time and sleeps: the platform clock, or a test's own.
  struct Clock {
    std::function<TimePoint()> now;
    std::function<void(TimePoint)> sleep_until;
  };
  static Clock platform_clock();

  static constexpr std::chrono::nanoseconds kSlack = std::chrono::milliseconds(5);

  explicit Link(int byte_time_us, Clock clock = platform_clock(),
                std::chrono::nanoseconds slack = kSlack);

  // Holds the calling thread until the bytes have crossed. Counted also without a byte time.
  void carry(int bytes);
  // Bytes carried so far.
  long bytes() const;
  int byte_time_us() const { return byte_time_us_; }

 private:
  std::chrono::nanoseconds& late_of(std::thread::id thread);

  int byte_time_us_;
  Clock clock_;
  std::chrono::nanoseconds slack_;
  mutable std::mutex mutex_;
  long bytes_ = 0;
  TimePoint free_at_{};  // when the bytes under way have crossed
  // For each sending thread: how much later than due its last hold let it go.
  std::vector<std::pair<std::thread::id, std::chrono::nanoseconds>> late_;
};

}  // namespace vkbd
