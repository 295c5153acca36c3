#include "interface/port95.h"

#include "common/commands.h"
#include "common/frames.h"
#include "interface/capture.h"
#include "interface/log.h"
#include "interface/protocol.h"
#include "interface/state.h"
#include "platform/clock.h"
#include "platform/kbddev.h"

namespace zpxi {

namespace {

// Poll budgets of the exchange: counts of port reads, not time.
constexpr int kSteps = 20479;
constexpr int kPolls = 86015;
constexpr int kJudgeAfter = 86000;
constexpr std::uint8_t kExchangeCommandByte = 0x00;
constexpr std::uint8_t kRestoredCommandByte = 0x41;
constexpr std::uint8_t kBothTested = platform::kKbcAuxiliary | platform::kKbcTimeout;
// The controller's exchange writes each byte once: a keyboard that asks for it again fails it.
constexpr char kNoRepeat[] =
    "The keyboard asked for a byte again (resend, FEh); the Windows 95/98/ME keyboard port does "
    "not repeat bytes. Check the keyboard's cable and plug, then try again.";

std::uint8_t status() { return platform::port_read(platform::kKbcStatusPort); }

void wait_input_empty() {
  // The controller takes each byte; bounded all the same, as the controller is outside.
  for (int i = 0; i < kPolls && (status() & platform::kKbcInputFull); ++i) {
  }
}

void write_command_byte(std::uint8_t value) {
  wait_input_empty();
  platform::port_write(platform::kKbcStatusPort, platform::kKbcWriteCommandByte);
  wait_input_empty();
  platform::port_write(platform::kKbcDataPort, value);
}

// kRefused: the keyboard answered, but not FAh; kUnanswered: nothing came.
enum class Wait { kAcknowledged, kRefused, kUnanswered, kPollsUsed };

// State 2: polls for the keyboard's reply. A byte read while bits 5 and 6 are not both set is
// taken without judging; the held reply is judged on a poll with nothing waiting.
Wait await_reply(std::uint8_t& answer) {
  bool heard = false;
  for (int poll = 1; poll <= kPolls; ++poll) {
    const std::uint8_t st = status();
    if (st & platform::kKbcOutputFull) {
      answer = platform::port_read(platform::kKbcDataPort);
      heard = true;
      if ((st & kBothTested) != kBothTested) continue;
    }
    if (answer == zpx::cmd::kAck) return Wait::kAcknowledged;
    if (poll > kJudgeAfter) return heard ? Wait::kRefused : Wait::kUnanswered;
  }
  return Wait::kPollsUsed;
}

// The identity query EF 00 in its LED-nibble form, ED 10 ED 20.
void ask_identity() {
  constexpr std::uint8_t kQuery[] = {zpx::cmd::kPrefix, zpx::cmd::kIdentity};
  for (std::uint8_t b : zpx::frame::led_nibbles(kQuery)) port95_send(b);
}

void apply_w95_preset() {
  const int preset = state().settings.nW95Check;
  if (preset == zpx::cmd::kAnswerOld || preset == zpx::cmd::kAnswerNew ||
      preset == zpx::cmd::kAnswerUsbChannel)
    judge_identity(preset);
}

int ask_w95_keyboard() {
  const int checktime = state().settings.nchecktime;
  ask_identity();
  int c = Receive_char();
  if (c != 0) return c;
  port95_send(zpx::cmd::kReset);
  log("Reset KB 2. Versuch value ", c);
  platform::sleep_ms(2000);
  arm(1, checktime);
  ask_identity();
  c = Receive_char();
  if (c != 0) return c;
  arm(1, 500);
  ask_identity();
  return Receive_char();
}

}  // namespace

int port95_send(std::uint8_t b) {
  std::uint8_t answer = zpx::cmd::kResend;
  write_command_byte(kExchangeCommandByte);
  int st = 0;
  for (int step = 0; step < kSteps; ++step) {
    if (st == 0) {
      if (status() & platform::kKbcInputFull) continue;
      status();
      st = 1;
    } else if (st == 1) {
      platform::port_write(platform::kKbcDataPort, b);
      answer = zpx::cmd::kResend;
      st = 2;
    } else {
      const Wait w = await_reply(answer);
      if (w == Wait::kPollsUsed) {
        write_command_byte(kRestoredCommandByte);
        st = 0;
        continue;
      }
      write_command_byte(kRestoredCommandByte);
      if (w == Wait::kAcknowledged) return 0;
      if (w == Wait::kRefused && answer == zpx::cmd::kResend) state().send_note = kNoRepeat;
      return 1;
    }
  }
  write_command_byte(kRestoredCommandByte);
  return 1;
}

int check_w95() {
  State& s = state();
  apply_w95_preset();  // the keyboard is asked all the same, and its answer wins
  if (OpenKeyboard() == 0) {
    if (arm(1, s.settings.nchecktime) == 0) {
      const int c = ask_w95_keyboard();
      if (c == 0) {
        set_status("No Zelk Keyboard detected: check_w95()n fail\n");
        arm(1, 50);
        Receive_char();
        CloseKeyboard();
        return 1;
      }
      judge_identity(c);
    }
    arm(1, 50);
  }
  log("bNewDownloadMode ", s.bNewDownloadMode);
  CloseKeyboard();
  return 0;
}

}  // namespace zpxi
