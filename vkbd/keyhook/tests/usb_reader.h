// A reader of the key-hook component's notifications that takes each one the way the USB library
// does: wait for the kind's event, read the data, reset the event when the count is 1, lower the
// count, then wait (bounded) until every other registered process took it too. TCO texts: reset
// the event when the count is 1 and set "TCODataProcessedEvent". Used by the tests and by the
// helper program that plays a second process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/usb_layout.h"
#include "platform/clock.h"
#include "platform/named.h"

namespace zpx_test {

class UsbReader {
 public:
  enum Kind { kDown = 0, kUp = 1, kCard = 2, kTco = 3, kKeylock = 4, kScanner = 5, kChange = 9 };

  // Opens the memory and events; ok() tells whether they exist.
  UsbReader() {
    namespace u = zpx::usb;
    memory_ = platform::SharedMemory::open(u::kOposMemoryName);
    for (int i = 0; i < 10; ++i) events_[i] = platform::Event::open(u::kEventNames[i]);
  }
  bool ok() const {
    for (auto& e : events_)
      if (!e) return false;
    return memory_ && memory_->size() >= zpx::usb::kOposMemorySize;
  }
  void* memory() const { return memory_->data(); }
  platform::Event& event(int kind) { return *events_[kind]; }

  // The next notification of the kind within ms system milliseconds: key code, keylock
  // position, or 0 for a card, a TCO text, a scanner or a device change (text() holds the text).
  std::optional<std::uint32_t> take(Kind kind, std::int64_t ms) {
    if (!events_[kind]->wait(ms)) return std::nullopt;
    namespace u = zpx::usb;
    void* m = memory();
    switch (kind) {
      case kDown:
        return take_counted(kind, u::kKeyDownCount, u::load_word(m, u::kKeyDown), u::kKeyDownTaken);
      case kUp:
        return take_counted(kind, u::kKeyUpCount, u::load_word(m, u::kKeyUp), u::kKeyUpTaken);
      case kCard:
        text_ = field(u::kTrack1, u::kTrackSize) + "|" + field(u::kTrack2, u::kTrackSize) + "|" +
                field(u::kTrack3, u::kTrackSize);
        return take_counted(kind, u::kMsrCount, 0, 0);
      case kKeylock:
        return take_counted(kind, u::kKeylockCount, u::load_word(m, u::kKeylock), 0);
      case kTco:
        text_ = field(u::kTcoData, u::kTcoDataSize);
        if (u::load_word(m, u::kTcoCount) == 1) events_[kind]->reset();
        events_[8]->set();
        return 0;
      default:
        events_[kind]->reset();
        return 0;
    }
  }
  const std::string& text() const { return text_; }

 private:
  // A count of 0 means a stale signal: nothing to take.
  std::optional<std::uint32_t> take_counted(Kind kind, std::size_t count_at, std::uint32_t value,
                                            std::size_t taken_at) {
    namespace u = zpx::usb;
    void* m = memory();
    if (u::load_word(m, count_at) == 0) {
      events_[kind]->reset();
      return std::nullopt;
    }
    if (u::load_word(m, count_at) == 1) events_[kind]->reset();
    u::word(m, count_at).fetch_sub(1);
    if (taken_at) u::store_word(m, taken_at, 1);
    platform::Deadline d(500);
    while (u::load_word(m, count_at) != 0 && !d.expired()) platform::sleep_ms(1);
    return value;
  }
  std::string field(std::size_t at, std::size_t size) const {
    const char* p = static_cast<const char*>(memory()) + at;
    std::size_t n = 0;
    while (n < size && p[n]) ++n;
    return std::string(p, n);
  }

  std::unique_ptr<platform::SharedMemory> memory_;
  std::unique_ptr<platform::Event> events_[10];
  std::string text_;
};

}  // namespace zpx_test
