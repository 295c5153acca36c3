// The keyboard's keystrokes on their way to the host. A real keyboard types an answer after it
// has acknowledged the byte that completed the command, and needs milliseconds for it: by then a
// host that captured the keyboard device to read the acknowledge has let it go again. Typing
// keeps that order: batches of scan codes are typed in turn on a thread of their own, each not
// before it is due (times of the platform clock, so ZPX_TIME_SCALE shortens them).
//
// The host's own steps take no time on a real machine, but they are not shortened by the
// clock's scale. So that a shortened answer cannot overtake a host that is still reading its
// acknowledge, a batch that falls due while the NT 4.0 device captures waits until the device
// is released, at most kCaptureWaitMs; after that it is typed into the device's answer queue,
// as a real keyboard's would be.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "vkbd/api.h"

namespace vkbd {

class Typing {
 public:
  using Out = std::function<void(std::uint8_t)>;

  // The longest a due batch waits for a capturing host (system ms): the NT 4.0 sender's own
  // limit for one byte.
  static constexpr std::int64_t kCaptureWaitMs = 1500;

  explicit Typing(Out out);
  // Stops the thread; batches not yet typed are dropped.
  ~Typing();
  Typing(const Typing&) = delete;
  Typing& operator=(const Typing&) = delete;

  // Types the codes delay_ms after now, after every batch given before. A negative delay types
  // them on the calling thread at once (for harnesses that look only at what is typed).
  void after(std::int64_t delay_ms, std::vector<std::uint8_t> codes);
  // Waits until every batch given so far is typed.
  void wait();

 private:
  // Hidden, so that the library's instances of standard containers over it are not exported.
  struct __attribute__((visibility("hidden"))) Batch {
    platform::Deadline due;
    std::vector<std::uint8_t> codes;
  };
  void run();
  void wait_for_release();

  Out out_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> batches_;
  bool typing_ = false;  // the thread is typing a batch it took
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vkbd
