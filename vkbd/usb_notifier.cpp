/*
 * Turns each keyboard report into a queued entry that a single background thread hands over, in
 * order, into the key-hook component's shared memory. The sink methods only append under the mutex
 * and notify; run() pops one report at a time and keeps busy_ set while writing it, so flush()
 * also waits for the report in progress. Counted kinds go through post(), and a TCO text then has
 * its readers' processed signals counted down by wait_tco_taken().
 */
#include "vkbd/usb_notifier.h"

#include <algorithm>
#include <cstring>

#include "common/usb_layout.h"
#include "platform/clock.h"

namespace vkbd {

namespace {

namespace u = zpx::usb;

// Indices passed to objects_->event(); each value picks one of the component's events.
enum Event : std::size_t {
  kDown = 0,
  kUp = 1,
  kMsr = 2,
  kTcoEvent = 3,
  kKeylockEvent = 4,
  kScanner = 5,
  kTcoProcessed = 8,
  kDeviceChange = 9
};

// A zero-terminated text cut to its field.
void put_text(void* m, std::size_t at, std::size_t size, const std::string& text) {
  // One byte is kept for the terminator and the memset zeroes the rest of the field, so a shorter
  // text leaves nothing of an earlier one: with size 256 and a 300-character text, 255 bytes are
  // copied and 1 is zeroed. The size must be at least 1.
  const std::size_t n = std::min(text.size(), size - 1);
  auto* p = static_cast<char*>(m) + at;
  std::memcpy(p, text.data(), n);
  std::memset(p + n, 0, size - n);
}

// Waits until the word is 0 or the time is up.
void wait_zero(void* m, std::size_t at, std::int64_t ms) {
  // Polls once per millisecond; on timeout it returns with the word still nonzero, and the caller
  // then overwrites it.
  platform::Deadline d(ms);
  while (u::load_word(m, at) != 0 && !d.expired()) platform::sleep_ms(1);
}

}  // namespace

UsbNotifier::UsbNotifier(std::shared_ptr<UsbObjects> objects,
                         std::function<void(std::uint8_t)> typed)
    : objects_(std::move(objects)), typed_(std::move(typed)), thread_([this] { run(); }) {}

// stop_ is set under the mutex so that run() sees it in its wait predicate; reports still queued
// are not handed over.
UsbNotifier::~UsbNotifier() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void UsbNotifier::key(std::uint32_t code, bool up) {
  queue({up ? What::kKeyUp : What::kKeyDown, code});
}

void UsbNotifier::card(const std::string& track1, const std::string& track2,
                       const std::string& track3) {
  queue({What::kCard, 0, {track1, track2, track3}});
}

void UsbNotifier::keylock(std::int32_t position) {
  queue({What::kKeylock, static_cast<std::uint32_t>(position)});
}

void UsbNotifier::tco(const std::string& text) { queue({What::kTco, 0, {text}}); }
void UsbNotifier::scanner() { queue({What::kScanner}); }
void UsbNotifier::device_change() { queue({What::kDeviceChange}); }

// Scan codes bypass the queue: the callback runs at once on the caller's thread, and without a
// callback they are dropped.
void UsbNotifier::typed(std::uint8_t scan) {
  if (typed_) typed_(scan);
}

void UsbNotifier::flush() {
  std::unique_lock lock(mutex_);
  platform::Deadline d(kFlushMs);
  // The busy_ test covers a report that run() has popped but is still writing; on timeout this
  // returns without any sign.
  changed_.wait_until(lock, d.when(), [&] { return reports_.empty() && !busy_; });
}

void UsbNotifier::queue(Report r) {
  {
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(r));
  }
  changed_.notify_all();
}

void UsbNotifier::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || !reports_.empty(); });
    if (stop_) return;
    Report r = std::move(reports_.front());
    reports_.pop_front();
    busy_ = true;
    // Unlocked during the hand-over, so queue() callers never block behind its bounded waits.
    lock.unlock();
    hand_over(r);
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

void UsbNotifier::hand_over(const Report& r) {
  switch (r.what) {
    case What::kKeyDown:
    case What::kKeyUp: {
      const bool up = r.what == What::kKeyUp;
      post(UsbKind::kKeys, up ? u::kKeyUpCount : u::kKeyDownCount, up ? kUp : kDown, [&](void* m) {
        u::store_word(m, up ? u::kKeyUp : u::kKeyDown, r.value);
        u::store_word(m, up ? u::kKeyUpTaken : u::kKeyDownTaken, 0);
      });
      break;
    }
    case What::kCard:
      post(UsbKind::kCards, u::kMsrCount, kMsr, [&](void* m) {
        put_text(m, u::kTrack1, u::kTrackSize, r.text[0]);
        put_text(m, u::kTrack2, u::kTrackSize, r.text[1]);
        put_text(m, u::kTrack3, u::kTrackSize, r.text[2]);
      });
      break;
    case What::kKeylock:
      post(UsbKind::kKeylock, u::kKeylockCount, kKeylockEvent,
           [&](void* m) { u::store_word(m, u::kKeylock, r.value); });
      break;
    case What::kTco:
      if (post(UsbKind::kTco, u::kTcoCount, kTcoEvent, [&](void* m) {
            put_text(m, u::kTcoData, u::kTcoDataSize, r.text[0]);
            // Reset before the count and event are set, so a processed signal left from the
            // previous text is not counted for this one.
            objects_->event(kTcoProcessed).reset();  // a late reader's signal of the last
          }))
        wait_tco_taken();
      break;
    case What::kScanner:
      objects_->event(kScanner).set();
      break;
    case What::kDeviceChange:
      objects_->event(kDeviceChange).set();
      break;
  }
}

bool UsbNotifier::post(UsbKind kind, std::size_t count_at, std::size_t event,
                       const std::function<void(void*)>& write) {
  const std::uint32_t readers = objects_->registered(kind);
  // Nothing is written and last_count_ is kept, so the next post still waits on the earlier
  // notification's count.
  if (readers == 0) return false;
  void* m = objects_->opos();
  // One notification at a time, whatever its kind: a reader takes the pending kinds in the order
  // of its wait set, not in the order they were made (a release and the next press both pending
  // would reach it press first). Readers that do not take it in time lose it.
  if (last_count_ != count_at) wait_zero(m, last_count_, kHandOverMs);
  wait_zero(m, count_at, kHandOverMs);
  last_count_ = count_at;
  write(m);
  // The count is stored after the data and the event is set last, so a reader woken by the event
  // finds both complete.
  u::store_word(m, count_at, readers);
  objects_->event(event).set();
  return true;
}

// Counts the readers' "processed" signals down to 0; the text is then no longer offered.
void UsbNotifier::wait_tco_taken() {
  void* m = objects_->opos();
  platform::Event& processed = objects_->event(kTcoProcessed);
  platform::Deadline d(kHandOverMs);
  while (u::load_word(m, u::kTcoCount) != 0 && !d.expired()) {
    // Each signal lowers the count by one: with 3 readers, three signals take the count from 3 to
    // 0 and end the loop.
    if (!processed.wait(10)) continue;
    processed.reset();
    u::word(m, u::kTcoCount).fetch_sub(1);
  }
  // Forced to 0 when the wait runs out, so the next post does not wait on readers that never
  // signalled.
  u::store_word(m, u::kTcoCount, 0);
  objects_->event(kTcoEvent).reset();
}

}  // namespace vkbd
