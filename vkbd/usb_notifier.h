// The keyboard's reports written into the key-hook component's shared memory. Each report is
// queued and handed over in order by a thread of its own, so that a keyboard answering a command
// never waits for the reader that is still sending it:
//
// - key down, key up, card, keylock: wait (bounded) until the count of the notification posted
//   before (of any kind) and the kind's own count are 0, write the data,
//   set the count to the number of processes registered for the kind, set the kind's event; every
//   registered process takes the data and lowers the count. With nobody registered nothing is
//   written.
// - TCO text: written the same way; the readers do not lower its count but set
//   "TCODataProcessedEvent" after taking it, so the count is lowered here for each of those, and
//   the text's event is reset once everybody had it (or the wait ran out).
// - scanner and device change: the event alone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/usb_layout.h"
#include "vkbd/usb_host.h"
#include "vkbd/usb_keyboard.h"

namespace vkbd {

class UsbNotifier : public UsbSink {
 public:
  // How long a report waits for the readers of the one before it (system milliseconds).
  static constexpr std::int64_t kHandOverMs = 2000;

  UsbNotifier(std::shared_ptr<UsbObjects> objects, std::function<void(std::uint8_t)> typed);
  ~UsbNotifier() override;

  void key(std::uint32_t code, bool up) override;
  void card(const std::string& track1, const std::string& track2,
            const std::string& track3) override;
  void keylock(std::int32_t position) override;
  void tco(const std::string& text) override;
  void scanner() override;
  void device_change() override;
  void typed(std::uint8_t scan) override;

  // Waits until every report queued so far is handed over (at most kFlushMs: each hand-over is
  // bounded itself, this only keeps a stalled machine from hanging the caller).
  static constexpr std::int64_t kFlushMs = 60000;
  void flush();

 private:
  enum class What { kKeyDown, kKeyUp, kCard, kKeylock, kTco, kScanner, kDeviceChange };
  struct Report {
    What what;
    std::uint32_t value = 0;
    std::vector<std::string> text = {};
  };

  void queue(Report r);
  void run();
  void hand_over(const Report& r);
  bool post(UsbKind kind, std::size_t count_at, std::size_t event,
            const std::function<void(void*)>& write);
  void wait_tco_taken();

  std::shared_ptr<UsbObjects> objects_;
  std::function<void(std::uint8_t)> typed_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Report> reports_;
  bool busy_ = false;
  bool stop_ = false;
  // Where the count of the last notification posted lies (the hand-over thread's own).
  std::size_t last_count_ = zpx::usb::kKeyDownCount;
  std::thread thread_;
};

}  // namespace vkbd
