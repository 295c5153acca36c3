/*
 * Connects the Keyboard model to a UsbSink through a queue of deliveries run by one worker thread.
 * command() feeds the host's bytes to the keyboard one at a time and posts the reports it answers
 * with, delayed as the keyboard says. The user's actions update the keyboard first and then reach
 * the sink through now(), which blocks until they are delivered. Deliveries are numbered when
 * posted and counted when run, and wait() compares the two.
 */
#include "vkbd/usb_keyboard.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "common/usb_layout.h"
#include "platform/clock.h"

namespace vkbd {

namespace {

constexpr std::size_t kTrackLimit = zpx::usb::kTrackSize - 1;  // characters of a track text

// Longer tracks are cut, both in the note and in what the sink receives.
std::string bounded_track(const std::string& track) { return track.substr(0, kTrackLimit); }

}  // namespace

// Reports reach the sink in order on a thread of their own, answers not before they are due, so
// that a slow keyboard is slow for the host and never for the sender of the command.
struct UsbKeyboard::Impl {
  struct Batch {
    platform::Deadline due;
    std::function<void()> deliver;
  };

  Impl(std::shared_ptr<Keyboard> k, UsbSink& s) : keyboard(std::move(k)), sink(s) {}

  // Queues a delivery; returns its number, for wait().
  std::uint64_t post(std::int64_t delay_ms, std::function<void()> deliver) {
    std::lock_guard lock(mutex);
    batches.push_back({platform::Deadline(delay_ms), std::move(deliver)});
    changed.notify_all();
    // Numbers start at 1, so wait(0) returns at once.
    return ++posted;
  }
  void wait(std::uint64_t number) {
    std::unique_lock lock(mutex);
    // Stopping also releases waiters, so no caller stays blocked while the keyboard is destroyed.
    changed.wait(lock, [&] { return delivered >= number || stopping; });
  }
  // Delivers at once, after everything queued before, and returns when it is delivered.
  void now(std::function<void()> deliver) { wait(post(0, std::move(deliver))); }
  std::uint64_t last_posted() {
    std::lock_guard lock(mutex);
    return posted;
  }
  void run();
  void report(const UsbReport& r);

  std::shared_ptr<Keyboard> keyboard;
  UsbSink& sink;
  std::mutex command_mutex;  // the bytes of one call are not mixed with another caller's
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Batch> batches;
  std::uint64_t posted = 0, delivered = 0;
  bool stopping = false;
  std::thread thread;  // last: started when everything it uses is there
};

void UsbKeyboard::Impl::run() {
  std::unique_lock lock(mutex);
  for (;;) {
    changed.wait(lock, [&] { return stopping || !batches.empty(); });
    if (stopping) return;
    // Only the front's deadline is watched, so batches run in posting order: a key posted after an
    // answer due in 50 ms is delivered after that answer.
    const auto when = batches.front().due.when();
    if (changed.wait_until(lock, when, [&] { return stopping; })) return;
    auto deliver = std::move(batches.front().deliver);
    batches.pop_front();
    // The lock is released during delivery, so posts from other threads are not held up while the
    // sink works.
    lock.unlock();
    deliver();
    lock.lock();
    // A batch counts as delivered only after deliver returns, so wait(n) means the n-th delivery
    // has finished.
    ++delivered;
    changed.notify_all();
  }
}

void UsbKeyboard::Impl::report(const UsbReport& r) {
  switch (r.kind) {
    case UsbReport::Kind::kKey:
      // Answer bytes are reported as key-downs only.
      sink.key(r.byte, false);
      break;
    case UsbReport::Kind::kTyped:
      sink.typed(r.byte);
      break;
    case UsbReport::Kind::kTco:
      sink.tco(r.text);
      break;
    case UsbReport::Kind::kKeylock:
      sink.keylock(r.position);
      break;
  }
}

UsbKeyboard::UsbKeyboard(std::shared_ptr<Keyboard> keyboard, UsbSink& sink)
    : impl_(std::make_unique<Impl>(std::move(keyboard), sink)) {
  // The thread starts only after impl_ is fully built, since run uses it.
  impl_->thread = std::thread([this] { impl_->run(); });
}

UsbKeyboard::~UsbKeyboard() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    // Queued batches are dropped; join still waits for a delivery already under way.
    impl_->changed.notify_all();
  }
  impl_->thread.join();
}

bool UsbKeyboard::command(const std::uint8_t* bytes, std::size_t count) {
  // A null pointer with count 0 is an empty command and succeeds.
  if (!bytes && count > 0) return false;
  std::lock_guard lock(impl_->command_mutex);
  for (std::size_t i = 0; i < count; ++i) {
    Keyboard::UsbReply reply = impl_->keyboard->usb_byte(bytes[i]);
    if (!reply.reports.empty()) {
      // The reports of one byte are delivered together and in order, after the delay the keyboard
      // gave.
      impl_->post(reply.delay_ms, [impl = impl_.get(), reports = std::move(reply.reports)] {
        for (const UsbReport& r : reports) impl->report(r);
      });
    }
    // The first byte not taken ends the call and leaves the rest unread, but its reports are still
    // posted.
    if (!reply.taken) return false;
  }
  return true;
}

// Only deliveries posted before this call are waited for.
void UsbKeyboard::wait_reported() { impl_->wait(impl_->last_posted()); }

void UsbKeyboard::press_key(std::uint8_t code, bool extended) {
  // The extended flag is ORed above the code's low byte.
  const std::uint32_t c = code | (extended ? zpx::usb::kKeyExtendedBit : 0u);
  impl_->keyboard->usb_key_report(c, false);
  impl_->now([this, c] { impl_->sink.key(c, false); });
}

void UsbKeyboard::release_key(std::uint8_t code, bool extended) {
  const std::uint32_t c = code | (extended ? zpx::usb::kKeyExtendedBit : 0u);
  impl_->keyboard->usb_key_report(c, true);
  impl_->now([this, c] { impl_->sink.key(c, true); });
}

void UsbKeyboard::swipe(const std::string& track1, const std::string& track2,
                        const std::string& track3) {
  std::string t1 = bounded_track(track1), t2 = bounded_track(track2), t3 = bounded_track(track3);
  impl_->keyboard->usb_note("card swiped: \"" + t1 + "\", \"" + t2 + "\", \"" + t3 + "\"");
  impl_->now([this, t1, t2, t3] { impl_->sink.card(t1, t2, t3); });
}

void UsbKeyboard::turn_keylock(std::int32_t position) {
  impl_->keyboard->turn_keylock(position);
  impl_->now([this, position] { impl_->sink.keylock(position); });
}

void UsbKeyboard::scan() {
  impl_->keyboard->usb_note("scanner report");
  impl_->now([this] { impl_->sink.scanner(); });
}

void UsbKeyboard::replug() {
  impl_->keyboard->usb_replugged();
  impl_->now([this] { impl_->sink.device_change(); });
}

Keyboard& UsbKeyboard::keyboard() { return *impl_->keyboard; }

}  // namespace vkbd
