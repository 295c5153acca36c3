// The input thread: waits for the component's events, takes the keyboard's input out of the
// shared memory into the five queues and tells the application through its callback.
#include <cstring>

#include "common/card_mask.h"
#include "common/usb_layout.h"
#include "platform/clock.h"
#include "usb/card_output.h"
#include "usb/crypt.h"
#include "usb/device.h"

namespace zpxusb {

namespace usb = zpx::usb;

namespace {

// A count the component raised must fall to 0 (every registered process took the data) within
// this many system milliseconds; then the event is reset anyway.
constexpr std::int64_t kTakeWait = 500;
constexpr std::int64_t kPassWait = 100;

// The wait set, in the order of the wait results.
enum Position {
  kKeyDown,
  kKeyUp,
  kCard,
  kStop,
  kTco,
  kKeylock,
  kScanner,
  kDeviceChangePos,
  kPositions
};

// The log shows a wait's result in the numbers of the system the log format comes from: a
// timeout as 258, a failed wait as FFFFFFFFh.
unsigned logged_result(int result) {
  if (result == platform::kWaitTimeout) return 258;
  if (result == platform::kWaitFailed) return 0xFFFFFFFFu;
  return static_cast<unsigned>(result);
}

struct Notification {
  std::size_t count;
  EventIndex event;
  const char* timeout_text;
};

constexpr Notification kKeyDownNote{usb::kKeyDownCount, kKeyboardEventDown,
                                    "WAIT_OBJECT_0 KeyboardDataDown Timeout "};
constexpr Notification kKeyUpNote{usb::kKeyUpCount, kKeyboardEventUp,
                                  "WAIT_OBJECT_1 KeyboardDataUp Timeout "};
constexpr Notification kCardNote{usb::kMsrCount, kMSREvent,
                                 "ReadThreadProc WAIT_OBJECT_2 MSRData Timeout "};
constexpr Notification kKeylockNote{usb::kKeylockCount, kKeylockEvent,
                                    "(WAIT_OBJECT_0 + 5) Keylock Timeout "};

class Reader {
 public:
  explicit Reader(CZelkHid& dev) : dev_(dev), mem_(dev.lpvOposSharedData) {}
  void run();

 private:
  bool pending(const Notification& n);
  void drop_stale(platform::Event& event, std::size_t test, std::size_t count);
  void take(const Notification& n);
  void key(bool down);
  void card();
  void tco();
  void keylock();
  void handle(int result);
  std::string text(std::size_t offset, std::size_t size);

  CZelkHid& dev_;
  void* mem_;
};

// A signal without a pending notification (count 0) carries nothing: the event is reset and
// nothing is taken.
bool Reader::pending(const Notification& n) {
  if (usb::load_word(mem_, n.count) != 0) return true;
  dev_.events[n.event]->reset();
  // The component may have posted between the look and the reset: its signal stays.
  if (usb::load_word(mem_, n.count) == 0) return false;
  dev_.events[n.event]->set();
  return true;
}

// Lowers the count (never below 0) and resets the event when this process is the last to take
// the notification. Otherwise waits a bounded time for the others: until the count is 0 or the
// last of them has reset the event. Once this process lowered the count to 0 it does not look at
// it again: the component may already have posted the next notification.
void Reader::take(const Notification& n) {
  auto count = usb::word(mem_, n.count);
  platform::Event& event = *dev_.events[n.event];
  std::uint32_t c = count.load();
  if (c == 1) event.reset();
  while (c != 0 && !count.compare_exchange_weak(c, c - 1)) {
  }
  if (c <= 1) return;
  const platform::Deadline deadline(kTakeWait);
  while (count.load() != 0 && event.wait(0)) {
    if (deadline.expired()) {
      log("%s", n.timeout_text);
      event.reset();
      return;
    }
    std::this_thread::yield();
  }
}

// A text of the memory, bounded by its field and terminated.
std::string Reader::text(std::size_t offset, std::size_t size) {
  const char* p = static_cast<const char*>(mem_) + offset;
  return std::string(p, strnlen(p, size));
}

void Reader::key(bool down) {
  const Notification& note = down ? kKeyDownNote : kKeyUpNote;
  if (!pending(note)) return;
  const std::size_t at = down ? usb::kKeyDown : usb::kKeyUp;
  // The data are read before the count is lowered: once it is 0 the component may write the
  // next key over them.
  std::uint32_t code = usb::load_word(mem_, at);
  std::uint8_t byte = code & 0xFF;
  if (byte == usb::kKeyCodeFor00) {
    byte = 0x00;
    code -= 252;
    usb::store_word(mem_, at, code);
  } else if (byte == usb::kKeyCodeFor80) {
    byte = 0x80;
    code -= 125;
    usb::store_word(mem_, at, code);
  }
  // Key codes are logged without their value: a cashier may type a card number.
  if (crypt::flags() & crypt::kKeys) {
    log(down ? "Key Down Crypt: %s " : "Key Up Crypt: %s ", "decrypted, len 1");
    code = crypt::decrypt_key(code);
  }
  take(note);
  log(down ? "Key Down: %s " : "Key Up: %s ", "**");
  dev_.myKeyList.push(down ? code : code | usb::kKeyReleaseBit);
  usb::store_word(mem_, down ? usb::kKeyDownTaken : usb::kKeyUpTaken, 1);
  if (down) {
    dev_.myList.push(byte);
    notify(1);
    log("Daten Down: 0x%s ", "**");
  } else {
    dev_.myList.push(byte | 0x80);
    notify(2);
    log("Key Up: 0x%s ", "**");
  }
  zpx::crypt::wipe(&code, sizeof code);
  zpx::crypt::wipe(&byte, sizeof byte);
}

void Reader::card() {
  if (!pending(kCardNote)) return;
  static const char* const kCryptTexts[] = {"MSR Crypt Track 1: %s  ", "MSR Crypt Track 2: %s  ",
                                            "MSR Crypt Track 3: %s  "};
  static const char* const kDataTexts[] = {"MSR Data Track 1: %s  ", "MSR Data Track 2: %s  ",
                                           "MSR Data Track 3: %s  "};
  static const std::size_t kOffsets[] = {usb::kTrack1, usb::kTrack2, usb::kTrack3};
  static const std::uint8_t kFlags[] = {crypt::kTrack1, crypt::kTrack2, crypt::kTrack3};
  crypt::rekey_for_card();
  char tracks[3][usb::kTrackSize + 1];
  for (int i = 0; i < 3; ++i) {
    std::string t = text(kOffsets[i], usb::kTrackSize);
    std::memcpy(tracks[i], t.c_str(), t.size() + 1);
    zpx::crypt::wipe(t);
    if (crypt::flags() & kFlags[i]) {
      // What was decrypted, never its value: with the published keys anybody could decrypt it.
      const std::string what = "decrypted, len " + std::to_string(std::strlen(tracks[i]));
      log(kCryptTexts[i], what.c_str());
      crypt::decrypt_track(tracks[i], sizeof tracks[i]);
      tracks[i][usb::kTrackSize] = '\0';
    }
  }
  // The log shows a track's length and its card number masked, nothing else of it.
  for (int i = 0; i < 3; ++i) log(kDataTexts[i], zpx::track_log_text(tracks[i]).c_str());
  if (card_output::on()) {
    for (int i = 0; i < 3; ++i) card_output::write_track(i + 1, tracks[i], sizeof tracks[i]);
  } else {
    for (int i = 0; i < 3; ++i) dev_.myMSRList.push(std::string(1, char('1' + i)) + tracks[i]);
    notify(3);
  }
  zpx::crypt::wipe(tracks, sizeof tracks);
  take(kCardNote);
}

void Reader::tco() {
  const std::uint32_t count = usb::load_word(mem_, usb::kTcoCount);
  if (count == 0) {
    dev_.events[kTCODataEvent]->reset();
    return;
  }
  char data[usb::kTcoDataSize + 1];
  const std::string t = text(usb::kTcoData, usb::kTcoDataSize);
  std::memcpy(data, t.c_str(), t.size() + 1);
  if (static_cast<std::uint8_t>(data[0]) == usb::kChannelMessage) {
    crypt::handle_message(data, sizeof data);
  } else {
    dev_.myTCOList.push(data);
    log("ReadThreadProc TCO Data: %s  ", zpx::mask_card_numbers(data).c_str());
    notify(5);
  }
  if (count == 1) dev_.events[kTCODataEvent]->reset();
  dev_.events[kTCODataProcessedEvent]->set();
}

void Reader::keylock() {
  if (!pending(kKeylockNote)) return;
  std::uint32_t position = usb::load_word(mem_, usb::kKeylock);
  // An encrypted position is logged without its value; one sent in clear is no secret.
  if (crypt::flags() & crypt::kKeylock) {
    log("Keylock Crypt: %s  ", "decrypted, len 1");
    position = crypt::decrypt_keylock(position);
    log("ReadThreadProc Keylock: %s  ", "*");
  } else {
    log("ReadThreadProc Keylock: %i  ", static_cast<int>(position));
  }
  dev_.myKLList.push(static_cast<std::int32_t>(position));
  take(kKeylockNote);
  dev_.events[kKLDataProcessedEvent]->set();
  notify(4);
}

void Reader::handle(int result) {
  switch (result) {
    case kKeyDown:
      key(true);
      break;
    case kKeyUp:
      key(false);
      break;
    case kCard:
      card();
      break;
    case kStop:
      log("ReadThreadProc pZelkHid->bTerminateThread = TRUE ");
      break;
    case kTco:
      tco();
      break;
    case kKeylock:
      keylock();
      break;
    case kScanner:
      notify(8);
      log("ReadThreadProc hScannerEvent ");
      dev_.events[kScannerEvent]->reset();
      break;
    case kDeviceChangePos:
      log("ReadThreadProc hDeviceChange ");
      dev_.events[kDeviceChange]->reset();
      crypt::mark_not_authenticated();
      break;
    case platform::kWaitTimeout:
      break;
    default:
      log("ReadThreadProc default dwWaitResult = %X  ", logged_result(result));
  }
}

// Resets the event when the word at `test` is 0, and sets it again when a notification of the
// kind is pending by then.
void Reader::drop_stale(platform::Event& event, std::size_t test, std::size_t count) {
  if (usb::load_word(mem_, test) != 0) return;
  event.reset();
  if (usb::load_word(mem_, count) != 0) event.set();
}

void Reader::run() {
  platform::Event* const set[kPositions] = {
      dev_.events[kKeyboardEventDown].get(), dev_.events[kKeyboardEventUp].get(),
      dev_.events[kMSREvent].get(),          dev_.evStopThread.get(),
      dev_.events[kTCODataEvent].get(),      dev_.events[kKeylockEvent].get(),
      dev_.events[kScannerEvent].get(),      dev_.events[kDeviceChange].get()};
  // Signals left from before this thread ran carry nothing; one the component posts meanwhile
  // (its count is no longer 0) is set again.
  drop_stale(*set[kKeyDown], usb::kKeyDownCount, usb::kKeyDownCount);
  drop_stale(*set[kKeyUp], usb::kKeyUpCount, usb::kKeyUpCount);
  drop_stale(*set[kCard], usb::kMsrCount, usb::kMsrCount);
  drop_stale(*set[kKeylock], usb::kKeylock, usb::kKeylockCount);
  for (;;) {
    crypt::step();
    const int result = platform::Event::wait_any(set, kPositions, kPassWait);
    log("nach WaitForMultipleObjects dwWaitResult = %i\n", static_cast<int>(logged_result(result)));
    handle(result);
    log("ReadThreadProc nach switch(dwWaitResult)");
    // The decision to end is taken under the thread lock, so that an Open_USB that finds the
    // thread still running can keep it running.
    std::lock_guard lock(dev_.thread_mutex);
    if (dev_.stop_requested) {
      dev_.bTerminateThread = true;
      dev_.thread_running = false;
      return;
    }
  }
}

void ReadThreadProc(CZelkHid* dev) {
  log("ReadThreadProc ");
  if (!dev) return;
  try {
    Reader(*dev).run();
  } catch (...) {
    std::lock_guard lock(dev->thread_mutex);
    dev->thread_running = false;
  }
  dev->evThreadEnded->set();
  log("ReadThreadProc END ");
}

}  // namespace

void start_read_thread(CZelkHid& dev) {
  std::lock_guard lock(dev.thread_mutex);
  dev.bTerminateThread = false;
  dev.stop_requested = false;
  if (dev.pThread && dev.thread_running) return;  // still running: it goes on
  if (dev.pThread) {
    dev.pThread->join();  // it has ended
    dev.pThread.reset();
  }
  dev.evThreadEnded->reset();
  dev.thread_running = true;
  dev.pThread = std::make_unique<std::thread>(ReadThreadProc, &dev);
}

bool stop_read_thread(CZelkHid& dev, std::int64_t timeout_ms) {
  std::unique_ptr<std::thread> thread;
  {
    std::lock_guard lock(dev.thread_mutex);
    if (!dev.pThread) return true;
    dev.stop_requested = true;
    dev.evStopThread->set();
    // Asked from the input thread itself (the callback): it ends after this pass.
    if (dev.pThread->get_id() == std::this_thread::get_id()) return false;
    thread = std::move(dev.pThread);
  }
  if (!dev.evThreadEnded->wait(timeout_ms)) {
    log("ReadThreadProc does not end ");
    thread->detach();
    return false;
  }
  thread->join();
  dev.bTerminateThread = false;
  return true;
}

}  // namespace zpxusb
