/*
 * Types batches of scan codes through the out hook on one worker thread, which the first delayed
 * batch starts, in the order they were given and none before its deadline. One mutex guards the
 * queue and the typing and stop flags. One condition variable wakes both the worker and the
 * callers of wait() whenever any of them changes.
 */
#include "vkbd/typing.h"

#include "platform/kbddev.h"

namespace vkbd {

Typing::Typing(Out out) : out_(std::move(out)) {}

Typing::~Typing() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Typing::after(std::int64_t delay_ms, std::vector<std::uint8_t> codes) {
  if (codes.empty()) return;
  // An immediate batch first waits for the queued ones, so it cannot overtake codes given earlier.
  if (delay_ms < 0) {
    wait();
    for (std::uint8_t c : codes) out_(c);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    batches_.push_back({platform::Deadline(delay_ms), std::move(codes)});
  }
  changed_.notify_all();
}

void Typing::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stop_ || (batches_.empty() && !typing_); });
}

void Typing::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || !batches_.empty(); });
    if (stop_) return;
    if (changed_.wait_until(lock, batches_.front().due.when(), [&] { return stop_; })) return;
    Batch batch = std::move(batches_.front());
    batches_.pop_front();
    typing_ = true;
    // The lock is released here because wait_for_release takes mutex_ itself, and so that after()
    // can queue more while out_ types.
    lock.unlock();
    wait_for_release();
    for (std::uint8_t c : batch.codes) out_(c);
    lock.lock();
    typing_ = false;
    changed_.notify_all();
  }
}

void Typing::wait_for_release() {
  platform::Deadline limit(kCaptureWaitMs);
  std::unique_lock lock(mutex_);
  while (platform::keyboard_device_capturing() && !limit.expired())
    if (changed_.wait_for(lock, platform::real_duration(1), [&] { return stop_; })) return;
}

}  // namespace vkbd
