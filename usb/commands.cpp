/*
 * Implements the library's device calls on the device object: command bytes go to the keyboard
 * through its zpx_command, and keys, card tracks, TCO and version texts and keylock positions are
 * taken from its queues. A call that sends several bytes holds command_mutex for all of them, so
 * its bytes are not interleaved with another caller's; the mutex is recursive, so snddata can lock
 * it again inside. Most calls answer with a small code: 1 no device object, 6 keyhook not
 * initialised, 15 time-out, 16 stop requested, 20 and above a failed byte. A failed read clears
 * the first bytes of the caller's buffer.
 */
#include "usb/commands.h"

#include <algorithm>
#include <cstring>

#include "common/card_mask.h"
#include "common/commands.h"
#include "common/usb_layout.h"
#include "platform/clock.h"
#include "usb/crypt.h"
#include "usb/device.h"

namespace zpxusb {

namespace {

using zpx::cmd::kEnable;
using zpx::cmd::kPrefix;
namespace dev = zpx::cmd::usb;

constexpr std::int64_t kAnswerWait = 5000;    // version texts and keylock positions
constexpr std::int64_t kVersionSettle = 100;  // before a version text is taken

// Clears the start of a caller's buffer: four bytes, never more than it holds.
void clear_buffer(void* buffer, std::size_t holds) {
  // A null buffer is left alone, and a buffer smaller than four bytes is cleared only as far as it
  // reaches.
  if (buffer) std::memset(buffer, 0, std::min<std::size_t>(4, holds));
}

// A buffer given with a limit holds the limit and the terminating zero.
std::size_t holds(std::int32_t limit) { return static_cast<std::size_t>(std::max(limit, 0)) + 1; }

// A negative limit fits nothing, not even an empty text. With limit 5, "12345" fits the six bytes
// that holds(5) gives, but "123456" does not.
bool longer_than(const std::string& text, std::int32_t limit) {
  return limit < 0 || text.size() > static_cast<std::size_t>(limit);
}

enum class Wait { Taken, Expired, Stopped };

// Takes the oldest entry of a queue before the timer expires; with a stop test, gives up when
// the input thread has been asked to stop (the request stays for the thread).
template <typename T>
Wait take_next(Queue<T>& queue, T& out, const platform::WaitableTimer& timer,
               const CZelkHid* stop_test) {
  // The timer is tested before the queue, and the stop request before the take, so an entry
  // already waiting stays in the queue once the timer has expired or a stop was asked for.
  for (;;) {
    if (timer.expired()) return Wait::Expired;
    if (stop_test && stop_test->stop_requested) return Wait::Stopped;
    if (queue.try_take(out)) return Wait::Taken;
    queue.wait_briefly();
  }
}

platform::WaitableTimer timer_for(std::int64_t ms) {
  platform::WaitableTimer timer;
  timer.set(ms);
  return timer;
}

}  // namespace

std::uint8_t send_byte(std::uint8_t b) { return snddata(b); }

// Stops at the first byte that fails and returns 20 plus its position counted from zero: a failure
// on the third of four bytes gives 22. The bytes already sent stay sent.
std::uint8_t send_sequence(std::initializer_list<std::uint8_t> bytes) {
  std::lock_guard lock(command_mutex());
  std::uint8_t position = 0;
  for (std::uint8_t b : bytes) {
    if (snddata(b) != 0) return static_cast<std::uint8_t>(20 + position);
    ++position;
  }
  return 0;
}

void send_enable() { snddata(kEnable); }

// The keyhook is initialised on the first send: if InitKeyhook returns 0, it is released and bInit
// stays false, so the next send tries again. Only the low byte goes out (0x1EF sends EFh), and the
// result of zpx_command is returned as it is.
std::uint8_t snddata(std::int32_t b) {
  CZelkHid* dev = device();
  if (!dev) return 1;
  std::lock_guard lock(command_mutex());
  if (!dev->bInit) {
    if (dev->InitKeyhook() == 0) {
      dev->ReleaseKeyhook();
      return 1;
    }
    log("Init Keyhook in snddata_USB ");
    dev->bInit = true;
  }
  if (!dev->zpx_command) return 1;
  const std::uint8_t byte = static_cast<std::uint8_t>(b & 0xFF);
  return dev->zpx_command(&byte, 1);
}

std::uint8_t readdata(std::uint8_t* data, std::uint32_t len, std::uint32_t time) {
  log("readdata_USB ");
  CZelkHid* dev = device();
  const char* refusal = nullptr;
  if (!dev) {
    refusal = " if( pZelkHid == NULL ) ";
  } else if (!data) {
    refusal = " if( ucpData == NULL ) ";
  } else if (len < 1) {
    refusal = " if( dwLen < 1 ) ";
  } else if (time < 1) {
    refusal = " if( dwTime < 1 ) ";
  } else if (!dev->bInit) {
    // Not initialised is refused without a log line: the empty text suppresses it.
    refusal = "";
  }
  if (refusal) {
    if (*refusal) log("%s", refusal);
    if (dev) clear_buffer(data, len);
    return 1;
  }
  // The wait counts in 100 microseconds, rounded up to whole milliseconds.
  const platform::WaitableTimer timer = timer_for((static_cast<std::int64_t>(time) + 9) / 10);
  log("readdata_USB while(dwIstLen < dwSollLen) ");
  std::uint32_t got = 0;
  // A time of 15 waits (15 + 9) / 10 = 2 ms. The loop ends once len bytes have arrived or the
  // timer has expired, and any byte at all makes the result 0, so a short read also succeeds.
  while (got < len && !timer.expired()) {
    if (dev->myList.empty()) {
      dev->myList.wait_briefly();
      continue;
    }
    log("readdata_USB if(!pZelkHid->myList.IsEmpty())");
    // Each byte taken costs at least 1 ms, so len bytes need about len milliseconds of the wait.
    platform::sleep_ms(1);
    std::uint8_t b = 0;
    if (dev->myList.try_take(b)) data[got++] = b;
  }
  const std::uint8_t result = got > 0 ? 0 : 1;
  if (result != 0) clear_buffer(data, len);
  log("readdata_USB Return: 0x%x ", result);
  return result;
}

// Only the low byte and the extended bit count. A plain code closes gaps by range: 20h gives 1Fh,
// 3Bh gives 34h, 56h gives 4Bh. An extended code starts 4Dh higher: low byte 1Ch gives 69h, then
// 68h after the 5Ch step and 67h after the 64h step, where 67h no longer exceeds the next
// threshold.
std::uint8_t pos_key_number(std::uint32_t code) {
  int k = code & 0xFF;
  if (code & zpx::usb::kKeyExtendedBit) {
    // Each step on the number the steps before left.
    static const int kSteps[][2] = {{0x5C, 1}, {0x64, 1}, {0x67, 2}, {0x68, 3},
                                    {0x69, 1}, {0x6F, 1}, {0x72, 1}, {0x73, 1},
                                    {0x74, 1}, {0x79, 4}, {0x77, 1}};
    k += 0x4D;
    for (const auto& [above, minus] : kSteps)
      if (k > above) k -= minus;
  } else if (k > 0x55) {
    k -= 0x0B;
  } else if (k > 0x46) {
    k -= 9;
  } else if (k > 0x3A) {
    k -= 7;
  } else if (k > 0x2A) {
    k -= 2;
  } else if (k > 0x1D) {
    k -= 1;
  }
  return static_cast<std::uint8_t>(k & 0xFF);
}

// key must hold two values: key[0] the number and key[1] 1 for a release. On failure only key[0]
// is set, to 0. A zero timeout gives 5, and no key in time gives 15.
std::uint8_t read_pos_key(std::int32_t* key, std::int32_t timeout_ms) {
  log("read_POS_key_USB ");
  CZelkHid* dev = device();
  if (!dev) return 1;
  if (!key) return 2;
  std::uint8_t code = 0;
  if (timeout_ms == 0) {
    code = 5;
  } else if (!dev->bInit) {
    code = 6;
  }
  std::uint32_t v = 0;
  if (code == 0 && take_next(dev->myKeyList, v, timer_for(timeout_ms), nullptr) != Wait::Taken)
    code = 15;
  if (code != 0) {
    key[0] = 0;
    return code;
  }
  key[1] = (v & zpx::usb::kKeyReleaseBit) ? 1 : 0;
  key[0] = pos_key_number(v);
  return 0;
}

namespace {

// One track of read_msr: the caller's buffer and limit, the digit its string must begin with, the
// codes for a wrong digit and for a string that is too long, and its log format.
struct Track {
  char* buffer;
  std::int32_t limit;
  char digit;
  std::uint8_t wrong_digit;
  std::uint8_t too_long;
  const char* text;
};

// Takes the tracks of one card in their order; a string refused is lost.
std::uint8_t take_tracks(CZelkHid& dev, Track (&tracks)[3], std::int32_t timeout_ms) {
  // One timer serves all three tracks, so timeout_ms bounds the whole card, not each track.
  const platform::WaitableTimer timer = timer_for(timeout_ms);
  for (Track& t : tracks) {
    std::string s;
    const Wait w = take_next(dev.myMSRList, s, timer, &dev);
    if (w == Wait::Expired) return 15;
    if (w == Wait::Stopped) return 16;
    // The copy taken from the queue is overwritten whatever becomes of it.
    const std::uint8_t code = s.empty() || s[0] != t.digit ? t.wrong_digit
                              : longer_than(s, t.limit)    ? t.too_long
                                                           : 0;
    if (code == 0) {
      std::memcpy(t.buffer, s.c_str(), s.size() + 1);
      // The track after its digit, as its length and masked.
      log(t.text, zpx::track_log_text(std::string_view(s).substr(1)).c_str());
    }
    zpx::crypt::wipe(s);
    if (code != 0) return code;
  }
  return 0;
}

}  // namespace

std::uint8_t read_msr(char* track1, std::int32_t limit1, char* track2, std::int32_t limit2,
                      char* track3, std::int32_t limit3, std::int32_t timeout_ms) {
  Track tracks[3] = {{track1, limit1, '1', 10, 9, "read_MSR_data_USB Track 1: %s  "},
                     {track2, limit2, '2', 12, 11, "read_MSR_data_USB Track 2: %s  "},
                     {track3, limit3, '3', 14, 13, "read_MSR_data_USB Track 3: %s  "}};
  CZelkHid* dev = device();
  std::uint8_t code = 0;
  // Each check overwrites the code of the one before, so the last failing check is reported: no
  // device and a zero timeout give 5. Any failure clears all three buffers, including tracks
  // already copied.
  if (!dev) code = 1;
  if (!track1) code = 2;
  if (!track2) code = 3;
  if (!track3) code = 4;
  if (timeout_ms == 0) code = 5;
  if (dev && !dev->bInit) code = 6;
  if (code == 0) code = take_tracks(*dev, tracks, timeout_ms);
  if (code != 0)
    for (const Track& t : tracks) clear_buffer(t.buffer, holds(t.limit));
  return code;
}

namespace {

// Sends the version request: 0 or the code of the failed byte (after which F4h was sent).
std::uint8_t request_version(std::int32_t selector) {
  // Selector 0 sends the general version request, any other selector the item request with its low
  // byte; a failed byte leaves 20 to 23, and then kEnable is sent.
  const unsigned item = static_cast<unsigned>(selector);
  std::lock_guard lock(command_mutex());
  std::uint8_t code = 0;
  if (selector == 0) {
    log("read_Version_USB EF 50 EF 10");
    code = send_sequence({kPrefix, dev::kVersionPrefix, kPrefix, zpx::cmd::kVersion});
    if (code != 0) log(" Fehler read_Version_USB EF 50 EF 10 = %i", code);
  } else {
    log("read_Version_USB EF 59 31 %02X", item);
    code = send_sequence(
        {kPrefix, dev::kVersionItem, dev::kItemMarker, static_cast<std::uint8_t>(item & 0xFF)});
    if (code != 0) log(" Fehler read_Version_USB EF 59 31 %02X = %i ", item, code);
  }
  if (code != 0) send_enable();
  return code;
}

// Waits for the answer text; it is taken a moment after it arrived.
std::uint8_t take_version(CZelkHid& dev, char* buffer, std::int32_t limit) {
  // The wait is fixed at kAnswerWait. Once an entry shows, it is taken kVersionSettle later, and
  // if it is gone by then the wait goes on. A text longer than limit gives 9, and nothing in time
  // gives 15.
  const platform::WaitableTimer timer = timer_for(kAnswerWait);
  while (!timer.expired()) {
    if (dev.myTCOList.empty()) {
      dev.myTCOList.wait_briefly();
      continue;
    }
    platform::sleep_ms(kVersionSettle);
    std::string text;
    if (!dev.myTCOList.try_take(text)) continue;
    if (longer_than(text, limit)) return 9;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
  }
  return 15;
}

}  // namespace

std::uint8_t read_version(char* buffer, std::int32_t limit, std::int32_t selector) {
  log("read_Version_USB ");
  CZelkHid* dev = device();
  if (!dev) return 1;
  std::uint8_t code = 0;
  if (!buffer) code = 2;
  if (!dev->bInit) code = 6;
  // The TCO queue is emptied before the request, so an older text is not taken as the answer;
  // version texts and read_tco share this queue.
  dev->myTCOList.clear();
  // The request is sent even when code is already 2 or 6, and a failed send returns its 20 to 23
  // in their place.
  if (const std::uint8_t failed = request_version(selector); failed != 0) return failed;
  if (code == 0) code = take_version(*dev, buffer, limit);
  log("Return: 0x%x ", code);
  if (code != 0) clear_buffer(buffer, holds(limit));
  return code;
}

std::uint8_t read_tco(char* buffer, std::int32_t limit, std::int32_t timeout_ms) {
  CZelkHid* dev = device();
  std::uint8_t code = 0;
  if (!dev) code = 1;
  if (!buffer) code = 2;
  if (timeout_ms == 0) code = 5;
  if (dev && !dev->bInit) code = 6;
  if (code == 0) {
    std::string text;
    const Wait w = take_next(dev->myTCOList, text, timer_for(timeout_ms), dev);
    if (w == Wait::Expired) {
      code = 15;
    } else if (w == Wait::Stopped) {
      code = 16;
    } else if (longer_than(text, limit)) {
      code = 9;
    } else {
      std::memcpy(buffer, text.c_str(), text.size() + 1);
      log("TCO data: %s ", zpx::mask_card_numbers(buffer).c_str());
    }
  }
  if (code != 0) clear_buffer(buffer, holds(limit));
  return code;
}

namespace {

// Takes every position that arrives until the queue runs empty after the first that is a
// position; the last one counts.
std::int32_t drain_keylock(CZelkHid& dev) {
  const platform::WaitableTimer timer = timer_for(kAnswerWait);
  std::int32_t p = -1;
  for (;;) {
    if (timer.expired()) {
      log("Timeout ");
      break;
    }
    std::int32_t value = 0;
    if (dev.myKLList.try_take(value)) {
      p = value;
      // An encrypted position is not logged: the keyboard sent it encrypted to keep it.
      if (crypt::flags() & crypt::kKeylock)
        log("ret: 0x%s ", "*");
      else
        log("ret: 0x%x ", static_cast<unsigned>(p));
    } else if (p >= 0) {
      break;
    } else {
      dev.myKLList.wait_briefly();
    }
  }
  return p;
}

}  // namespace

std::int32_t read_keylock() {
  CZelkHid* dev = device();
  if (!dev) {
    log("pZelkHid == NULL ");
    return -1;
  }
  if (!dev->bInit) {
    log("pZelkHid->bInit == FALSE ");
    return -1;
  }
  dev->myKLList.clear();
  log("pZelkHid->myKLList.RemoveAll(); ");
  {
    std::lock_guard lock(command_mutex());
    if (snddata(kPrefix) != 0) {
      log("Get Keylock Position ");
      log("(snddata_USB(0xEF) != 0) ");
      return -1;
    }
    if (snddata(dev::kKeylockRequest) != 0) {
      log("(snddata_USB(0x07) != 0) ");
      return -1;
    }
  }
  const std::int32_t p = drain_keylock(*dev);
  return p < 0 || p > 10 ? -1 : p;
}

std::uint8_t init_sound(std::int32_t f1, std::int32_t f2, std::int32_t f3, std::int32_t v1,
                        std::int32_t v2, std::int32_t v3) {
  log("Init_Sound_USB ");
  CZelkHid* dev = device();
  std::uint8_t code = 0;
  if (!dev) code = 1;
  // A zero frequency is refused, because each frequency divides 64000; these checks also overwrite
  // each other, with 6 last. f1 = 1000 sends 64 (40h), and f1 = 100 sends 640 cut to its low byte
  // 80h.
  if (f1 == 0) code = 40;
  if (f2 == 0) code = 41;
  if (f3 == 0) code = 42;
  if (dev && !dev->bInit) code = 6;
  if (code != 0) {
    log("Return: 0x%x ", code);
    return code;
  }
  log("set sound parameter EF 47 30 Freq1 F2 F3 Vol1 V2 V3");
  const char* const names[] = {" Freq1 = %X", " Freq2 = %X", " Freq3 = %X",
                               " Vol1 = %X",  " Vol2 = %X",  " Vol3 = %X"};
  const std::int32_t values[] = {f1, f2, f3, v1, v2, v3};
  for (int i = 0; i < 6; ++i) log(names[i], static_cast<unsigned>(values[i]));
  auto low = [](std::int32_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
  std::lock_guard lock(command_mutex());
  code = send_sequence({kPrefix, dev::kSound, dev::kSoundParameters, low(64000 / f1),
                        low(64000 / f2), low(64000 / f3), low(v1), low(v2), low(v3)});
  if (code != 0) {
    log(" Fehler set sound parameter EF 47 30 Freq1 F2 F3 Vol1 V2 V3 = %i", code);
    send_enable();
    return code;
  }
  log("Return: 0x%x ", 0);
  return 0;
}

std::uint8_t sound(std::int32_t number) {
  log(" uNumber = %X", static_cast<unsigned>(number));
  CZelkHid* dev = device();
  std::uint8_t code = 0;
  if (!dev) code = 1;
  if (dev && !dev->bInit) code = 6;
  if (code != 0) {
    log("Return: 0x%x ", code);
    return code;
  }
  log("set sound parameter EF 47 7F Ton Duration");
  std::lock_guard lock(command_mutex());
  code = send_sequence(
      {kPrefix, dev::kSound, dev::kSoundTone, static_cast<std::uint8_t>(number & 0xFF)});
  if (code != 0) {
    log(" Error sound parameter EF 47 7F %X  = %i", static_cast<unsigned>(number), code);
    send_enable();
    return code;
  }
  log("Return: 0x%x ", 0);
  return 0;
}

namespace {

// The checks and the prefix of a two-byte command: 0, or the code to return.
std::uint8_t begin_command() {
  CZelkHid* dev = device();
  if (!dev) {
    log("pZelkHid == NULL ");
    return 1;
  }
  if (!dev->bInit) {
    log("pZelkHid->bInit == FALSE ");
    return 6;
  }
  if (snddata(kPrefix) != 0) {
    log("(snddata_USB(0xEF) != 0 ) ");
    send_enable();
    return 20;
  }
  return 0;
}

// The command byte after the prefix: 0, or `code` after the failure text and F4h.
std::uint8_t finish_command(std::uint8_t byte, const char* failure, std::uint8_t code) {
  if (snddata(byte) == 0) return 0;
  log("%s", failure);
  send_enable();
  return code;
}

}  // namespace

std::uint8_t accept_led(std::int32_t type) {
  log("ACCEPT_LED %i ", static_cast<int>(type));
  std::lock_guard lock(command_mutex());
  if (const std::uint8_t code = begin_command(); code != 0) return code;
  // The prefix is sent before type is examined, so it has already gone out when a type above 2 is
  // refused with 30.
  switch (type) {
    case 0:
      return finish_command(dev::kAcceptLedOff, "LED off (snddata_USB(0x42) != 0) ", 21);
    case 1:
      return finish_command(dev::kAcceptLedGreen, "LED green (snddata_USB(0x43) != 0) ", 22);
    case 2:
      return finish_command(dev::kAcceptLedRed, "LED red (snddata_USB(0x44) != 0) ", 23);
    default:
      return type > 2 ? 30 : 0;
  }
}

std::uint8_t set_fn_layer(std::int32_t value) {
  log("Set_FN_Layer %i ", static_cast<int>(value));
  std::lock_guard lock(command_mutex());
  if (const std::uint8_t code = begin_command(); code != 0) return code;
  // 1 sets the layer and 0 clears it; a value above 1 gives 11 after the prefix was sent.
  switch (value) {
    case 1:
      return finish_command(dev::kFnLayerSet, "Set FN_Layer failure", 22);
    case 0:
      return finish_command(dev::kFnLayerClear, "Clear FN_Layer failure", 21);
    default:
      return value > 1 ? 11 : 0;
  }
}

}  // namespace zpxusb
