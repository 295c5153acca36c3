/*
 * Drives the keyboard through the keyboard device, where each vdd_ control opens the device, makes
 * one control call and closes it, so no handle stays open between calls. nt4_send turns capture
 * on, sends a byte, then polls the device's answer queue until FAh or FEh arrives or the attempt
 * ends, for up to three attempts, and afterwards clears and releases the capture. check_nt4 opens
 * the answer capture, asks for the identity with EF 00, sends a reset and asks once more when
 * nothing came, then hands the answer to judge_identity. The attempt's end is shared through
 * state().timer: await_reply stops once it reads 0.
 */
#include "interface/nt4.h"

#include "common/commands.h"
#include "interface/capture.h"
#include "interface/log.h"
#include "interface/protocol.h"
#include "interface/state.h"
#include "platform/clock.h"
#include "platform/kbddev.h"
#include "platform/queue.h"
#include "platform/timer.h"

namespace zpxi {

namespace {

// Three attempts of 1500 ms each: a byte the keyboard never acknowledges costs about 4.5 s before
// nt4_send answers 1.
constexpr int kAttempts = 3;
constexpr int kAttemptMs = 1500;
// The device announces no answer: it is looked at this often while the attempt runs.
constexpr std::int64_t kPollMs = 10;

// One control call with a one-byte output: the result of closing the device (nonzero =
// closed), -1 when the device cannot be opened.
int control_1(std::uint32_t code, const std::uint8_t* in = nullptr, std::size_t in_size = 0) {
  // The byte the control call writes into out is not returned; the result is whether close
  // succeeded (1) or not (0), and -1 without a device.
  auto dev = platform::KeyboardDevice::open(platform::kKeyboardDeviceName);
  if (!dev) return -1;
  std::uint8_t out = 0;
  dev->control(code, in, in_size, &out, 1);
  return dev->close() ? 1 : 0;
}

enum class Reply { kAck, kResend, kNone };

// Polls the device's answers until FAh or FEh arrives or the attempt's timer has fired; the
// clock bounds the attempt even when no timer can run.
Reply await_reply() {
  Reply reply = Reply::kNone;
  wait_for(
      [&] {
        // A timer of 0 means the attempt's timer has fired or been killed, which ends the wait
        // with whatever reply was seen.
        if (state().timer == 0) return true;
        // Every pending answer is read and those other than FAh and FEh are dropped; the first FAh
        // or FEh ends the poll.
        while (vdd_EF_available() != 0) {
          const int a = vdd_EF_get();
          if (a == zpx::cmd::kAck) reply = Reply::kAck;
          if (a == zpx::cmd::kResend) reply = Reply::kResend;
          if (reply != Reply::kNone) return true;
        }
        return false;
      },
      kAttemptMs, kPollMs);
  return reply;
}

void start_attempt_timer() {
  // The previous timer is killed first so only one attempt timer runs; the new one ends the
  // attempt through kill_wait_timer.
  kill_wait_timer();
  state().timer = platform::set_timer(kAttemptMs, [](platform::TimerId) { kill_wait_timer(); });
}

// Receives whatever is pending and drops it.
void drain(int count, int units) {
  // One character is taken only when arming succeeds (0).
  if (arm(count, units) == 0) Receive_char();
}

void ask_identity() {
  vdd_sendbyte(zpx::cmd::kPrefix);
  vdd_sendbyte(zpx::cmd::kIdentity);
}

int no_keyboard() {
  set_status("No Zelk Keyboard detected: check_nt4() fail\n");
  log(state().status);
  // Pending answers are dropped twice and the capture callback is removed before the keyboard is
  // closed; the check answers 1.
  drain(2, 100);
  log("Close Keyboard");
  drain(2, 100);
  remove_capture_callback();
  CloseKeyboard();
  log("Return check_nt4() mit Fehler ");
  return 1;
}

}  // namespace

int vdd_translate_on() { return control_1(platform::kKbdTranslateOn); }
int vdd_translate_off() { return control_1(platform::kKbdTranslateOff); }
int vdd_kbd_capture() { return control_1(platform::kKbdCapture); }
int vdd_kbd_release() { return control_1(platform::kKbdRelease); }
int vdd_kbd_clr() { return control_1(platform::kKbdClear); }

std::uint32_t vdd_EF_available() {
  auto dev = platform::KeyboardDevice::open(platform::kKeyboardDeviceName);
  if (!dev) return 0;
  std::uint8_t out[4] = {};
  // A failed call or a missing device gives 0, read by callers as nothing pending.
  if (!dev->control(platform::kKbdAnswerAvailable, nullptr, 0, out, sizeof out)) return 0;
  // The four bytes form a little-endian count: {2, 0, 0, 0} gives 2.
  return static_cast<std::uint32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
}

int vdd_EF_get() {
  auto dev = platform::KeyboardDevice::open(platform::kKeyboardDeviceName);
  // 0xFF without a device; a control call that fails leaves 0.
  if (!dev) return 0xFF;
  std::uint8_t out = 0;
  dev->control(platform::kKbdAnswerGet, nullptr, 0, &out, 1);
  return out;
}

int vdd_sendbyte(int b) {
  const std::uint8_t in = static_cast<std::uint8_t>(b);
  return control_1(platform::kKbdSendByte, &in, 1);
}

int nt4_send(std::uint8_t b) {
  // A resend (FEh) is handled like no answer: the byte goes out again in a new attempt with
  // capture on.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    vdd_kbd_capture();
    vdd_sendbyte(b);
    log("NT4.0 vdd_sendbyte", b);
    start_attempt_timer();
    const Reply reply = await_reply();
    if (reply == Reply::kAck) {
      // Clears the answer queue and releases the capture before returning, in the same order as
      // the failure path.
      vdd_kbd_clr();
      vdd_kbd_release();
      kill_wait_timer();
      return 0;
    }
  }
  kill_wait_timer();
  vdd_kbd_clr();
  vdd_kbd_release();
  return 1;
}

int check_nt4() {
  State& s = state();
  kill_wait_timer();
  // When the keyboard cannot be opened the check still answers 0.
  if (OpenKeyboard() != 0) {
    CloseKeyboard();
    return 0;
  }
  log("NT4.0 Open Keyboard  ");
  drain(1, 10);
  // The identity exchange runs only when arming succeeds; otherwise the check goes straight to
  // cleanup and answers 0.
  if (arm(1, s.settings.nchecktime) == 0) {
    ask_identity();
    int c = Receive_char();
    // No answer (0) brings a reset, a 2 s pause and one more identity query.
    if (c == 0) {
      vdd_sendbyte(zpx::cmd::kPrefix);
      vdd_sendbyte(zpx::cmd::kReset);
      log("NT4.0 EF 00 failed Send EF 88 to Reset Keyboard  ");
      platform::sleep_ms(2000);
      if (arm(2, s.settings.nchecktime) == 0) {
        ask_identity();
        c = Receive_char();
      }
    }
    log("NT4.0 EF 00 Keyboard ID ", c);
    // Still no answer gives 1 through no_keyboard; any other answer sets the download mode.
    if (c == 0) return no_keyboard();
    judge_identity(c);
  }
  remove_capture_callback();
  arm(2, 50);
  CloseKeyboard();
  return 0;
}

}  // namespace zpxi
