// The device object of the USB library and what its units share: the key-hook component's
// entries, the shared memory and events it created, the five input queues, the input thread's
// state, the log and the settings file.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/crypt/keys.h"
#include "platform/library.h"
#include "platform/named.h"

namespace zpxusb {

// Overwrites an entry of a queue once it is taken or cleared: card tracks and key codes are not
// left behind in freed memory.
inline void wipe_entry(std::string& s) { zpx::crypt::wipe(s); }
template <typename T>
void wipe_entry(T& value) {
  zpx::crypt::wipe(&value, sizeof value);
}

// A first-in first-out queue shared by the input thread (appends) and the callers (take, clear).
// Every operation is whole: a take never sees a queue another thread is clearing.
template <typename T>
class Queue {
 public:
  void push(T value) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(value));
    }
    ready_.notify_all();
  }
  bool try_take(T& out) {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return false;
    out = items_.front();
    wipe_entry(items_.front());
    items_.pop_front();
    return true;
  }
  bool empty() const {
    std::lock_guard lock(mutex_);
    return items_.empty();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    for (T& item : items_) wipe_entry(item);
    items_.clear();
  }
  // Blocks up to a millisecond of real time, or until something is queued.
  void wait_briefly() {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, std::chrono::milliseconds(1), [this] { return !items_.empty(); });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
};

// The component's events, in the order the device object keeps them.
enum EventIndex {
  kKeyboardEventDown,
  kKeyboardEventUp,
  kMSREvent,
  kTCODataEvent,
  kKeylockEvent,
  kScannerEvent,
  kKLDataProcessedEvent,
  kRestartKeyhookEvent,
  kTCODataProcessedEvent,
  kDeviceChange,
  kEventCount
};

using KeyhookFn = std::int32_t (*)();
using CommandFn = std::uint8_t (*)(const std::uint8_t* bytes, std::int32_t count);

class CZelkHid {
 public:
  CZelkHid();
  virtual ~CZelkHid();
  CZelkHid(const CZelkHid&) = delete;
  CZelkHid& operator=(const CZelkHid&) = delete;

  KeyhookFn InitKeyhook = nullptr;
  KeyhookFn ReleaseKeyhook = nullptr;
  CommandFn zpx_command = nullptr;
  KeyhookFn InsertKeyboard = nullptr;
  KeyhookFn DeleteKeyboard = nullptr;
  KeyhookFn InsertMSR = nullptr;
  KeyhookFn DeleteMSR = nullptr;
  KeyhookFn InsertTCO = nullptr;
  KeyhookFn DeleteTCO = nullptr;
  KeyhookFn InsertKeylock = nullptr;
  KeyhookFn DeleteKeylock = nullptr;
  platform::Library hDll;
  std::atomic<bool> bInit{false};
  std::unique_ptr<platform::SharedMemory> hOposMapFile;
  void* lpvOposSharedData = nullptr;
  std::array<std::unique_ptr<platform::Event>, kEventCount> events;

  Queue<std::uint8_t> myList;      // bytes the keyboard sent (key codes)
  Queue<std::string> myMSRList;    // card tracks, each after its track digit
  Queue<std::string> myTCOList;    // TCO texts and version answers
  Queue<std::int32_t> myKLList;    // keylock positions
  Queue<std::uint32_t> myKeyList;  // key codes with the release and extended bits

  std::mutex thread_mutex;  // guards pThread
  std::unique_ptr<std::thread> pThread;
  std::atomic<bool> bTerminateThread{false};
  // The stop request: a flag the readers may look at, and an event that wakes the thread.
  std::atomic<bool> stop_requested{false};
  std::unique_ptr<platform::Event> evStopThread;   // auto-reset, wakes the input thread
  std::unique_ptr<platform::Event> evThreadEnded;  // manual-reset, set when it has ended
  std::atomic<bool> thread_running{false};

  std::string szKeyhookPath;

  void clear_queues();
};

// The device object; null before start-up, after shut-down and when start-up failed.
CZelkHid* device();

// Held for each whole command (its bytes, and the enable byte after a failed one), so that the
// bytes of two commands, the callers' and the input thread's, never interleave. It is not held
// while a read waits for the keyboard's answer: the input thread may send meanwhile.
std::recursive_mutex& command_mutex();

// The log: when on, each message is appended to the log file with the time. Never fails.
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Reads the log setting of zpxusb.ini (done by Open_USB).
void read_log_setting();
// zpxusb.ini in the folder of the program; empty when the program's path is not known.
std::string settings_path();

// The application's callback, taken atomically; code as the exports' header lists.
void notify(std::int32_t event);

// The input thread: started by Open_USB, stopped by Close_USB and at shut-down.
void start_read_thread(CZelkHid& dev);
// Asks the thread to stop and waits for its end (at most timeout_ms, kWaitForever: no limit);
// from the input thread itself only asks. True when no thread runs any more.
bool stop_read_thread(CZelkHid& dev, std::int64_t timeout_ms);

// The exports the units call among themselves.
std::uint8_t send_byte(std::uint8_t b);
// Sends bytes one at a time up to the first that fails: 0 when all were sent, else 20 + the
// position of the failed byte.
std::uint8_t send_sequence(std::initializer_list<std::uint8_t> bytes);
// The keyboard enable byte F4h, sent after a failed command byte; its own result is ignored.
void send_enable();

}  // namespace zpxusb
