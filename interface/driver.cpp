/*
 * Detects the keyboard's identity: it sends the prefix and identity command one byte at a time
 * through the keyboard driver device, and the answer comes back through the raw capture of the
 * service library. If the first query gets no answer, the keyboard is reset and the query is sent
 * again twice in the LED-nibble form. A nonzero nXPCheck preset skips the exchange entirely. Each
 * answer that is received goes to judge_identity.
 */
#include "interface/driver.h"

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

// The result of each driver_send is ignored, so one failed byte does not stop the rest.
void send_all(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) driver_send(b);
}

constexpr std::uint8_t kQuery[] = {zpx::cmd::kPrefix, zpx::cmd::kIdentity};
constexpr std::uint8_t kResetCommand[] = {zpx::cmd::kPrefix, zpx::cmd::kReset};

// The second and third tries go in the LED-nibble form, ED 10 ED 20.
int ask_again() {
  const int checktime = state().settings.nchecktime;
  send_all(kResetCommand);
  log("Reset KB 2. Versuch value ", 0);
  // Waits 2 s after the reset before asking again.
  platform::sleep_ms(2000);
  const auto nibbles = zpx::frame::led_nibbles(kQuery);
  // Each try is armed again, which clears the received flag of the try before it.
  for (int tries = 0; tries < 2; ++tries) {
    arm(2, checktime);
    send_all(nibbles);
    if (int c = Receive_char()) return c;
  }
  return 0;
}

// A nonzero preset replaces asking the keyboard; only the three answers change the flags.
bool apply_xp_preset() {
  const int preset = state().settings.nXPCheck;
  if (preset == 0) return false;
  if (preset == zpx::cmd::kAnswerOld || preset == zpx::cmd::kAnswerNew ||
      preset == zpx::cmd::kAnswerUsbChannel)
    judge_identity(preset);
  return true;
}

}  // namespace

// Opens the device for each byte. The input holds the request word low byte first, then the byte,
// then 0. Returns 0 when the control call succeeded, otherwise 1.
int driver_send(std::uint8_t b) {
  auto dev = platform::KeyboardDevice::open(platform::kKeyboardDriverName);
  if (!dev) return 1;
  const std::uint8_t in[4] = {static_cast<std::uint8_t>(platform::kDrvRequestSend & 0xFF),
                              static_cast<std::uint8_t>(platform::kDrvRequestSend >> 8), b, 0};
  std::uint8_t out = 1;  // not examined
  const bool ok = dev->control(platform::kDrvSendByte, in, sizeof in, &out, 1);
  dev->close();
  return ok ? 0 : 1;
}

// Returns 1 only when the keyboard gave no answer to any try; a library that cannot be opened, or
// a capture that cannot be armed, still gives 0, with the identity left unjudged.
int check_w2000() {
  if (apply_xp_preset()) return 0;
  if (OpenKeyboard() != 0) {
    CloseKeyboard();
    return 0;
  }
  if (arm(2, state().settings.nchecktime) == 0) {
    send_all(kQuery);
    int c = Receive_char();
    if (c == 0) c = ask_again();
    log("EF 00 Receive (0x31 is new Mode)", c);
    if (c == 0) {
      set_status("No Zelk Keyboard detected: check_w2000() XPn fail\n");
      // A last 500 ms capture is armed and waited out before the library is closed.
      arm(2, 50);
      Receive_char();
      CloseKeyboard();
      return 1;
    }
    judge_identity(c);
  }
  arm(2, 50);
  CloseKeyboard();
  return 0;
}

}  // namespace zpxi
